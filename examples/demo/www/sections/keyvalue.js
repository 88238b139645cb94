// The key-value store: typed values and items that survive restarts of the application.
demo.addSection('Key-value storage', function (el, api) {
    function ns(action, args) { return api.exec('NativeStorage', action, args); }

    // Every launch counts itself in the store, so a restart of the demo shows the value surviving.
    ns('getInt', ['demo.launches']).then(function (count) {
        return ns('putInt', ['demo.launches', count + 1]);
    }).then(function (count) {
        api.log('keyvalue: this is launch number ' + count + ' of the demo', true);
    });

    api.button('Store values', function () {
        var profile = { name: 'Ada', languages: ['en', 'fr'], since: 1843 };
        return Promise.all([
            ns('putString', ['demo.greeting', 'Hello, wörld! ✓']),
            ns('putInt', ['demo.answer', 42]),
            ns('putDouble', ['demo.pi', 3.14159]),
            ns('putBoolean', ['demo.enabled', true]),
            ns('setItem', ['demo.profile', JSON.stringify(profile)])
        ]).then(function (stored) {
            api.log('keyvalue: stored ' + JSON.stringify(stored), true);
        });
    });

    api.button('Read values', function () {
        return Promise.all([
            ns('getString', ['demo.greeting']),
            ns('getInt', ['demo.answer']),
            ns('getDouble', ['demo.pi']),
            ns('getBoolean', ['demo.enabled']),
            ns('getItem', ['demo.profile']).then(JSON.parse, function (code) { return 'no item (error ' + code + ')'; })
        ]).then(function (values) {
            api.log('keyvalue: read ' + JSON.stringify(values), true);
        });
    });

    api.button('List keys', function () {
        return ns('keys', []).then(function (keys) {
            api.log('keyvalue: ' + keys.length + ' keys: ' + keys.join(', '), true);
        });
    });

    api.button('Missing item', function () {
        return ns('getItem', ['demo.never-written']).then(function (value) {
            api.log('keyvalue: unexpected value ' + value, false);
        }, function (code) {
            api.log('keyvalue: a missing item answers error ' + code, code === 2);
        });
    });

    api.button('Remove greeting', function () {
        return ns('remove', ['demo.greeting']).then(function () {
            return ns('getString', ['demo.greeting']);
        }).then(function (value) {
            api.log('keyvalue: greeting after remove: ' + JSON.stringify(value), value === null);
        });
    });

    api.button('Clear all', function () {
        if (!confirm('Remove every stored value?')) return;
        return ns('clear', []).then(function () {
            return ns('keys', []);
        }).then(function (keys) {
            api.log('keyvalue: cleared, ' + keys.length + ' keys left', true);
        });
    });
});
