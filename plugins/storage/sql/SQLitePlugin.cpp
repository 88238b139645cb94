/*
 * Gives the page SQLite databases by file name inside a few fixed app directories. Opening,
 * closing, deleting and batches run on the background through the command delegate. executeSql
 * runs on the main thread and never waits for a busy connection. Open connections live in
 * openDBs_, keyed by database name. openLock_ serialises open and delete, so a name's file and its
 * registry entry change together. Each statement borrows the connection, holds its use lock from
 * prepare to finalize, and writes its answer straight into JSON text; errors are answered as
 * {"code","message"} objects.
 */
#include "plugins/storage/sql/SQLitePlugin.h"

#include "bridge/VLMCommandDelegate.h"
#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "values/Json.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>
#include <sys/xattr.h>
#include <unordered_map>
#include <vector>

namespace tessarin {
namespace {

// Gives a shared empty value when there are no arguments, so callers can look up members without
// checking. The static lives for the whole program, so the returned reference stays valid.
const Value& firstArgument(const VLMInvokedUrlCommand& command) {
    static const Value none;
    return command.arguments().empty() ? none : command.arguments().front();
}

std::optional<std::string_view> textMember(const Value& options, std::string_view key) {
    const Value* member = options.find(key);
    if (!member || !member->isString()) return std::nullopt;
    return std::string_view(member->asString());
}

// "dblocation", "docs" when absent; a value that is not text names no location.
std::string_view locationMember(const Value& options) {
    const Value* member = options.find("dblocation");
    if (!member || member->isNull()) return "docs";
    // Example: with no "dblocation" or a null one the location is "docs". A number gives an empty
    // name, which no directory matches, so the open or delete is refused.
    return member->isString() ? std::string_view(member->asString()) : std::string_view();
}

// Keeps the file inside its directory. "a.db" passes. "../a.db", "..", the empty name and names
// holding a zero byte, which c_str would cut short, do not.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* p, std::size_t size) {
    const unsigned char* end = p + size;
    while (p < end) {
        // Reads eight bytes at a time while none has its top bit set, so plain ASCII skips the
        // per-byte decoding. memcpy reads the word without any alignment requirement.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p == end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::ptrdiff_t length;
        std::uint32_t codePoint;
        // Lead bytes C0 and C1 are refused because they could only begin overlong two-byte forms.
        // Lead bytes F5 and above are refused because they would exceed U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the buffer is invalid.
        if (end - p < length) return false;
        for (std::ptrdiff_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3F);
        }
        // Example: E0 80 80 decodes to 0, an overlong form, and ED A0 80 decodes to D800, a
        // surrogate; both are refused.
        if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) return false;
        // Example: F4 90 80 80 decodes to 0x110000, which is above the limit.
        if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) return false;
        p += length;
    }
    return true;
}

// Texts up to INT_MAX bytes use the int-length call, and longer ones need the 64-bit call.
// SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because the JSON text of an object
// argument is a temporary that is gone before the statement steps.
int bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    if (text.size() <= static_cast<std::size_t>(INT_MAX))
        return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// 24 bytes fit any int64: the longest, -9223372036854775808, is 20 characters.
void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Writes result rows as JSON objects, one key per column name. The names are fixed for one run of a
// statement, so they are quoted once. Columns sharing a name give one key: the last column that has a
// value wins, as if each had replaced the one before.
class RowWriter {
public:
    // For each key, its columns are tried from last to first until one yields a value. A key that
    // gets none is cut back to mark, with its comma, so no separator dangles. Example: SELECT 1 AS
    // a, 2 AS a writes {"a":2}.
    void append(sqlite3_stmt* statement, std::string& out) {
        if (keys_.empty()) prepareKeys(statement);
        out += rowsWritten_++ ? ",{" : "{";
        bool first = true;
        for (const Key& key : keys_) {
            const std::size_t mark = out.size();
            if (!first) out += ',';
            out += key.quoted;
            bool written = false;
            for (auto column = key.columns.rbegin(); !written && column != key.columns.rend(); ++column)
                written = appendValue(statement, *column, out);
            if (written)
                first = false;
            else
                out.resize(mark);
        }
        out += '}';
    }

private:
    struct Key {
        std::string quoted; // "name":
        std::vector<int> columns;
    };

