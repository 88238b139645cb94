// SQL databases: a small list kept in a database file, so it is still there after a restart.
demo.addSection('SQL', function (el, api) {
    var DB = 'demo-list.db';
    var names = ['apples', 'bread', 'cheese', 'dates', 'eggs', 'figs', 'grapes', 'honey'];
    var opened = null;

    var list = document.createElement('ul');
    list.className = 'items';
    el.appendChild(list);

    function plugin(action, options) {
        return api.exec('SQLitePlugin', action, [options]);
    }

    // Runs [sql, params] pairs as one batch; resolves with one outcome per statement.
    function batch(statements) {
        return plugin('backgroundExecuteSqlBatch', {
            dbargs: { dbname: DB },
            executes: statements.map(function (s) { return { sql: s[0], params: s[1] || [] }; })
        });
    }

    function describe(outcome) {
        if (outcome.type === 'success') return 'success';
        var e = outcome.error;
        return 'error (' + (typeof e === 'object' ? e.code + ': ' + e.message : e) + ')';
    }

    function ensureOpen() {
        if (!opened) {
            opened = plugin('open', { name: DB, dblocation: 'docs' }).then(function (answer) {
                api.log('sql: open answered "' + answer + '"', answer === 'Database opened');
            }, function (error) {
                if (error !== 'INTERNAL PLUGIN ERROR: database already open') throw error;
            }).then(function () {
                return batch([['CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)']]);
            }).then(function (outcomes) {
                api.log('sql: create table ' + describe(outcomes[0]), outcomes[0].type === 'success');
            });
            opened.catch(function () { opened = null; });
        }
        return opened;
    }

    function show() {
        return ensureOpen().then(function () {
            return batch([['SELECT id, name FROM items ORDER BY id']]);
        }).then(function (outcomes) {
            var rows = outcomes[0].result.rows;
            list.textContent = '';
            rows.forEach(function (row) {
                var item = document.createElement('li');
                item.textContent = row.id + '. ' + row.name;
                list.appendChild(item);
            });
            var listed = rows.map(function (r) { return r.name; }).join(', ');
            api.log('sql: list has ' + rows.length + ' items' + (rows.length ? ': ' + listed : ''),
                    outcomes[0].type === 'success');
            return rows;
        });
    }

    api.button('Add', function () {
        var name = names[Math.floor(Math.random() * names.length)];
        return ensureOpen().then(function () {
            return batch([['INSERT INTO items (name) VALUES (?)', [name]]]);
        }).then(function (outcomes) {
            var result = outcomes[0].result;
            api.log('sql: added ' + name + ' as row ' + result.insertId + ' (rowsAffected ' + result.rowsAffected + ')',
                    outcomes[0].type === 'success' && result.rowsAffected === 1);
            return show();
        });
    });

    api.button('Batch with an error', function () {
        return ensureOpen().then(function () {
            return batch([
                ['INSERT INTO items (name) VALUES (?)', ['milk']],
                ['INSERT INTO no_such_table VALUES (1)'],
                ['INSERT INTO items (name) VALUES (?)', ['tea']]
            ]);
        }).then(function (outcomes) {
            var kinds = outcomes.map(function (o) { return o.type; }).join(', ');
            api.log('sql: batch outcomes ' + outcomes.map(describe).join(', '),
                    kinds === 'success, error, success' && outcomes[1].error.code === 5);
            return show();
        });
    });

    api.button('Show', show);

    // Delete closes the open database itself and removes its journal files with it.
    api.button('Delete database', function () {
        opened = null;
        return plugin('delete', { path: DB, dblocation: 'docs' }).then(function (answer) {
            list.textContent = '';
            api.log('sql: delete answered "' + answer + '"', answer === 'DB deleted');
        });
    });

    show();
});
