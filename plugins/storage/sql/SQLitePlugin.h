#pragma once
// SQL databases for the page: files in the application container, opened by name in one of three
// locations ("docs", "libs", "nosync"), running batches of parameterised statements and answering every
// row as a dictionary. open, close, delete and batches run on the background pool; echoStringValue and
// executeSql run on the calling (main) thread, executeSql there only when its connection is free (it
// never waits for a batch's statement; it runs after it in the background instead). Statements run
// unchanged, in order: transactions are the page's business.

#include "bridge/VLMPlugin.h"
#include "plugins/storage/sql/CustomORBXThreadSafeMutableDictionary.h"
#include "plugins/storage/sql/SQLiteConnection.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tessarin {

class SQLitePlugin : public VLMPlugin {
public:
    explicit SQLitePlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~SQLitePlugin() override;

    // Builds the location table from the application container and marks the "nosync" directory as
    // excluded from backup.
    void pluginInitialize() override;

    // Actions.
    void echoStringValue(const VLMInvokedUrlCommand& command);
    void open(const VLMInvokedUrlCommand& command);
    void close(const VLMInvokedUrlCommand& command);
    // The action "delete" (a reserved word in C++).
    void deleteDatabase(const VLMInvokedUrlCommand& command);
    void backgroundExecuteSqlBatch(const VLMInvokedUrlCommand& command);
    void executeSql(const VLMInvokedUrlCommand& command);

    // The file of database `name` in `location`, or nothing when the name is absent or not a plain file
    // name, or the location is unknown. A name never leads outside its location directory.
    std::optional<std::filesystem::path> getDBPath(std::optional<std::string_view> name,
                                                   std::string_view location) const;
    // Runs one statement request against the database named in `dbargs`.
    VLMPluginResult executeSqlWithDict(const Value& request, const Value& dbargs);
    // Binds one decoded parameter value at a 1-based index; returns the engine's result code.
    static int bindStatement(sqlite3_stmt* statement, const Value& argument, int index);
    // {"code": mapped primary result code, "message": the connection's error text}.
    static Dict captureSQLiteErrorFromDb(sqlite3* db);
    // SQLite result code → the SQLError code the page knows (0 unknown, 4 quota, 5 syntax, 6 constraint).
    static int mapSQLiteErrorCode(int code);

    // The extended attribute that marks the "nosync" directory as excluded from backup: the common
    // user.xdg.robots.backup attribute with the value "false", which backup tools can honour.
    static constexpr const char* kExcludeFromBackupAttribute = "user.xdg.robots.backup";

private:
    void openNow(const VLMInvokedUrlCommand& command);
    void closeNow(const VLMInvokedUrlCommand& command);
    void deleteNow(const VLMInvokedUrlCommand& command);
    void executeSqlBatchNow(const VLMInvokedUrlCommand& command);
    // Runs one statement request and appends its message as JSON to `out`: the success dictionary
    // (returning true) or the error (returning false).
    bool runStatement(const Value& request, const Value& dbargs, std::string& out);
    // The open connection a statement request names (it has "sql"), or nothing with the refusal
    // appended to `out`.
    std::shared_ptr<SQLiteConnection> connectionFor(const Value& request, const Value& dbargs,
                                                    std::string& out);
    // Runs a checked statement request on the handle (nullptr: closed since the lookup), holding the
    // connection's use lock; appends the message as runStatement does.
    static bool runOnHandle(sqlite3* db, const Value& request, std::string& out);
    void inBackground(void (SQLitePlugin::*work)(const VLMInvokedUrlCommand&),
                      const VLMInvokedUrlCommand& command);

    // Database name → open connection. A statement takes its own reference, so closing or deleting a
    // database never frees a connection that a statement is still using.
    CustomORBXThreadSafeMutableDictionary<std::string, std::shared_ptr<SQLiteConnection>> openDBs_;
    // Location key → directory; filled in pluginInitialize, read only afterwards.
    std::map<std::string, std::filesystem::path, std::less<>> appDBPaths_;
    // Serialises opening (check, open, register) and deleting (close, remove files) of database files.
    std::mutex openLock_;
};

} // namespace tessarin
