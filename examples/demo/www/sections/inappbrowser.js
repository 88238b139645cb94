// The in-app browser: an address, the options as switches, the three targets, show/hide/close, script
// and style injection, and every event in the log. "Offline page" writes a page with the file plugin and
// opens it by its file URL.
demo.addSection('In-app browser', function (el, api) {
    var address = document.createElement('input');
    address.type = 'url';
    address.value = 'https://example.org/';
    address.style.cssText = 'width:100%;box-sizing:border-box;margin:4px 0';
    el.insertBefore(address, el.querySelector('.buttons'));

    var switches = document.createElement('div');
    switches.style.cssText = 'display:flex;flex-wrap:wrap;gap:4px 12px;margin:4px 0';
    el.insertBefore(switches, el.querySelector('.buttons'));
    var options = {};
    [['location', 'yes', 'location bar'], ['toolbar', 'yes', 'toolbar'], ['toolbarposition', 'top', 'toolbar on top'],
     ['lefttoright', 'yes', 'left to right'], ['hidenavigationbuttons', 'yes', 'no back/forward'],
     ['closebuttoncaption', 'Close', 'caption "Close"'], ['toolbarcolor', '#233a5d', 'dark blue bar'],
     ['presentationstyle', 'formsheet', 'form sheet'], ['transitionstyle', 'crossdissolve', 'cross-fade'],
     ['hidden', 'yes', 'hidden'], ['beforeload', 'get', 'ask before loading'],
     ['clearsessioncache', 'yes', 'clear session cookies'], ['cleardata', 'yes', 'clear all data']
    ].forEach(function (o) {
        var label = document.createElement('label');
        var box = document.createElement('input');
        box.type = 'checkbox';
        box.checked = o[0] === 'location' || o[0] === 'toolbar';
        label.appendChild(box);
        label.appendChild(document.createTextNode(' ' + o[2]));
        switches.appendChild(label);
        options[o[0]] = function () { return box.checked ? o[1] : (o[1] === 'yes' ? 'no' : null); };
    });
    function features() {
        return Object.keys(options).map(function (key) {
            var value = options[key]();
            return value === null ? null : key + '=' + value;
        }).filter(Boolean).join(',');
    }

    function onEvent(e) {
        if (!e || !e.type) return;
        var detail = e.url || '';
        if (e.type === 'loaderror') detail += ' (' + e.code + ': ' + e.message + ')';
        if (e.type === 'message') detail = JSON.stringify(e.data);
        api.log('in-app browser: ' + e.type + ' ' + detail, e.type !== 'loaderror');
        if (e.type === 'beforeload' && confirm('Load ' + e.url + '?'))
            velmora.exec(null, null, 'InAppBrowser', 'loadAfterBeforeload', [e.url]);
    }
    function open(url, target) {
        velmora.exec(onEvent, onEvent, 'InAppBrowser', 'open', [url, target, features()]);
    }
    function fire(action, args) { velmora.exec(null, null, 'InAppBrowser', action, args || []); }

    api.button('Open in browser', function () { open(address.value, '_blank'); });
    api.button('Open in system', function () { open(address.value, '_system'); });
    api.button('Open here (_self)', function () {
        if (confirm('This replaces the demo page. Continue?')) open(address.value, '_self');
    });
    api.button('Show', function () { fire('show'); });
    api.button('Hide', function () { fire('hide'); });
    api.button('Close', function () { fire('close'); });
    api.button('Inject script', function () {
        return api.exec('InAppBrowser', 'injectScriptCode', ['document.title']).then(function (value) {
            api.log('in-app browser: the page\'s title is ' + JSON.stringify(value[0]), true);
        });
    });
    api.button('Inject style', function () {
        return api.exec('InAppBrowser', 'injectStyleCode', ['body { outline: 8px solid #e63c88; }']).then(function () {
            api.log('in-app browser: style added', true);
        });
    });
    api.button('Page says hello', function () {
        fire('injectScriptCode', ['webkit.messageHandlers.velmora_iab.postMessage(JSON.stringify({hello: location.host}))']);
    });
    api.button('Offline page', function () {
        var html = '<!doctype html><meta charset="utf-8"><title>Offline</title>' +
                   '<body style="font:16px sans-serif;padding:24px"><h1>Offline page</h1>' +
                   '<p>Written by the file plugin at ' + new Date().toLocaleTimeString() + '.</p>';
        var folder = 'vlmfile://localhost/persistent/';
        return api.exec('File', 'write', [folder + 'offline.html', html, 0]).then(function () {
            return api.exec('File', 'getFile', [folder, 'offline.html', { create: false }]);
        }).then(function (entry) {
            api.log('in-app browser: opening ' + entry.nativeURL, true);
            open(entry.nativeURL, '_blank');
        });
    });
});
