// Sign-in with the three providers against the fake provider that scripts/demo starts on
// 127.0.0.1:8765 (tests/support/fake_identity.py): Apple and Facebook in the sign-in sheet, Google in
// your browser. Tokens are shown only as their first characters.
demo.addSection('Sign-in', function (el, api) {
    var status = document.createElement('p');
    status.className = 'live';
    status.textContent = 'Signed in: nobody';
    el.appendChild(status);

    function short(token) {
        return token ? String(token).slice(0, 8) + '…' : '(none)';
    }
    function failed(what) {
        return function (error) {
            api.log(what + ': ' + (typeof error === 'string' ? error : JSON.stringify(error)), false);
        };
    }

    api.button('Apple (name, e-mail)', function () {
        return api.exec('SignInWithApple', 'signin', [{requestedScopes: [0, 1]}]).then(function (r) {
            status.textContent = 'Signed in with Apple: ' + r.user + (r.email ? ' <' + r.email + '>' : '');
            api.log('apple: ' + (r.fullName.givenName || '(no name: not the first authorization)') +
                    ', token ' + short(r.identityToken), true);
        }, failed('apple'));
    });
    api.button('Google', function () {
        return api.exec('GooglePlus', 'login', [{scopes: 'openid', loginHint: 'ada@example.test'}]).then(function (r) {
            status.textContent = 'Signed in with Google: ' + r.displayName + ' <' + r.email + '>';
            api.log('google: ' + r.userId + ', picture ' + r.imageUrl + ', token ' + short(r.idToken), true);
        }, failed('google'));
    });
    api.button('Google, silently', function () {
        return api.exec('GooglePlus', 'trySilentLogin', [{}]).then(function (r) {
            status.textContent = 'Signed in with Google: ' + r.displayName;
            api.log('google: restored ' + r.email, true);
        }, failed('google silent'));
    });
    api.button('Google sign-out', function () {
        return api.exec('GooglePlus', 'logout', []).then(function (text) { api.log('google: ' + text, true); });
    });
    api.button('Facebook', function () {
        return api.exec('FacebookConnectPlugin', 'login', ['public_profile', 'email']).then(function (r) {
            status.textContent = 'Signed in with Facebook: ' + r.authResponse.userID;
            api.log('facebook: ' + r.status + ', token ' + short(r.authResponse.accessToken), true);
        }, failed('facebook'));
    });
    api.button('Facebook, limited', function () {
        var nonce = Math.random().toString(36).slice(2);
        return api.exec('FacebookConnectPlugin', 'loginWithLimitedTracking', [['email'], nonce]).then(function (r) {
            status.textContent = 'Signed in with Facebook (limited): ' + r.authResponse.userID;
            api.log('facebook limited: nonce ' + r.authResponse.nonce, true);
        }, failed('facebook limited'));
    });
    api.button('Facebook status', function () {
        return api.exec('FacebookConnectPlugin', 'getLoginStatus', [true]).then(function (r) {
            api.log('facebook: ' + r.status, true);
        }, failed('facebook status'));
    });
    api.button('Facebook profile', function () {
        return api.exec('FacebookConnectPlugin', 'getCurrentProfile', []).then(function (p) {
            api.log('facebook profile: ' + JSON.stringify(p), true);
        }, failed('facebook profile'));
    });
    api.button('Graph: me', function () {
        return api.exec('FacebookConnectPlugin', 'graphApi', ['me?fields=id,name,email', []]).then(function (me) {
            api.log('graph: ' + JSON.stringify(me), true);
        }, failed('graph'));
    });
    api.button('Share a link', function () {
        return api.exec('FacebookConnectPlugin', 'showDialog',
                        [{method: 'share', href: 'https://example.test/', quote: 'Made with Tessarin'}]).then(function (r) {
            api.log('share: ' + JSON.stringify(r), true);
        }, failed('share'));
    });
    api.button('Pixel event', function () {
        // The page's own pixel function; with FacebookHybridAppEvents the shell also logs its track calls
        // as app events.
        if (typeof window.fbq !== 'function') {
            window.fbq = function () { api.log('pixel: ' + Array.prototype.join.call(arguments, ' ')); };
        }
        window.fbq('track', 'ViewContent', {content_name: 'demo'});
        api.log('pixel: relayed to the app events ' + (window.tessarinHybridAppEvents ? 'yes' : 'no'), true);
        return Promise.resolve();
    });
    api.button('Facebook logout', function () {
        return api.exec('FacebookConnectPlugin', 'logout', []).then(function () {
            status.textContent = 'Signed in: nobody';
            api.log('facebook: logged out', true);
        });
    });
});
