// Sharing: the share sheet (copy, save, open with an application, e-mail, Pictures), saving pictures,
// e-mail with an attachment, WhatsApp text and which channels this desktop can use.
demo.addSection('Sharing', function (el, api) {
    var report = 'data:text/plain;df:report.txt;base64,' + btoa('A report made by the page\n');

    function shared(what) {
        return function (answer) {
            api.log('sharing: ' + what + ' ' + JSON.stringify(answer), answer === true || (answer && answer.completed));
        };
    }

    api.button('Text and link', function () {
        return api.exec('SocialSharing', 'shareWithOptions',
            [{message: 'Made with Tessarin', subject: 'A link', url: 'https://example.org/tessarin'}])
            .then(shared('text and link:'));
    });
    api.button('Picture', function () {
        return api.exec('SocialSharing', 'share', [null, 'A picture', ['www/img/share.png']]).then(shared('picture:'));
    });
    api.button('File from data:', function () {
        return api.exec('SocialSharing', 'share', ['A report', 'Report', [report]]).then(shared('report:'));
    });
    api.button('Save to Pictures', function () {
        return api.exec('SocialSharing', 'saveToPhotoAlbum', [['www/img/share.png']]).then(function () {
            api.log('sharing: the picture is in your Pictures folder', true);
        });
    });
    api.button('E-mail with attachment', function () {
        return api.exec('SocialSharing', 'shareViaEmail', ['Here is the picture.', 'A picture from Tessarin',
            ['friend@example.org'], null, null, ['www/img/share.png', report]])
            .then(function (sent) { api.log('sharing: handed to the mail program: ' + sent, sent); });
    });
    api.button('WhatsApp text', function () {
        return api.exec('SocialSharing', 'shareViaWhatsApp', ['Hello & welcome', null, null,
            'https://example.org/tessarin', null, null])
            .then(function () { api.log('sharing: opened WhatsApp (or its web page)', true); });
    });
    api.button('Which channels?', function () {
        var names = ['email', 'sms', 'whatsapp', 'instagram', 'com.apple.social.facebook', 'com.apple.social.twitter'];
        return names.reduce(function (chain, name) {
            return chain.then(function () {
                return api.exec('SocialSharing', 'canShareVia', [null, null, null, null, name]).then(
                    function () { api.log('sharing: ' + name + ' usable', true); },
                    function () { api.log('sharing: ' + name + ' not available', true); });
            });
        }, Promise.resolve());
    });
});
