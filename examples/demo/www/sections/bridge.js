// The bridge itself: round trips, binary values, events kept alive, errors, and the page's dialogs.
demo.addSection('Bridge', function (el, api) {
    function now() { return performance.now(); }

    function roundTrip() {
        var started = now();
        return api.exec('Echo', 'echo', ['hello from the page']).then(function (answer) {
            api.log('bridge: round trip ok (' + (now() - started).toFixed(1) + ' ms): ' + answer, true);
        });
    }

    api.button('Round trip', roundTrip);

    api.button('1000 round trips', function () {
        var count = 0, started = now();
        return new Promise(function (resolve, reject) {
            (function next() {
                if (count === 1000) {
                    var ms = now() - started;
                    api.log('bridge: 1000 round trips in ' + ms.toFixed(0) + ' ms (' + (1000000 / ms).toFixed(0) + '/s)', true);
                    return resolve();
                }
                count++;
                velmora.exec(next, reject, 'Echo', 'echo', [count]);
            })();
        });
    });

    api.button('Binary', function () {
        var bytes = new Uint8Array([0, 1, 2, 250, 255]);
        return api.exec('Echo', 'echoArrayBuffer', [bytes.buffer]).then(function (buffer) {
            var back = Array.from(new Uint8Array(buffer));
            api.log('bridge: bytes came back as ' + JSON.stringify(back), back.join() === '0,1,2,250,255');
        });
    });

    api.button('Multipart', function () {
        return new Promise(function (resolve) {
            velmora.exec(function (bytes, number, text) {
                api.log('bridge: multipart ' + new Uint8Array(bytes).length + ' bytes, ' + number + ', ' + text, true);
                resolve();
            }, null, 'Echo', 'echoMultipart', [new Uint8Array([97, 98, 99]), 5, 'x']);
        });
    });

    api.button('Events', function () {
        var seen = [];
        velmora.exec(function (n) {
            seen.push(n);
            if (n === 3) api.log('bridge: kept callback received ' + seen.join(', '), true);
        }, null, 'Echo', 'repeat', [3]);
    });

    api.button('Error', function () {
        velmora.exec(null, function (message) {
            api.log('bridge: error callback got "' + message + '"', true);
        }, 'Echo', 'fail', ['as requested']);
    });

    api.button('Background', function () {
        return api.exec('Echo', 'echoAsync', ['from a worker thread']).then(function (answer) {
            api.log('bridge: background answer: ' + answer, true);
        });
    });

    api.button('Alert', function () {
        alert('Hello from the page');
        api.log('bridge: alert closed', true);
    });
    api.button('Confirm', function () {
        api.log('bridge: confirm answered ' + confirm('Do you like it?'), true);
    });
    api.button('Prompt', function () {
        api.log('bridge: prompt answered ' + JSON.stringify(prompt('Your name?', 'Ada')), true);
    });

    api.button('Launch screen', function () {
        velmora.exec(null, null, 'LaunchScreen', 'show', []);
        setTimeout(function () { velmora.exec(null, null, 'LaunchScreen', 'hide', []); }, 800);
    });

    roundTrip();
});
