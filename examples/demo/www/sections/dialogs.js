// Native dialogs: alert, confirm and prompt answer with the 1-based index of the pressed button (a prompt
// also with its text); dialogs asked for together wait in one queue; the beep plays the bundle's sound.
demo.addSection('Dialogs', function (el, api) {
    function show(action, args) {
        return api.exec('Notification', action, args);
    }

    api.button('Alert', function () {
        return show('alert', ['The file was saved.', 'Saved', 'Fine']).then(function (index) {
            api.log('dialogs: alert closed with button ' + index, true);
        });
    });

    api.button('Confirm', function () {
        return show('confirm', ['Delete the draft?', 'Drafts', ['Delete', 'Keep', 'Ask later']]).then(function (index) {
            var labels = ['(closed)', 'Delete', 'Keep', 'Ask later'];
            api.log('dialogs: confirm answered ' + index + ' (' + labels[index] + ')', true);
        });
    });

    api.button('Prompt', function () {
        return show('prompt', ['What should we call you?', 'Name', ['OK', 'Cancel'], 'Ada']).then(function (answer) {
            api.log('dialogs: prompt answered button ' + answer.buttonIndex + ' with ' + JSON.stringify(answer.input1), true);
        });
    });

    api.button('Three at once', function () {
        // The second and third wait until the one before is answered.
        var order = [];
        return Promise.all([1, 2, 3].map(function (n) {
            return show('confirm', ['Dialog ' + n + ' of 3', 'Queue', ['OK', 'Cancel']]).then(function (index) {
                order.push(n + ':' + index);
            });
        })).then(function () {
            api.log('dialogs: answered in order ' + order.join(', '), true);
        });
    });

    api.button('Page alert behind', function () {
        // The page's own alert shares the queue with the native dialogs.
        var answer = show('alert', ['Shown first', 'Shared queue', 'OK']);
        setTimeout(function () { alert('Shown second, after the native alert'); }, 100);
        return answer.then(function () { api.log('dialogs: native alert answered before the page alert', true); });
    });

    api.button('Empty buttons', function () {
        return show('confirm', ['No buttons', 'Odd', []]).then(function (index) {
            api.log('dialogs: unexpected answer ' + index, false);
        }, function (error) {
            api.log('dialogs: refused: ' + error, true);
        });
    });

    api.button('Beep ×3', function () {
        velmora.exec(null, null, 'Notification', 'beep', [3]);
        api.log('dialogs: beep ×3 (no answer; the native log says what played)', true);
    });
});
