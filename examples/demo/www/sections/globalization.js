// Dates and numbers as the user's locale writes them (the locale comes from LANG / LC_* when the shell
// starts), and one error to show the error dictionaries.
demo.addSection('Globalization', function (el, api) {
    var table = api.table(), show = table.show;

    function value(action, options) {
        return api.exec('Globalization', action, options === undefined ? [] : [options]).then(function (answer) {
            return answer.value;
        });
    }

    function refresh() {
        table.clear();
        var now = Date.now();
        var steps = [
            ['Locale', value('getLocaleName')],
            ['Language', value('getPreferredLanguage').catch(function (e) { return '(' + e.message + ')'; })],
            ['Date', value('dateToString', { date: now, options: { formatLength: 'full', selector: 'date' } })],
            ['Time', value('dateToString', { date: now, options: { formatLength: 'short', selector: 'time' } })],
            ['Number', value('numberToString', { number: 1234567.891 })],
            ['Percent', value('numberToString', { number: 0.425, options: { type: 'percent' } })],
            ['Currency', value('numberToString', { number: 1234.5, options: { type: 'currency' } })],
            ['Months', value('getDateNames', { options: { type: 'narrow', item: 'months' } }).then(function (names) {
                return names.join(' ');
            })],
            ['Week starts', value('getFirstDayOfWeek').then(function (day) {
                return ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'][day - 1];
            })]
        ];
        return Promise.all(steps.map(function (step) { return step[1]; })).then(function (values) {
            steps.forEach(function (step, i) { show(step[0], values[i]); });
            api.log('globalization: ' + values[0] + ': ' + values[2] + ', ' + values[4] + ', ' + values[6], true);
        });
    }

    api.button('Refresh', refresh);
    api.button('Parse "12abc"', function () {
        return api.exec('Globalization', 'stringToNumber', [{ numberString: '12abc' }]).then(function (answer) {
            api.log('globalization: "12abc" parsed as ' + answer.value, false);
        }, function (error) {
            api.log('globalization: "12abc" refused: ' + error.code + ' ' + error.message, error.code === 2);
        });
    });
    refresh();
});
