// The device and the application: model and system, the application's names and versions, and the two
// identifiers (the instance one ends with the application's data, the unique one survives it).
demo.addSection('Device', function (el, api) {
    var table = api.table(), show = table.show;

    function refresh() {
        table.clear();
        return api.exec('Device', 'getDeviceInfo').then(function (info) {
            show('Model', info.model);
            show('Platform', info.platform);
            show('System version', info.version);
            show('Manufacturer', info.manufacturer);
            show('Framework', info.velmora);
            show('Instance id', info.uuid);
            api.log('device: ' + info.model + ', system ' + info.version + ', framework ' + info.velmora, true);
            return Promise.all([
                api.exec('AppVersion', 'getAppName'),
                api.exec('AppVersion', 'getPackageName'),
                api.exec('AppVersion', 'getVersionNumber'),
                api.exec('AppVersion', 'getVersionCode')
            ]);
        }).then(function (app) {
            show('Application', app[0] + ' (' + app[1] + ')');
            show('Version', app[2] + ' build ' + app[3]);
            api.log('device: application ' + app[0] + ' ' + app[2] + ' (' + app[3] + ')', true);
            return api.exec('UniqueDeviceID', 'get');
        }).then(function (unique) {
            show('Unique id', unique);
            api.log('device: unique id ' + unique, unique !== null);
        });
    }

    api.button('Refresh', refresh);
    refresh();
});
