// Engagement: analytics events (each answered once it is on disk; they go to the service named by the
// config.xml preferences, see the README), the rating prompt, the store page, another application through a
// mailto: link, and the tracking question with the advertising identifier. The attribution kit is not
// mapped here: with it, opened links would go to it instead of the page's handleOpenURL.
demo.addSection('Engagement', function (el, api) {
    var table = api.table(), show = table.show;
    var queued = 0;

    function count() {
        queued++;
        show('Events queued', queued + ' (sent ones are logged: "Event queue ...: sent N events")');
    }

    api.button('Log events', function () {
        return Promise.all([
            api.exec('Analytics', 'logEvent', ['demo_tap', { section: 'engagement' }]).then(count),
            api.exec('Analytics', 'setCurrentScreen', ['Engagement']).then(count)
        ]).then(function () {
            api.log('engagement: ' + queued + ' events queued', true);
        });
    });

    api.button('Rate the app', function () {
        return new Promise(function (resolve, reject) {
            velmora.exec(function (answer) {
                api.log('engagement: rating ' + answer, true);
                if (answer === 'dismissed') resolve();
            }, reject, 'LaunchReview', 'rating', []);
        });
    });

    api.button('Store page', function () {
        return api.exec('Market', 'open', ['id1234567890']).then(function () {
            api.log('engagement: store page opened in the browser', true);
        });
    });

    api.button('Write an e-mail', function () {
        var options = { uri: 'mailto:someone@example.org?subject=Hello' };
        return api.exec('Launcher', 'canLaunch', [options]).then(function () {
            return api.exec('Launcher', 'launch', [options]);
        }).then(function () {
            api.log('engagement: mail program opened', true);
        });
    });

    api.button('Tracking', function () {
        return api.exec('Idfa', 'requestPermission').then(function (status) {
            show('Tracking permission', status === 3 ? 'authorised (3)' : status === 2 ? 'denied (2)' : 'not determined (0)');
            return api.exec('Idfa', 'getInfo');
        }).then(function (info) {
            show('Advertising id', info.idfa + (info.trackingLimited ? ' (limited)' : ''));
            api.log('engagement: tracking ' + info.trackingPermission + ', identifier ' + info.idfa, true);
        });
    });
});
