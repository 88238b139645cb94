// Sound: a clip played, paused and sought with its statuses; a recording with a level meter, played back;
// preloaded sounds overlapping themselves; a looping track that fades in and out.
demo.addSection('Media', function (el, api) {
    var table = api.table();
    var statuses = {};
    var names = { 1: 'state', 2: 'duration', 3: 'position', 9: 'error' };
    var states = { 2: 'running', 3: 'paused', 4: 'stopped' };
    function media(action, args) { return api.exec('Media', action, args); }
    function show() {
        table.clear();
        Object.keys(statuses).forEach(function (id) { table.show(id, statuses[id]); });
    }
    // Statuses of every media object arrive on one channel.
    velmora.exec(function (message) {
        var s = message.status;
        var text = names[s.msgType] + ' ' + (s.msgType === 1 ? states[s.value] : JSON.stringify(s.value));
        statuses[s.id] = text;
        show();
        if (s.msgType === 9) api.log('media: ' + s.id + ' error ' + JSON.stringify(s.value), false);
    }, null, 'Media', 'messageChannel', []);

    api.button('Clip: play', function () { media('startPlayingAudio', ['clip', 'media/clip.wav']); });
    api.button('Clip: pause', function () { media('pausePlayingAudio', ['clip']); });
    api.button('Clip: seek to 1.5 s', function () { media('seekToAudio', ['clip', 1500]); });
    api.button('Clip: where?', function () {
        return media('getCurrentPositionAudio', ['clip']).then(function (seconds) {
            api.log('media: clip at ' + seconds.toFixed(2) + ' s (-1 when not playing)', true);
        });
    });
    api.button('Clip: stop', function () { media('stopPlayingAudio', ['clip']); });

    var meter = document.createElement('div');
    meter.style.cssText = 'height:8px;margin:8px 0;background:#ddd;border-radius:4px;overflow:hidden';
    var bar = document.createElement('div');
    bar.style.cssText = 'height:100%;width:0;background:#3a7;transition:width 80ms linear';
    meter.appendChild(bar);
    el.appendChild(meter);
    var polling = null;
    api.button('Record', function () {
        media('startRecordingAudio', ['take', 'documents://demo-take.m4a']);
        clearInterval(polling);
        polling = setInterval(function () {
            media('getCurrentAmplitudeAudio', ['take']).then(function (a) { bar.style.width = Math.round(a * 100) + '%'; });
        }, 100);
    });
    api.button('Stop recording', function () {
        clearInterval(polling);
        bar.style.width = '0';
        media('stopRecordingAudio', ['take']);
    });
    api.button('Play recording', function () {
        media('release', ['playback']);
        media('startPlayingAudio', ['playback', 'documents://demo-take.m4a']);
    });

    function audio(action, args) {
        return api.exec('NativeAudio', action, args).then(function (answer) { api.log('media: ' + answer, true); });
    }
    var loaded = audio('preloadComplex', ['pop', 'media/pop.wav', 1.0, 4]).then(function () {
        return audio('preloadComplex', ['track', 'media/loop.wav', 0.8, 1, 0.1]);
    });
    api.button('Pops overlapping', function () {
        return loaded.then(function () {
            [0, 70, 140, 210].forEach(function (ms) {
                setTimeout(function () { api.exec('NativeAudio', 'play', ['pop']); }, ms);
            });
        });
    });
    api.button('Track: loop', function () {
        return api.exec('NativeAudio', 'setOptions', [{ fadeMusic: false }]).then(function () { return audio('loop', ['track']); });
    });
    api.button('Track: fade in', function () {
        return api.exec('NativeAudio', 'setOptions', [{ fadeMusic: true }]).then(function () { return audio('play', ['track']); });
    });
    api.button('Track: fade out', function () {
        return api.exec('NativeAudio', 'setOptions', [{ fadeMusic: true }]).then(function () { return audio('stop', ['track']); });
    });
});