    // byName points at names owned by the statement and is used only within this loop. Keys keep
    // the order in which each name first appears. A null name counts as the empty name.
    void prepareKeys(sqlite3_stmt* statement) {
        const int count = sqlite3_column_count(statement);
        std::unordered_map<std::string_view, std::size_t> byName;
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            std::string_view text = name ? name : "";
            auto [found, added] = byName.try_emplace(text, keys_.size());
            if (added) {
                Key key;
                json::appendQuoted(key.quoted, text);
                key.quoted += ':';
                keys_.push_back(std::move(key));
            }
            keys_[found->second].columns.push_back(i);
        }
    }

    // Appends one column's value; false when it has none to give (text that is not UTF-8).
    static bool appendValue(sqlite3_stmt* statement, int column, std::string& out) {
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            // Integers are read as 64-bit, so large values are not truncated.
            appendInteger(out, sqlite3_column_int64(statement, column));
            return true;
        case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(statement, column);
            if (!std::isfinite(value)) { // JSON has no infinities
                out += "null";
                return true;
            }
            char digits[32];
            // to_chars without a format writes the shortest text that reads back as the same
            // double.
            out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
            return true;
        }
        case SQLITE_NULL:
            out += "null";
            return true;
        default: { // text and blobs both answer as text
            const unsigned char* bytes = sqlite3_column_text(statement, column);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            if (!bytes) { // an empty blob, or out of memory
                if (size > 0) return false;
                out += R"("")";
                return true;
            }
            // Bytes that are not UTF-8 cannot become text: the column is left out of the row.
            if (!isValidUtf8(bytes, size)) return false;
            json::appendQuoted(out, std::string_view(reinterpret_cast<const char*>(bytes), size));
            return true;
        }
        }
    }

    // Stays empty until the first row, so a statement that returns no rows never reads column
    // names.
    std::vector<Key> keys_;
    std::size_t rowsWritten_ = 0;
};

const char* const kPathMissing = "INTERNAL PLUGIN ERROR: You must specify database path";
const char* const kNoSuchDatabase = "INTERNAL PLUGIN ERROR: No such database, you must open it first";
const char* const kSqlMissing = "INTERNAL PLUGIN ERROR: You must specify a sql query to execute";

} // namespace

// Only echoStringValue and executeSql answer on the calling thread. The other actions hand their
// work to the background through inBackground.
SQLitePlugin::SQLitePlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("echoStringValue", &SQLitePlugin::echoStringValue);
    registerAction("open", &SQLitePlugin::open);
    registerAction("close", &SQLitePlugin::close);
    registerAction("delete", &SQLitePlugin::deleteDatabase);
    registerAction("backgroundExecuteSqlBatch", &SQLitePlugin::backgroundExecuteSqlBatch);
    registerAction("executeSql", &SQLitePlugin::executeSql);
}

SQLitePlugin::~SQLitePlugin() {
    // Takes every entry out in one step, then closes each one outside the dictionary's lock. Each
    // close waits for any statement still using its connection.
    for (auto& entry : openDBs_.removeAllObjects())
        entry.second->close();
}

void SQLitePlugin::pluginInitialize() {
    namespace fs = std::filesystem;
    // emplace never overwrites an entry, so clearing first lets a repeated initialise store the
    // current directories.
    appDBPaths_.clear();
    // Absolute paths: the engine must never read a database path as a "file:" URI.
    appDBPaths_.emplace("docs", fs::absolute(AppContainer::documents()));
    appDBPaths_.emplace("libs", fs::absolute(AppContainer::library()));

    const fs::path noSync = fs::absolute(AppContainer::localDatabase());
    std::error_code error;
    // The error_code overloads report failure instead of throwing. The directory is checked again,
    // so an existing file of that name also fails.
    if (!fs::is_directory(noSync, error)) {
        fs::create_directories(noSync, error);
        if (error || !fs::is_directory(noSync)) {
            logf("INTERNAL PLUGIN ERROR: could not create no cloud sync directory at path: {}",
                 noSync.string());
            return;
        }
    }
    static constexpr char kExcluded[] = "false";
    // If the backup-exclusion attribute cannot be set, "nosync" is never registered, so every open
    // or delete that names that location gets no path.
    if (setxattr(noSync.c_str(), kExcludeFromBackupAttribute, kExcluded, sizeof kExcluded - 1, 0) != 0) {
        logf("INTERNAL PLUGIN ERROR: error setting nobackup flag in LocalDatabase directory: {}",
             std::strerror(errno));
        return;
    }
    appDBPaths_.emplace("nosync", noSync);
}

