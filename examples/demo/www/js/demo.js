// The demo page's small framework. Each service adds itself from its own script under sections/:
//   demo.addSection('Title', function (el, api) { api.button('Label', function () { ... }); });
// api.exec(service, action, args) returns a Promise; api.log(text, ok) writes to the result log (and, through
// the console, to the shell's native log).
(function () {
    'use strict';
    var sections = [];
    var ready = false;

    function log(text, ok) {
        var item = document.createElement('li');
        item.textContent = text;
        if (ok === true) item.className = 'ok';
        if (ok === false) item.className = 'fail';
        var list = document.getElementById('log');
        if (list) list.insertBefore(item, list.firstChild);
        console.log('demo: ' + text);
    }

    function exec(service, action, args) {
        return new Promise(function (resolve, reject) {
            velmora.exec(resolve, reject, service, action, args || []);
        });
    }

    function render(section) {
        var card = document.createElement('section');
        card.className = 'card';
        var title = document.createElement('h2');
        title.textContent = section.title;
        card.appendChild(title);
        var buttons = document.createElement('div');
        buttons.className = 'buttons';
        card.appendChild(buttons);
        document.getElementById('sections').appendChild(card);
        var api = {
            log: log,
            exec: exec,
            element: card,
            // A two-column list of labels and values; table.show(label, value) adds a row, table.clear()
            // empties it.
            table: function () {
                var list = document.createElement('dl');
                list.style.cssText = 'display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;margin:8px 0 0';
                card.appendChild(list);
                return {
                    show: function (label, value) {
                        var term = document.createElement('dt');
                        term.textContent = label;
                        var text = document.createElement('dd');
                        text.style.margin = '0';
                        text.textContent = value === null || value === undefined ? '(none)' : String(value);
                        list.appendChild(term);
                        list.appendChild(text);
                    },
                    clear: function () { list.textContent = ''; }
                };
            },
            button: function (label, fn) {
                var b = document.createElement('button');
                b.textContent = label;
                b.addEventListener('click', function () {
                    try {
                        var result = fn();
                        if (result && typeof result.catch === 'function')
                            result.catch(function (e) { log(section.title + ': ' + label + ' failed: ' + JSON.stringify(e), false); });
                    } catch (e) {
                        log(section.title + ': ' + label + ' threw ' + e, false);
                    }
                });
                buttons.appendChild(b);
                return b;
            }
        };
        try {
            section.build(card, api);
        } catch (e) {
            log(section.title + ': could not be set up: ' + e, false);
        }
    }

    window.demo = {
        log: log,
        exec: exec,
        addSection: function (title, build) {
            var section = { title: title, build: build };
            sections.push(section);
            if (ready) render(section);
        }
    };

    document.addEventListener('deviceready', function () {
        ready = true;
        var status = document.getElementById('status');
        status.textContent = 'Bridge ready on ' + velmora.platformId + ' (' + sections.length + (sections.length === 1 ? ' service)' : ' services)');
        status.className = 'status ready';
        sections.forEach(render);
    });

    ['pause', 'resume', 'resign', 'active'].forEach(function (type) {
        document.addEventListener(type, function () { log('lifecycle event: ' + type); });
    });

    // A URL the application was asked to open arrives here.
    window.handleOpenURL = function (url) { log('open URL: ' + url, true); };
})();
