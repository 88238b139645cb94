// The photo library: a picture of the user's Pictures folder, named by its path there. The first look
// asks the user once; the answer is kept. The picture is shown through its vlmfile: URL.
demo.addSection('Photos', function (el, api) {
    var field = document.createElement('input');
    field.type = 'text';
    field.placeholder = 'path inside Pictures, e.g. holiday/beach.jpg';
    field.style.cssText = 'width:100%;box-sizing:border-box;margin:8px 0;padding:6px';
    el.insertBefore(field, el.querySelector('.buttons'));

    var shown = document.createElement('img');
    shown.alt = 'picture from the photo library';
    shown.style.cssText = 'display:none;max-width:100%;max-height:320px;margin-top:8px;border-radius:6px';
    el.appendChild(shown);
    var table = api.table();

    // The phone's shape of a photo's URL: the item is found by its id, the path inside the folder.
    function assetURL(path) {
        var ext = (path.split('.').pop() || '').toUpperCase();
        return 'assets-library://asset/asset.' + ext + '?id=' + encodeURIComponent(path) + '&ext=' + ext;
    }

    var why = { 1: 'no such picture or video in Pictures', 2: 'access to the photo library was refused',
                4: 'too large to read at once' };

    function show() {
        var path = field.value.trim().replace(/^\/+/, '');
        if (!path) {
            api.log('photos: type the path of a picture inside your Pictures folder first', false);
            return;
        }
        var url = assetURL(path);
        table.clear();
        shown.style.display = 'none';
        return api.exec('File', 'getFileMetadata', [url]).then(function (m) {
            table.show('name', m.name);
            table.show('type', m.type);
            table.show('size', m.size + ' bytes');
            table.show('changed', new Date(m.lastModifiedDate).toLocaleString());
            table.show('URL', url);
            shown.onload = function () {
                table.show('pixels', shown.naturalWidth + ' x ' + shown.naturalHeight);
                api.log('photos: showing ' + m.name, true);
            };
            shown.onerror = function () { api.log('photos: ' + m.name + ' cannot be shown here', false); };
            shown.src = url.replace('assets-library://', 'vlmfile://localhost/assets-library/');
            shown.style.display = m.type.indexOf('image/') === 0 ? 'block' : 'none';
            if (m.type.indexOf('image/') !== 0) api.log('photos: ' + m.name + ' is a video (' + m.type + ')', true);
        }, function (code) {
            api.log('photos: ' + path + ': ' + (why[code] || 'error ' + JSON.stringify(code)), false);
        });
    }

    field.addEventListener('keydown', function (e) { if (e.key === 'Enter') show(); });
    api.button('Show picture', show);
});
