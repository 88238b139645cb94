// The page side of the Velmora bridge, injected by the shell at document start into every page of the
// main frame. It answers the fixed scripts native code runs (nativeCallback, nativeEvalAndFetch,
// nativeFetchMessages, fireDocumentEvent) and gives the page velmora.exec and a "deviceready" event.
(function () {
    'use strict';
    if (window.velmora && window.velmora.__native) return;

    var config = window.__velmoraConfig || {};
    var STATUS_NO_RESULT = 0, STATUS_OK = 1;

    var callbacks = Object.create(null);
    var callbackCounter = Math.floor(Math.random() * 2000000000);
    var pending = [];     // command entries waiting for native to pull them (batching mode)
    var batching = false;

    // A fifth element of each command entry, the page's name (text, empty while unknown), tells native
    // that this runtime collects binary answers by ticket (redeemTickets); a runtime the page brings
    // itself sends four and gets base64. Text rather than an object: it travels in every entry of a batch.
    var pageName = config.bridgeURL ? '' : null;

    function entry(callbackId, service, action, args) {
        var e = [callbackId, service, action, args];
        if (pageName !== null) e.push(pageName);
        return e;
    }

    // Every window shares the script message handlers, so a command names its page: the bridge scheme
    // knows which window asks and gives each document a name. Commands wait until it is known.
    function learnPageName() {
        afterSending(function () {
            return fetch(config.bridgeURL + 'page').then(function (response) {
                return response.ok ? response.text() : '';
            }).then(function (name) {
                if (name) pageName = name;
            }, function () {});
        });
    }

    function handler() {
        var handlers = window.webkit && window.webkit.messageHandlers;
        return handlers && handlers.velmora;
    }

    // --- base64 of bytes (the "ArrayBuffer" typed value) ---
    var alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    var lookup = new Uint8Array(256);
    for (var i = 0; i < alphabet.length; i++) lookup[alphabet.charCodeAt(i)] = i;

    function bytesToBase64(bytes) {
        var out = '', n = bytes.length, j;
        for (j = 0; j + 2 < n; j += 3) {
            var t = (bytes[j] << 16) | (bytes[j + 1] << 8) | bytes[j + 2];
            out += alphabet[t >> 18] + alphabet[(t >> 12) & 63] + alphabet[(t >> 6) & 63] + alphabet[t & 63];
        }
        if (n - j === 1) {
            var a = bytes[j] << 16;
            out += alphabet[a >> 18] + alphabet[(a >> 12) & 63] + '==';
        } else if (n - j === 2) {
            var b = (bytes[j] << 16) | (bytes[j + 1] << 8);
            out += alphabet[b >> 18] + alphabet[(b >> 12) & 63] + alphabet[(b >> 6) & 63] + '=';
        }
        return out;
    }

    function base64ToArrayBuffer(text) {
        text = String(text || '').replace(/[^A-Za-z0-9+/]/g, '');
        var length = Math.floor(text.length * 3 / 4);
        var bytes = new Uint8Array(length), p = 0;
        for (var k = 0; k < text.length; k += 4) {
            var c0 = lookup[text.charCodeAt(k)], c1 = lookup[text.charCodeAt(k + 1)];
            var c2 = lookup[text.charCodeAt(k + 2)], c3 = lookup[text.charCodeAt(k + 3)];
            if (p < length) bytes[p++] = (c0 << 2) | (c1 >> 4);
            if (p < length) bytes[p++] = ((c1 & 15) << 4) | (c2 >> 2);
            if (p < length) bytes[p++] = ((c2 & 3) << 6) | c3;
        }
        return bytes.buffer;
    }

    function bytesOf(value) {
        if (value instanceof ArrayBuffer) return new Uint8Array(value);
        if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
        return null;
    }

    // Arguments in text (script messages, batches): top-level binary values travel as
    // {"VLMType": "ArrayBuffer", "data": base64}. Where the bridge scheme exists, a command with binary
    // arguments goes as a frame instead (binaryFrame).
    function encodeArguments(args) {
        if (!hasBytes(args)) return args.slice();
        var out = [];
        for (var k = 0; k < args.length; k++) {
            var bytes = bytesOf(args[k]);
            out.push(bytes ? { VLMType: 'ArrayBuffer', data: bytesToBase64(bytes) } : args[k]);
        }
        return out;
    }

    // Most commands carry no bytes: one cheap look spares them the binary paths.
    function hasBytes(args) {
        for (var k = 0; k < args.length; k++)
            if (args[k] instanceof ArrayBuffer || ArrayBuffer.isView(args[k])) return true;
        return false;
    }

    // A command with binary arguments as one frame for the bridge scheme: the entry as JSON text, a zero
    // byte, then the arguments' bytes back to back, each named in the entry by its offset and length.
    // Null when the command has no binary argument.
    function binaryFrame(callbackId, service, action, args) {
        var parts = [], size = 0, named = [];
        for (var k = 0; k < args.length; k++) {
            var bytes = bytesOf(args[k]);
            if (!bytes) {
                named.push(args[k]);
                continue;
            }
            named.push({ VLMType: 'ArrayBuffer', offset: size, length: bytes.length });
            parts.push(bytes);
            size += bytes.length;
        }
        if (!parts.length) return null;
        var text = new TextEncoder().encode(JSON.stringify(entry(callbackId, service, action, named)));
        var frame = new Uint8Array(text.length + 1 + size), at = text.length + 1;
        frame.set(text, 0);
        parts.forEach(function (part) {
            frame.set(part, at);
            at += part.length;
        });
        return frame;
    }

    // Commands wait behind a binary one on its way, so native sees them in the page's order.
    var sending = null;

    function afterSending(step) {
        var mine = (sending || Promise.resolve()).then(step).then(function () {
            if (sending === mine) sending = null;
        });
        sending = mine;
    }

    if (pageName !== null) learnPageName();

    // Commands posted in one turn of the page's script leave together at its end: one command as its entry,
    // several as one message holding their batch as text, so that a page logging thousands of events in a
    // loop costs native one message, dispatched in slices, rather than thousands.
    var outgoing = [];

    function sendOutgoing() {
        if (!outgoing.length) return;
        var entries = outgoing;
        outgoing = [];
        var batch = null;
        if (entries.length > 1) {
            try {
                batch = JSON.stringify(entries);
            } catch (e) {
                batch = null; // a value JSON cannot write: each goes on its own, so only that one fails
            }
        }
        if (batch !== null) return handler().postMessage(batch);
        entries.forEach(function (entry) {
            try {
                handler().postMessage(entry);
            } catch (e) {
                report('exec ' + entry[1] + '.' + entry[2], e);
            }
        });
    }

    function post(entry) {
        if (sending) {
            afterSending(function () {
                if (pageName !== null) entry[4] = pageName; // the name may have come meanwhile
                handler().postMessage(entry);
            });
            return;
        }
        if (!outgoing.length) queueMicrotask(sendOutgoing);
        outgoing.push(entry);
    }

    function postFrame(frame, fallback) {
        sendOutgoing(); // commands before this one go first
        afterSending(function () {
            return fetch(config.bridgeURL + 'command', { method: 'POST', body: frame }).then(function (response) {
                if (!response.ok) throw new Error('status ' + response.status);
            }).catch(function () {
                // No bridge scheme here (another window, say): the command goes as text after all.
                handler().postMessage(fallback());
            });
        });
    }

    // Messages: an "ArrayBuffer" becomes an ArrayBuffer; a "MultiPart" becomes several callback arguments.
    function decodeMessage(message) {
        if (message && typeof message === 'object' && message.VLMType === 'ArrayBuffer')
            return [message.data instanceof ArrayBuffer ? message.data : base64ToArrayBuffer(message.data)];
        if (message && typeof message === 'object' && message.VLMType === 'MultiPart') {
            var parts = message.messages || [];
            return parts.map(function (part) { return decodeMessage(part)[0]; });
        }
        return [message];
    }

    // Binary answers may come as tickets ("ref") that native redeems with the bytes themselves. Returns a
    // promise of the message with the bytes in place, or null when it names no ticket.
    function redeemTickets(message) {
        function redeem(part) {
            if (!part || typeof part !== 'object' || part.VLMType !== 'ArrayBuffer' || typeof part.ref !== 'string')
                return null;
            return fetch(config.bridgeURL + 'answer/' + part.ref).then(function (response) {
                if (!response.ok) throw new Error('status ' + response.status);
                return response.arrayBuffer();
            }).then(function (buffer) {
                return { VLMType: 'ArrayBuffer', data: buffer };
            });
        }
        var single = redeem(message);
        if (single) return single;
        if (!message || typeof message !== 'object' || message.VLMType !== 'MultiPart') return null;
        var parts = message.messages || [], any = false;
        var promises = parts.map(function (part) {
            var p = redeem(part);
            if (p) any = true;
            return p || part;
        });
        if (!any) return null;
        return Promise.all(promises).then(function (resolved) { return { VLMType: 'MultiPart', messages: resolved }; });
    }

    function takePending() {
        if (!pending.length) return '';
        var text = JSON.stringify(pending);
        pending = [];
        return text;
    }

    function report(where, error) {
        var text = 'velmora: error in ' + where + ': ' + (error && error.stack ? error.stack : error);
        if (window.console && console.error) console.error(text);
    }

    function exec(success, fail, service, action, args) {
        args = args || [];
        var callbackId = null;
        if (typeof success === 'function' || typeof fail === 'function') {
            callbackId = service + (++callbackCounter);
            callbacks[callbackId] = { success: success, fail: fail };
        }
        if (batching || !handler()) {
            pending.push(entry(callbackId, String(service), String(action), encodeArguments(args)));
            return;
        }
        service = String(service);
        action = String(action);
        var frame = config.bridgeURL && hasBytes(args) ? binaryFrame(callbackId, service, action, args) : null;
        if (frame) {
            postFrame(frame, function () { return entry(callbackId, service, action, encodeArguments(args)); });
            return;
        }
        post(entry(callbackId, service, action, encodeArguments(args)));
    }

    // Posts one command as a script message now, even while batching (for example the command that asks
    // native to pull the queued ones).
    exec.execNow = function (success, fail, service, action, args) {
        var saved = batching;
        batching = false;
        try {
            exec(success, fail, service, action, args);
        } finally {
            batching = saved;
        }
    };

    function deliver(callbackId, status, message, keepCallback) {
        var callback = callbacks[callbackId];
        if (!callback) return;
        if (!keepCallback) delete callbacks[callbackId];
        var fn = (status === STATUS_OK || status === STATUS_NO_RESULT) ? callback.success : callback.fail;
        if (typeof fn !== 'function') return;
        try {
            fn.apply(null, decodeMessage(message));
        } catch (e) {
            report('callback ' + callbackId, e);
        }
    }

    // While a binary answer is being collected, later answers wait behind it: callbacks keep native's order.
    var collecting = null;

    // Native runs "nativeCallback('<id>',<status>,<message>,<keep>, <debug>)"; the return value carries
    // any queued commands back.
    exec.nativeCallback = function (callbackId, status, message, keepCallback, debug) {
        var redeemed = redeemTickets(message);
        if (!redeemed && !collecting) {
            deliver(callbackId, status, message, keepCallback);
            return takePending();
        }
        var before = collecting || Promise.resolve();
        var mine = before.then(function () {
            return redeemed || message;
        }).then(function (full) {
            deliver(callbackId, status, full, keepCallback);
        }, function (e) {
            report('binary answer for ' + callbackId, e);
        }).then(function () {
            if (collecting === mine) collecting = null;
        });
        collecting = mine;
        return takePending();
    };

    exec.nativeEvalAndFetch = function (fn) {
        try {
            fn();
        } catch (e) {
            report('nativeEvalAndFetch', e);
        }
        return takePending();
    };

    exec.nativeFetchMessages = function () { return takePending(); };

    // Batching: commands wait in the page until native pulls them (the fetch script, or the text any
    // callback or evaluation returns) instead of one script message each.
    exec.setBatching = function (on) {
        batching = !!on;
        if (!batching && pending.length && handler()) {
            var waiting = pending;
            pending = [];
            waiting.forEach(post);
        }
    };
    exec.pendingCount = function () { return pending.length; };
    exec.callbackCount = function () { return Object.keys(callbacks).length; };

    // --- document events, "deviceready" sticky: a listener added after it fired runs at once ---
    var deviceReadyFired = false;
    var addListener = document.addEventListener;
    document.addEventListener = function (type, listener, options) {
        addListener.call(document, type, listener, options);
        if (type === 'deviceready' && deviceReadyFired && listener) {
            var event = new Event('deviceready');
            setTimeout(function () {
                try {
                    if (typeof listener === 'function') listener.call(document, event);
                    else if (typeof listener.handleEvent === 'function') listener.handleEvent(event);
                } catch (e) {
                    report('deviceready listener', e);
                }
            }, 0);
        }
    };

    // Detached events wait for a timer; an event fired without detaching (the pause, which must run
    // before the application is suspended) delivers those still waiting first, so that the page sees
    // every event in the order native fired them (resign before pause when both come at once).
    var detached = [];
    function deliverDetached() {
        while (detached.length) document.dispatchEvent(detached.shift());
    }
    function fireDocumentEvent(type, data, bNoDetach) {
        var event = new Event(type, { bubbles: false, cancelable: false });
        if (data) for (var key in data) if (Object.prototype.hasOwnProperty.call(data, key)) event[key] = data[key];
        if (bNoDetach) {
            deliverDetached();
            document.dispatchEvent(event);
        } else {
            detached.push(event);
            setTimeout(deliverDetached, 0);
        }
    }

    function fireWindowEvent(type, data) {
        var event = new Event(type);
        if (data) for (var key in data) if (Object.prototype.hasOwnProperty.call(data, key)) event[key] = data[key];
        window.dispatchEvent(event);
    }

    // --- console lines to the native log, when the bundle maps a service to the logger plugin ---
    if (config.consoleService && window.console) {
        ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
            var original = console[level] ? console[level].bind(console) : function () {};
            console[level] = function () {
                original.apply(null, arguments);
                var parts = [];
                for (var k = 0; k < arguments.length; k++) {
                    var a = arguments[k];
                    if (typeof a === 'string') parts.push(a);
                    else {
                        try { parts.push(JSON.stringify(a)); } catch (e) { parts.push(String(a)); }
                    }
                }
                exec(null, null, config.consoleService, 'logLevel', [level.toUpperCase(), parts.join(' ')]);
            };
        });
    }

    var modules = {
        'velmora/exec': exec,
        'velmora/base64': { fromArrayBuffer: function (b) { return bytesToBase64(bytesOf(b)); }, toArrayBuffer: base64ToArrayBuffer }
    };

    window.velmora = {
        __native: true,
        platformId: 'linux',
        version: '6.2.0',
        exec: exec,
        require: function (name) {
            if (!(name in modules)) throw new Error('velmora: module ' + name + ' not found');
            return modules[name];
        },
        define: function (name, value) { modules[name] = value; },
        fireDocumentEvent: fireDocumentEvent,
        fireWindowEvent: fireWindowEvent
    };

    function ready() {
        if (deviceReadyFired) return;
        deviceReadyFired = true;
        fireDocumentEvent('deviceready', null, true);
    }
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
    else setTimeout(ready, 0);
})();
