// The file system: write a note, list the folder, read the note back, and draw a picture that is saved
// as a PNG and shown again through its vlmfile: URL.
demo.addSection('Files', function (el, api) {
    var folder = 'vlmfile://localhost/persistent/demo/';

    function ensureFolder() {
        return api.exec('File', 'getDirectory', ['vlmfile://localhost/persistent/', 'demo', { create: true }]);
    }

    function bytesOfBlob(blob) {
        return new Promise(function (resolve, reject) {
            var reader = new FileReader();
            reader.onload = function () { resolve(reader.result); };
            reader.onerror = function () { reject(reader.error); };
            reader.readAsArrayBuffer(blob);
        });
    }

    // A small picture drawn by the page, as PNG bytes.
    function picture() {
        var canvas = document.createElement('canvas');
        canvas.width = 96;
        canvas.height = 64;
        var g = canvas.getContext('2d');
        g.fillStyle = '#233a5d';
        g.fillRect(0, 0, 96, 64);
        g.fillStyle = '#9ff0c0';
        g.beginPath();
        g.arc(48, 32, 22, 0, Math.PI * 2);
        g.fill();
        g.fillStyle = 'white';
        g.font = 'bold 14px sans-serif';
        g.fillText(new Date().toLocaleTimeString(), 8, 60);
        return new Promise(function (resolve) { canvas.toBlob(resolve, 'image/png'); }).then(bytesOfBlob);
    }

    var shown = document.createElement('img');
    shown.alt = 'saved picture';
    shown.style.display = 'none';
    shown.style.marginTop = '8px';
    shown.style.borderRadius = '6px';
    el.appendChild(shown);

    api.button('Write note', function () {
        var text = 'Written at ' + new Date().toISOString() + ' — ünïcödé survives.';
        return ensureFolder().then(function () {
            return api.exec('File', 'write', [folder + 'note.txt', text, 0]);
        }).then(function (bytes) {
            api.log('files: wrote ' + bytes + ' bytes to demo/note.txt', true);
        });
    });

    api.button('List', function () {
        return ensureFolder().then(function () {
            return api.exec('File', 'readEntries', [folder]);
        }).then(function (entries) {
            var names = entries.map(function (e) { return e.name + (e.isDirectory ? '/' : ''); });
            api.log('files: demo/ holds ' + (names.length ? names.join(', ') : 'nothing yet'), true);
        });
    });

    api.button('Read note', function () {
        return api.exec('File', 'readAsText', [folder + 'note.txt', 'UTF-8', 0, -1]).then(function (text) {
            api.log('files: note says "' + text + '"', true);
        }, function (code) {
            api.log('files: no note yet (error ' + code + '); write one first', code === 1);
        });
    });

    api.button('Save & show picture', function () {
        return Promise.all([ensureFolder(), picture()]).then(function (results) {
            return api.exec('File', 'write', [folder + 'picture.png', results[1], 0]);
        }).then(function (bytes) {
            // The query only defeats the web view's cache; the file system ignores it.
            shown.onload = function () {
                api.log('files: picture shown from vlmfile: (' + bytes + ' bytes, ' +
                        shown.naturalWidth + 'x' + shown.naturalHeight + ')', true);
            };
            shown.onerror = function () { api.log('files: the picture did not load', false); };
            shown.style.display = 'block';
            shown.src = folder + 'picture.png?t=' + Date.now();
        });
    });

    api.button('Metadata', function () {
        return api.exec('File', 'getFileMetadata', [folder + 'picture.png']).then(function (m) {
            api.log('files: picture.png is ' + m.size + ' bytes of ' + m.type + ', changed ' +
                    new Date(m.lastModifiedDate).toLocaleString(), true);
        }, function (code) {
            api.log('files: no picture yet (error ' + code + ')', code === 1);
        });
    });

    api.button('Free space', function () {
        return api.exec('File', 'getFreeDiskSpace', []).then(function (bytes) {
            api.log('files: ' + (Number(bytes) / 1e9).toFixed(1) + ' GB free', true);
        });
    });
});
