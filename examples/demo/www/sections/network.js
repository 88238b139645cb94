// The connection type, live: the plugin keeps the callback and calls it again whenever the type changes.
demo.addSection('Network', function (el, api) {
    var line = document.createElement('p');
    line.className = 'live';
    line.textContent = 'Connection: …';
    el.appendChild(line);
    var changes = 0;

    function listen() {
        velmora.exec(function (type) {
            changes++;
            line.textContent = 'Connection: ' + type + (changes > 1 ? ' (changed ' + (changes - 1) + '×)' : '');
            api.log('network: connection ' + type, true);
        }, function (error) {
            api.log('network: ' + JSON.stringify(error), false);
        }, 'NetworkStatus', 'getConnectionInfo', []);
    }

    api.button('Ask again', function () {
        changes = 0;
        listen();
    });
    listen();
});