// Example: name "app.db" with location "libs" gives the library directory joined with "app.db". A
// missing name, an unsafe name or an unknown location gives nullopt.
std::optional<std::filesystem::path> SQLitePlugin::getDBPath(std::optional<std::string_view> name,
                                                             std::string_view location) const {
    if (!name || !isPlainFileName(*name)) return std::nullopt;
    auto directory = appDBPaths_.find(location);
    if (directory == appDBPaths_.end()) return std::nullopt;
    return directory->second / *name;
}

// The command is copied into the task, because the caller's reference does not outlive this call.
// Without a delegate nothing runs and no answer is sent.
void SQLitePlugin::inBackground(void (SQLitePlugin::*work)(const VLMInvokedUrlCommand&),
                                const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) return;
    // The work keeps the plugin alive: the host may let go of it meanwhile.
    auto self = std::static_pointer_cast<SQLitePlugin>(shared_from_this());
    delegate->runInBackground([self, work, command] { ((*self).*work)(command); });
}

// Answers OK with the "value" member of the first argument, or with no message when that member is
// absent.
void SQLitePlugin::echoStringValue(const VLMInvokedUrlCommand& command) {
    const Value* value = firstArgument(command).find("value");
    sendPluginResult(VLMPluginResult(OK, value ? OptionalValue(*value) : std::nullopt), command);
}

void SQLitePlugin::open(const VLMInvokedUrlCommand& command) {
    inBackground(&SQLitePlugin::openNow, command);
}
void SQLitePlugin::close(const VLMInvokedUrlCommand& command) {
    inBackground(&SQLitePlugin::closeNow, command);
}
void SQLitePlugin::deleteDatabase(const VLMInvokedUrlCommand& command) {
    inBackground(&SQLitePlugin::deleteNow, command);
}
void SQLitePlugin::backgroundExecuteSqlBatch(const VLMInvokedUrlCommand& command) {
    inBackground(&SQLitePlugin::executeSqlBatchNow, command);
}

// Runs on the main thread. A refused request is answered at once with connectionFor's quoted
// message as JSON.
void SQLitePlugin::executeSql(const VLMInvokedUrlCommand& command) {
    const Value& options = firstArgument(command);
    static const Value none;
    const Value* request = options.find("ex");
    const Value* dbargs = options.find("dbargs");
    std::string refusal;
    // The shared empty value stands in for missing members, so connectionFor reports exactly which
    // member is missing.
    auto connection = connectionFor(request ? *request : none, dbargs ? *dbargs : none, refusal);
    if (!connection) {
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsEncodedJSON(ERROR, std::move(refusal)),
                         command);
        return;
    }
    auto delegate = commandDelegate();
    if (!delegate) return;
    // This is the main thread: the statement runs now only when the connection is free, else in the
    // background once it is (the answer comes from there).
    auto self = std::static_pointer_cast<SQLitePlugin>(shared_from_this());
    connection->useWithoutWaiting(
        [self, command, request = request ? *request : none](sqlite3* db) {
            std::string message;
            const bool ok = runOnHandle(db, request, message);
            self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsEncodedJSON(ok ? OK : ERROR, std::move(message)),
                command);
        },
        [delegate](std::function<void()> task) { delegate->runInBackground(std::move(task)); });
}

