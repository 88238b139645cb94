// Keyboard, status bar, accessibility, haptics, orientation and clipboard. The keyboard panel slides up
// under the field below in touch mode (scripts/demo --touch); the status bar is the strip at the top.
demo.addSection('Screen and system', function (el, api) {
    function call(service, action, args) {
        return api.exec(service, action, args || []);
    }
    function fire(service, action, args) {
        velmora.exec(null, null, service, action, args || []);
    }

    // The page's keyboard events (the plugin runs these functions by name).
    window.Keyboard = window.Keyboard || {
        fireOnShowing: function (h) { api.log('keyboard: showing, ' + h + ' px (window ' + innerHeight + ' px tall)', true); },
        fireOnShow: function (h) { api.log('keyboard: shown, ' + h + ' px (window ' + innerHeight + ' px tall)', true); },
        fireOnHiding: function () { api.log('keyboard: hiding', true); },
        fireOnHide: function () { api.log('keyboard: hidden (window ' + innerHeight + ' px tall)', true); },
        fireOnResize: function (padding, height, element) {
            if (element) element.style.paddingBottom = padding + 'px';
            api.log('keyboard: page resized for ' + padding + ' px of ' + height, true);
        }
    };

    var field = document.createElement('input');
    field.placeholder = 'Type here (touch mode: the panel types too)';
    field.style.cssText = 'width:100%;font:inherit;padding:6px;margin:4px 0';
    var number = document.createElement('input');
    number.type = 'number';
    number.placeholder = 'A number field (digit keys)';
    number.style.cssText = field.style.cssText;
    el.appendChild(field);
    el.appendChild(number);

    api.button('Hide keyboard', function () { fire('Keyboard', 'hide'); api.log('keyboard: hide asked', true); });
    api.button('Accessory bar off/on', function () {
        var off = !window.__barOff;
        return call('Keyboard', 'hideFormAccessoryBar', [off]).then(function (hidden) {
            window.__barOff = hidden;
            api.log('keyboard: accessory bar ' + (hidden ? 'hidden' : 'shown'), hidden === off);
        });
    });
    api.button('Dark keys', function () { fire('Keyboard', 'keyboardStyle', ['dark']); api.log('keyboard: dark style', true); });
    api.button('Light keys', function () { fire('Keyboard', 'keyboardStyle', ['light']); api.log('keyboard: light style', true); });
    ['native', 'body', 'none'].forEach(function (mode) {
        api.button('Resize: ' + mode, function () {
            fire('Keyboard', 'setResizeMode', [mode]);
            api.log('keyboard: resize mode ' + mode, true);
        });
    });

    // Status bar: events first, then the looks.
    velmora.exec(function (event) {
        api.log('status bar: ' + (typeof event === 'boolean' ? (event ? 'visible' : 'hidden') : JSON.stringify(event)), true);
    }, null, 'StatusBar', '_ready', []);
    api.button('Bar over page', function () { fire('StatusBar', 'overlaysWebView', [true]); api.log('status bar: overlays the page', true); });
    api.button('Bar above page', function () { fire('StatusBar', 'overlaysWebView', [false]); api.log('status bar: above the page', true); });
    api.button('Bar #1d7a46', function () { fire('StatusBar', 'backgroundColorByHexString', ['#1d7a46']); api.log('status bar: green strip', true); });
    api.button('Bar orange', function () { fire('StatusBar', 'backgroundColorByName', ['orange']); api.log('status bar: orange strip', true); });
    api.button('Light text', function () { fire('StatusBar', 'styleLightContent'); api.log('status bar: light text', true); });
    api.button('Dark text', function () { fire('StatusBar', 'styleDefault'); api.log('status bar: dark text', true); });
    api.button('Hide bar', function () { fire('StatusBar', 'hide'); });
    api.button('Show bar', function () { fire('StatusBar', 'show'); });

    // Accessibility.
    api.button('Accessibility status', function () {
        return new Promise(function (resolve) {
            velmora.exec(function (status) {
                var on = Object.keys(status).filter(function (k) { return status[k]; });
                api.log('accessibility: ' + (on.length ? on.join(', ') : 'nothing on'), true);
                resolve();
            }, null, 'MobileAccessibility', 'start', []);
        });
    });
    api.button('Text zoom from desktop', function () {
        return call('MobileAccessibility', 'updateTextZoom').then(function (zoom) { api.log('accessibility: text zoom ' + zoom + '%', true); });
    });
    api.button('Text zoom 150%', function () {
        return call('MobileAccessibility', 'setTextZoom', [150]).then(function (zoom) { api.log('accessibility: text zoom ' + zoom + '%', true); });
    });
    api.button('Text zoom 100%', function () {
        return call('MobileAccessibility', 'setTextZoom', [100]).then(function (zoom) { api.log('accessibility: text zoom ' + zoom + '%', true); });
    });
    api.button('Announce', function () {
        return call('MobileAccessibility', 'postNotification', [1008, 'Saved']).then(function (answer) {
            api.log('accessibility: announced ' + JSON.stringify(answer), true);
        }, function () { api.log('accessibility: announcements need a screen reader (none runs)', true); });
    });

    // Haptics.
    [['notification', [{ type: 'success' }]], ['notification', [{ type: 'error' }]], ['selection'],
     ['impact', [{ style: 'heavy' }]], ['weakBoom'], ['strongBoom'], ['burst']].forEach(function (entry) {
        api.button('Haptic ' + entry[0] + (entry[1] ? ' ' + JSON.stringify(entry[1][0]) : ''), function () {
            return call('TapticEngine', entry[0], entry[1]).then(function () { api.log('haptics: ' + entry[0] + ' OK', true); });
        });
    });
    api.button('Gesture selection', function () {
        return call('TapticEngine', 'gestureSelectionStart')
            .then(function () { return call('TapticEngine', 'gestureSelectionChanged'); })
            .then(function () { return call('TapticEngine', 'gestureSelectionEnd'); })
            .then(function () { api.log('haptics: gesture selection start, changed, end', true); });
    });

    // Orientation.
    [['Lock portrait', 1], ['Lock landscape', 12], ['Unlock', 15]].forEach(function (entry) {
        api.button(entry[0], function () {
            return call('Orientation', 'screenOrientation', [entry[1]]).then(function () {
                setTimeout(function () {
                    api.log('orientation: ' + entry[0].toLowerCase() + ' (window ' + innerWidth + '×' + innerHeight +
                            ', portrait media ' + matchMedia('(orientation: portrait)').matches + ')', true);
                }, 400);
            });
        });
    });

    // Clipboard.
    api.button('Copy field', function () {
        return call('Clipboard', 'copy', [field.value || 'Hello from Tessarin']).then(function (text) {
            api.log('clipboard: copied ' + JSON.stringify(text), true);
        });
    });
    api.button('Paste', function () {
        return call('Clipboard', 'paste').then(function (text) { api.log('clipboard: pasted ' + JSON.stringify(text), true); });
    });
    api.button('Clear clipboard', function () {
        return call('Clipboard', 'clear').then(function () { api.log('clipboard: cleared', true); });
    });
});
