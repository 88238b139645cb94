// Push notifications: permission, opt-in, login, tags, the live subscription and user state, and the
// notifications and clicks that arrive. Send one from the fake desktop (README, "Push notifications").
demo.addSection('Push', function (el, api) {
    var state = api.table();
    var current = {};
    function show(label, value) {
        current[label] = value;
        state.clear();
        Object.keys(current).forEach(function (key) { state.show(key, current[key]); });
    }
    // Listeners stay registered: every event comes back to the same callback.
    function listen(action, handle) {
        velmora.exec(handle, function (e) { api.log('push: ' + action + ' failed: ' + JSON.stringify(e), false); },
                     'OneSignalPush', action, []);
    }
    function push(action, args) { return api.exec('OneSignalPush', action, args || []); }

    velmora.exec(function () {
        api.log('push: the kit is started', true);
        push('getPushSubscriptionToken').then(function (token) { show('endpoint', token); });
        push('getOnesignalId').then(function (id) { show('user', id); });
        push('permissionNative').then(function (code) { show('permission', ['not asked', 'denied', 'granted', 'quiet'][code]); });
    }, null, 'OneSignalPush', 'init', ['demo-app']);
    listen('addPushSubscriptionObserver', function (change) {
        show('endpoint', change.current.token);
        show('opted in', change.current.optedIn);
    });
    listen('addUserStateObserver', function (change) {
        show('user', change.current.onesignalId);
        show('external id', change.current.externalId);
    });
    listen('addPermissionObserver', function (granted) { show('permission', granted ? 'granted' : 'denied'); });
    listen('addForegroundLifecycleListener', function (notification) {
        api.log('push: received "' + notification.title + '" while active; showing it', true);
        push('displayNotification', [notification.notificationId]);
    });
    listen('addNotificationClickListener', function (click) {
        api.log('push: clicked "' + click.notification.title + '"' +
                (click.result.actionId ? ' (button ' + click.result.actionId + ')' : ''), true);
    });

    api.button('Ask permission', function () {
        return push('requestPermission', [true]).then(function (granted) {
            api.log('push: permission ' + (granted ? 'granted' : 'refused'), true);
        });
    });
    api.button('Opt in', function () { return push('optInPushSubscription'); });
    api.button('Opt out', function () { return push('optOutPushSubscription'); });
    api.button('Log in as "ada"', function () { return push('login', ['ada']); });
    api.button('Log out', function () { return push('logout'); });
    api.button('Tag level 7', function () {
        push('addTags', [{level: 7, plan: 'demo'}]);
        return push('getTags').then(function (tags) { api.log('push: tags ' + JSON.stringify(tags), true); });
    });
    api.button('Clear notifications', function () { return push('clearAllNotifications'); });
});