void SQLitePlugin::openNow(const VLMInvokedUrlCommand& command) {
    const Value& options = firstArgument(command);
    const auto name = textMember(options, "name");
    const auto path = getDBPath(name, locationMember(options));
    auto fail = [&](const char* text) {
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, text), command);
    };

    // Connections are used from both the main thread and background threads, so a library built
    // without thread safety is refused.
    if (sqlite3_threadsafe() == 0) {
        logf("INTERNAL PLUGIN ERROR: sqlite3_threadsafe() returns false value");
        return fail("INTERNAL PLUGIN ERROR: sqlite3_threadsafe() returns false value");
    }
    if (!path) {
        logf("INTERNAL PLUGIN ERROR (NOT EXPECTED): open with database name missing");
        return fail("INTERNAL PLUGIN ERROR: open with database name missing");
    }
    const std::string dbname(*name);
    auto refuseAlreadyOpen = [&] {
        logf("INTERNAL PLUGIN ERROR: database already open for db name: {} (db file name: {})",
             path->string(), dbname);
        fail("INTERNAL PLUGIN ERROR: database already open");
    };
    // A quick check without the lock; the check is repeated under openLock_ below.
    if (openDBs_.objectForKey(dbname)) return refuseAlreadyOpen();

    const char* failure = nullptr;
    {
        std::lock_guard lock(openLock_);
        // Another open of the same name may have won the race since the check above; a second connection
        // would replace the first in the registry and never be closed.
        if (openDBs_.objectForKey(dbname)) return refuseAlreadyOpen();
        sqlite3* db = nullptr;
        // sqlite3_open creates the file when it does not exist, and it does not read the file yet.
        if (sqlite3_open(path->c_str(), &db) != SQLITE_OK) {
            failure = "Unable to open DB";
        } else {
            // Defensive mode refuses SQL that could corrupt the file on purpose, such as direct
            // writes to the schema.
            sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            // A first read of the schema makes a file that is not a readable database fail here,
            // rather than at the page's first statement.
            if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
                SQLITE_OK)
                failure = "Unable to open DB with key";
        }
        if (failure) {
            sqlite3_close(db); // sqlite3_open hands out a handle even when it fails
        } else {
            // Cannot find the name taken: it was checked free under openLock_, and every insert
            // runs under that lock.
            openDBs_.setObjectIfAbsent(std::make_shared<SQLiteConnection>(db, *path), dbname);
        }
    }
    if (failure) return fail(failure);
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "Database opened"), command);
}

void SQLitePlugin::closeNow(const VLMInvokedUrlCommand& command) {
    // The connection is looked up by the "path" member, which holds the name the database was
    // opened under.
    const auto name = textMember(firstArgument(command), "path");
    if (!name)
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, kPathMissing),
                                command);
    // Taking the entry out is one step, so of two racing closes only one closes the connection.
    auto connection = openDBs_.removeObjectForKey(*name);
    if (!connection) {
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                    ERROR, "INTERNAL PLUGIN ERROR: Specified db was not open"),
                                command);
    }
    (*connection)->close();
    // Sent only after the close has returned, so any statement that was running has finished.
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "DB closed"), command);
}

void SQLitePlugin::deleteNow(const VLMInvokedUrlCommand& command) {
    namespace fs = std::filesystem;
    const Value& options = firstArgument(command);
    // The same name keys both the file and its registry entry, so a delete also closes that name's
    // open connection.
    const auto name = textMember(options, "path");
    if (!name)
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, kPathMissing),
                                command);
    const auto path = getDBPath(name, locationMember(options));
    if (!path) {
        logf("INTERNAL PLUGIN ERROR (NOT EXPECTED): delete with no valid database path found");
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                    ERROR, "INTERNAL PLUGIN ERROR: delete with no valid database path found"),
                                command);
    }
    {
        // Holding openLock_ keeps an open of the same name from creating the file, or registering
        // a connection, between the checks and the removal.
        std::lock_guard lock(openLock_);
        std::error_code error;
        // A directory is never a database: refuse it rather than try to remove it.
        if (!fs::is_regular_file(*path, error)) {
            return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                        ERROR, "The database does not exist on that path"),
                                    command);
        }
        // Close before removing: an open connection would keep writing to the removed file, and a stale
        // journal left behind would be played back into the next database of this name.
        if (auto connection = openDBs_.removeObjectForKey(*name)) (*connection)->close();
        // Removes the database and its journal, WAL and shared-memory files. The error_code
        // overload neither throws nor complains when a side file does not exist.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            fs::remove(fs::path(path->string() + suffix), error);
    }
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "DB deleted"), command);
}

// The answer is an array with one entry per request, in request order. A failed request does not
// stop the ones after it, and the whole batch is always answered OK.
void SQLitePlugin::executeSqlBatchNow(const VLMInvokedUrlCommand& command) {
    const Value& options = firstArgument(command);
    static const Value none;
    const Value* dbargs = options.find("dbargs");
    const Value* executes = options.find("executes");
    // The answer is written as JSON text while the rows are stepped: a value tree for thousands of rows
    // would cost more than running the query.
    std::string answer = "[";
    // A missing or non-array "executes" member gives the answer "[]".
    if (executes && executes->isArray()) {
        std::string message;
        for (const Value& request : executes->asArray()) {
            if (answer.size() > 1) answer += ',';
            const std::size_t start = answer.size();
            answer += R"({"type":"success","result":)";
            const std::size_t messageStart = answer.size();
            if (runStatement(request, dbargs ? *dbargs : none, answer)) {
                answer += '}';
                continue;
            }
            // The error message goes under both keys.
            message.assign(answer, messageStart);
            // Everything after messageStart is the error JSON that runStatement left once it had
            // dropped any rows. Cutting back to start keeps the separating comma. Example:
            // {"type":"error","error":{"code":5,"message":"…"},"result":{"code":5,"message":"…"}}.
            answer.resize(start);
            answer += R"({"type":"error","error":)";
            answer += message;
            answer += R"(,"result":)";
            answer += message;
            answer += '}';
        }
    }
    answer += ']';
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsEncodedJSON(OK, std::move(answer)), command);
}

// Runs one request on the calling thread, waiting for the connection if it is busy, and wraps the
// JSON text in an OK or ERROR result.
VLMPluginResult SQLitePlugin::executeSqlWithDict(const Value& request, const Value& dbargs) {
    std::string message;
    const bool ok = runStatement(request, dbargs, message);
    return VLMPluginResult::resultWithStatusMessageAsEncodedJSON(ok ? OK : ERROR, std::move(message));
}

// The checks run in order: a text "dbname", then an open connection of that name, then a text
// "sql". The first failure appends its quoted message to `out` and returns nullptr.
std::shared_ptr<SQLiteConnection> SQLitePlugin::connectionFor(const Value& request, const Value& dbargs,
                                                              std::string& out) {
    auto refuse = [&out](const char* text) {
        json::appendQuoted(out, text);
        return nullptr;
    };
    const Value* dbname = dbargs.find("dbname");
    if (!dbname || !dbname->isString()) return refuse(kPathMissing);
    // The statement holds its own reference: a close or delete meanwhile cannot free the connection.
    auto connection = openDBs_.objectForKey(dbname->asString());
    if (!connection) return refuse(kNoSuchDatabase);
    const Value* sql = request.find("sql");
    if (!sql || !sql->isString()) return refuse(kSqlMissing);
    return *connection;
}

// Waits for the use lock, so the whole prepare, step and finalize sequence runs alone on this
// connection.
bool SQLitePlugin::runStatement(const Value& request, const Value& dbargs, std::string& out) {
    auto connection = connectionFor(request, dbargs, out);
    if (!connection) return false;
    return connection->use([&](sqlite3* db) { return runOnHandle(db, request, out); });
}

// Requires that connectionFor has already checked that "sql" is text. Rows and the error JSON are
// appended to `out`; a params member that is not an array binds nothing.
bool SQLitePlugin::runOnHandle(sqlite3* db, const Value& request, std::string& out) {
    if (!db) { // closed after the lookup
        json::appendQuoted(out, kNoSuchDatabase);
        return false;
    }
    const Value* sql = request.find("sql");
    const Value* params = request.find("params");
    const Array* arguments = params && params->isArray() ? &params->asArray() : nullptr;
    {
        const std::size_t messageStart = out.size();
        const std::string& text = sql->asString();
        // The use lock is held, so no other statement moves the change counter between this read
        // and the one after stepping.
        const int before = sqlite3_total_changes(db);
        sqlite3_stmt* statement = nullptr;
        auto failure = [&] {
            out.resize(messageStart); // rows already written are dropped
            out += json::toJson(Value(captureSQLiteErrorFromDb(db)));
            sqlite3_finalize(statement);
            return false;
        };

        // The length includes the terminating zero, which spares the engine a scan for it.
        const int length =
            text.size() < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(text.size() + 1) : -1;
        // Only the first statement in the text is compiled, and any text after it is ignored.
        if (sqlite3_prepare_v2(db, text.c_str(), length, &statement, nullptr) != SQLITE_OK) return failure();
        // Only white space or comments: no statement to run, which is an error of the request. The
        // connection has no error of its own to tell, so the answer is its current state (code 0).
        if (!statement) return failure();
        if (arguments) {
            // Parameters are numbered from 1. An argument beyond the statement's parameters fails
            // to bind and answers an error.
            for (std::size_t i = 0; i < arguments->size(); ++i)
                if (bindStatement(statement, (*arguments)[i], static_cast<int>(i + 1)) != SQLITE_OK)
                    return failure();
        }

        out += R"({"rows":[)";
        RowWriter rows;
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            rows.append(statement, out);
        // Any result other than SQLITE_DONE, such as a constraint failure midway, turns the answer
        // into the error, and the rows already written are dropped.
        if (step != SQLITE_DONE) return failure();

        // Example: an UPDATE touching three rows moves the counter from 10 to 13, so rowsAffected
        // is 3.
        const int changes = sqlite3_total_changes(db) - before;
        const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
        sqlite3_finalize(statement);
        out += R"(],"rowsAffected":)";
        appendInteger(out, changes);
        // insertId is the connection's last inserted rowid, sent only when this statement changed
        // rows and that rowid is not 0.
        if (changes > 0 && rowid != 0) {
            out += R"(,"insertId":)";
            appendInteger(out, rowid);
        }
        out += '}';
        return true;
    }
}

// Booleans are bound as the real numbers 1.0 and 0.0, integers as 64-bit values, and text as
// UTF-8.
int SQLitePlugin::bindStatement(sqlite3_stmt* statement, const Value& argument, int index) {
    switch (argument.kind()) {
    case Value::Kind::Null:
        return sqlite3_bind_null(statement, index);
    case Value::Kind::Int:
        return sqlite3_bind_int64(statement, index, argument.asInt());
    case Value::Kind::Double:
        return sqlite3_bind_double(statement, index, argument.asDouble());
    case Value::Kind::Bool:
        return sqlite3_bind_double(statement, index, argument.asBool() ? 1.0 : 0.0);
    case Value::Kind::String:
        return bindText(statement, index, argument.asString());
    default:
        return bindText(statement, index, json::toJson(argument)); // arrays and objects as JSON text
    }
}

// Reads the handle's latest error code and message, so it must run before the statement's finalize
// or any later call changes them.
Dict SQLitePlugin::captureSQLiteErrorFromDb(sqlite3* db) {
    Dict error;
    error.emplace("code", mapSQLiteErrorCode(sqlite3_errcode(db)));
    error.emplace("message", sqlite3_errmsg(db));
    return error;
}

// Example: the extended code 2067 (SQLITE_CONSTRAINT_UNIQUE) masks to 19, which is
// SQLITE_CONSTRAINT, and is answered as 6. Any other primary code gives 0.
int SQLitePlugin::mapSQLiteErrorCode(int code) {
    switch (code & 0xFF) { // the primary code of an extended one
    case SQLITE_ERROR:
        return 5;
    case SQLITE_FULL:
        return 4;
    case SQLITE_CONSTRAINT:
        return 6;
    default:
        return 0;
    }
}

} // namespace tessarin
