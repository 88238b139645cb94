/*
 * Tests the SQL plugin one request at a time through the fixture's open, call and batch helpers,
 * each of which waits for its answer. The tests cover which folder each location uses and which
 * names are refused, refusals to open and close, how each parameter kind is bound and each column
 * type answered, and the rowsAffected and insertId of outcomes. They also cover per-statement
 * errors that let the batch go on, text and blob conversion, executeSql, and what close, delete
 * and destroying the plugin leave on disk. Each test uses its own file names so files left by one
 * case cannot satisfy another.
 */
#include "plugins/storage/sql/SQLitePlugin.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/WorkerPool.h"
#include "tests/plugins/storage/sql/SqlTestFixture.h"
#include "values/Json.h"

#include <fstream>
#include <sys/xattr.h>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// Status values the answers are compared against, one for success and one for failure.
constexpr unsigned kOk = 1;
constexpr unsigned kError = 9;

// Builds the dbargs dictionary that names the database for executeSql and
// backgroundExecuteSqlBatch.
Value dbargs(const std::string& name) {
    return Value(Dict{{"dbname", name}});
}

class SQLitePluginTest : public SqlTestFixture {};

TEST_F(SQLitePluginTest, OpensEachLocationInItsContainerFolder) {
    struct Case {
        const char* location; // nullptr: absent
        fs::path folder;
    };
    // An absent location opens in Documents, the same as docs; libs and nosync map to the library
    // folder and the local-database folder.
    const Case cases[] = {
        {nullptr, AppContainer::documents()},
        {"docs", AppContainer::documents()},
        {"libs", AppContainer::library()},
        {"nosync", AppContainer::localDatabase()},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a new name, located0.db to located3.db, so a file found there can only
        // come from that open.
        std::string name = "located" + std::to_string(n++) + ".db";
        Answer answer = c.location ? open(name, c.location) : open(name);
        EXPECT_EQ(answer.status, kOk) << name;
        EXPECT_EQ(answer.message, Value("Database opened"));
        EXPECT_TRUE(fs::is_regular_file(c.folder / name)) << (c.folder / name);
    }

    char mark[16] = {};
    // The local-database folder must carry the plugin's backup attribute with the value false.
    // getxattr returns -1 when the attribute is missing, so a non-positive size becomes an empty
    // string and the check fails instead of building a string of negative length.
    ssize_t size = getxattr(AppContainer::localDatabase().c_str(), SQLitePlugin::kExcludeFromBackupAttribute,
                            mark, sizeof mark);
    EXPECT_EQ(std::string(mark, size > 0 ? static_cast<std::size_t>(size) : 0), "false");

    // An unknown location is refused with the same text as a missing name.
    Answer unknown = open("elsewhere.db", "cloud");
    EXPECT_EQ(unknown.status, kError);
    EXPECT_EQ(unknown.message, Value("INTERNAL PLUGIN ERROR: open with database name missing"));
}

TEST_F(SQLitePluginTest, NamesThatAreNotPlainFileNamesStayInsideTheirLocation) {
    // A file outside the location folders that an escaping name could overwrite; its content is
    // checked at the end.
    std::ofstream(root / "victim") << "keep me";
    fs::create_directories(root / "Documents" / "sub");
    // The names are: empty, dot names, parent steps, a subfolder, an absolute path and a name with
    // an embedded NUL. The NUL case passes its length of 8 so the string is not cut at the NUL.
    const std::string names[] = {"",
                                 ".",
                                 "..",
                                 "../victim",
                                 "../escaped.db",
                                 "sub/inner.db",
                                 "/tmp/abs.db",
                                 std::string("nul\0byte", 8)};
    for (const std::string& name : names) {
        Answer opened = open(name, "docs");
        // json::toJson prints the name escaped, so empty names and names containing a NUL stay
        // readable in the failure message.
        EXPECT_EQ(opened.status, kError) << json::toJson(Value(name));
        EXPECT_EQ(opened.message, Value("INTERNAL PLUGIN ERROR: open with database name missing"));
        // Delete must refuse the same names, so it cannot remove anything outside the location
        // either.
        Answer deleted = call("delete", Value(Dict{{"path", name}, {"dblocation", "docs"}}));
        EXPECT_EQ(deleted.message, Value("INTERNAL PLUGIN ERROR: delete with no valid database path found"));
    }
    // A call with no name field gets the same refusal as a bad name.
    Answer missingName = call("open", Value(Dict{{"dblocation", "docs"}}));
    EXPECT_EQ(missingName.message, Value("INTERNAL PLUGIN ERROR: open with database name missing"));

    std::string kept;
    std::getline(std::ifstream(root / "victim"), kept);
    EXPECT_EQ(kept, "keep me");
    // None of the names may create a file: not above Documents, not in its subfolder, not under
    // /tmp, and not at the part before the NUL.
    EXPECT_FALSE(fs::exists(root / "escaped.db"));
    EXPECT_FALSE(fs::exists(root / "Documents" / "sub" / "inner.db"));
    EXPECT_FALSE(fs::exists("/tmp/abs.db"));
    EXPECT_FALSE(fs::exists(root / "Documents" / "nul"));
}

TEST_F(SQLitePluginTest, OpenCloseAndTheirRefusals) {
    LogCapture log;
    ASSERT_EQ(open("twice.db").status, kOk);
    // The second open is refused even though libs resolves to another folder. The log line names
    // that library path along with the file name, while the answer carries only the short text.
    Answer again = open("twice.db", "libs");
    EXPECT_EQ(again.status, kError);
    EXPECT_EQ(again.message, Value("INTERNAL PLUGIN ERROR: database already open"));
    EXPECT_TRUE(
        log.contains(fmt::format("INTERNAL PLUGIN ERROR: database already open for db name: {} (db file "
                                 "name: twice.db)",
                                 (AppContainer::library() / "twice.db").string())));

    Answer closed = call("close", Value(Dict{{"path", "twice.db"}}));
    EXPECT_EQ(closed.status, kOk);
    EXPECT_EQ(closed.message, Value("DB closed"));
    // A second close of the same name is refused because the first close already removed it.
    EXPECT_EQ(call("close", Value(Dict{{"path", "twice.db"}})).message,
              Value("INTERNAL PLUGIN ERROR: Specified db was not open"));
    // Close and delete both require a path field.
    EXPECT_EQ(call("close", Value(Dict{})).message,
              Value("INTERNAL PLUGIN ERROR: You must specify database path"));
    EXPECT_EQ(call("delete", Value(Dict{})).message,
              Value("INTERNAL PLUGIN ERROR: You must specify database path"));

    // A file that is not a database opens but fails the check query and stays unregistered.
    std::ofstream(AppContainer::documents() / "garbage.db") << std::string(4096, 'x');
    // 4096 bytes of 'x' are not a database file, so the open answers an error.
    Answer garbage = open("garbage.db");
    EXPECT_EQ(garbage.status, kError);
    EXPECT_EQ(garbage.message, Value("Unable to open DB with key"));
    // The failed open left no connection under that name, so a batch on it is refused.
    Array outcomes = batch("garbage.db", {statement("SELECT 1")});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(*outcomes[0].find("error"),
              Value("INTERNAL PLUGIN ERROR: No such database, you must open it first"));

    // A location folder taken by a directory of that name cannot be opened as a file.
    fs::create_directories(AppContainer::documents() / "folder.db");
    // A directory named folder.db sits where the file would go, so the open fails.
    EXPECT_EQ(open("folder.db").message, Value("Unable to open DB"));
}

TEST_F(SQLitePluginTest, BindsEveryParameterKindAndAnswersEveryColumnType) {
    ASSERT_EQ(open("kinds.db").status, kOk);
    // Nine placeholders, one per kind: integer, real, the two booleans, text, null, 2^53 + 1 (an
    // integer a double cannot hold exactly), an array and a dictionary.
    Array outcomes = batch(
        "kinds.db",
        {statementWithoutParams("CREATE TABLE t (v)"),
         statement("INSERT INTO t VALUES (?),(?),(?),(?),(?),(?),(?),(?),(?)",
                   {Value(1), Value(1.5), Value(true), Value(false), Value("x"), Value(),
                    Value(std::int64_t{9007199254740993}), Value(Array{1, "a"}), Value(Dict{{"k", 2}})}),
         statementWithoutParams("SELECT typeof(v) AS type, v FROM t ORDER BY rowid")});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(*success(outcomes[1]).find("rowsAffected"), Value(9));
    Array got = rows(outcomes[2]);
    ASSERT_EQ(got.size(), 9u);
    // Booleans come back as real 1.0 and 0.0. The 64-bit integer stays an integer, and the array
    // and dictionary are stored as their JSON text.
    const std::pair<const char*, Value> expected[] = {
        {"integer", Value(1)},
        {"real", Value(1.5)},
        {"real", Value(1.0)},
        {"real", Value(0.0)},
        {"text", Value("x")},
        {"null", Value()},
        {"integer", Value(std::int64_t{9007199254740993})},
        {"text", Value(R"([1,"a"])")},
        {"text", Value(R"({"k":2})")},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(*got[i].find("type"), Value(expected[i].first)) << i;
        const Value& v = *got[i].find("v");
        // Numbers are compared by value through numberOr, so it does not matter how each side
        // holds the number. Other values are compared whole.
        if (v.isNumber() && expected[i].second.isNumber())
            EXPECT_EQ(v.numberOr(-1), expected[i].second.numberOr(-2)) << i;
        else
            EXPECT_EQ(v, expected[i].second) << i;
    }
}

TEST_F(SQLitePluginTest, RowsAffectedAndInsertId) {
    ASSERT_EQ(open("counts.db").status, kOk);
    Array outcomes =
        batch("counts.db", {
                               statementWithoutParams("CREATE TABLE t (a INTEGER PRIMARY KEY, b)"),
                               statement("INSERT INTO t (a, b) VALUES (41, ?)", {"first"}),
                               statement("INSERT INTO t (b) VALUES (?)", {"second"}),
                               statement("INSERT INTO t (b) VALUES (?)", {"third"}),
                               statementWithoutParams("SELECT b FROM t ORDER BY a"),
                               statementWithoutParams("UPDATE t SET b = 'x'"),
                           });
    ASSERT_EQ(outcomes.size(), 6u);
    // CREATE answers an empty rows array, rowsAffected 0 and no insertId.
    EXPECT_EQ(success(outcomes[0]), Value(Dict{{"rows", Array{}}, {"rowsAffected", 0}}));
    EXPECT_EQ(success(outcomes[1]), Value(Dict{{"rows", Array{}}, {"rowsAffected", 1}, {"insertId", 41}}));
    // Without an explicit key, the next rowid after 41 is 42, and the third insert gets 43.
    EXPECT_EQ(*success(outcomes[2]).find("insertId"), Value(42));
    Value select = success(outcomes[4]);
    EXPECT_EQ(*select.find("rowsAffected"), Value(0));
    // A SELECT changes nothing and has no insertId key at all.
    EXPECT_EQ(select.find("insertId"), nullptr);
    EXPECT_EQ(select.find("rows")->asArray().size(), 3u);
    // The UPDATE changes all three rows and still reports insertId 43, the last rowid inserted
    // earlier on the connection.
    EXPECT_EQ(success(outcomes[5]), Value(Dict{{"rows", Array{}}, {"rowsAffected", 3}, {"insertId", 43}}));
}

TEST_F(SQLitePluginTest, FailingStatementsBecomeErrorOutcomesAndTheBatchGoesOn) {
    ASSERT_EQ(open("errors.db").status, kOk);
    // The statements at indexes 2 to 5 fail in different ways, and index 5 has params but no sql.
    // The remaining statements must still run, and the count at index 6 must show that only the
    // first insert of value 1 was stored.
    Array outcomes = batch("errors.db", {
                                            statementWithoutParams("CREATE TABLE t (a UNIQUE)"),
                                            statementWithoutParams("INSERT INTO t VALUES (1)"),
                                            statementWithoutParams("SELEC oops"),
                                            statementWithoutParams("INSERT INTO t VALUES (1)"),
                                            statement("SELECT ?", {1, 2}),
                                            Value(Dict{{"params", Array{}}}),
                                            statementWithoutParams("SELECT count(*) AS n FROM t"),
                                            // Nothing to run: the engine prepares no statement, and
                                            // stepping none fails with the connection's state.
                                            statementWithoutParams(""),
                                            statementWithoutParams("  -- only a comment\n"),
                                            statement("/* nothing */", {1}),
                                        });
    ASSERT_EQ(outcomes.size(), 10u);
    struct Expected {
        std::size_t index;
        int code;
        const char* message;
    };
    // Each failing statement answers its code and engine message under both error and result. The
    // extra bound parameter and the three empty statements answer code 0.
    const Expected errors[] = {
        {2, 5, "near \"SELEC\": syntax error"},
        {3, 6, "UNIQUE constraint failed: t.a"},
        {4, 0, "column index out of range"},
        {7, 0, "not an error"},
        {8, 0, "not an error"},
        {9, 0, "not an error"},
    };
    for (const Expected& e : errors) {
        const Value& outcome = outcomes[e.index];
        EXPECT_EQ(*outcome.find("type"), Value("error")) << e.index;
        Value error(Dict{{"code", e.code}, {"message", e.message}});
        EXPECT_EQ(*outcome.find("error"), error) << e.index;
        EXPECT_EQ(*outcome.find("result"), error) << e.index;
    }
    // The entry with params but no sql is refused by the plugin itself with a plain string, not a
    // code dictionary.
    EXPECT_EQ(*outcomes[5].find("error"),
              Value("INTERNAL PLUGIN ERROR: You must specify a sql query to execute"));
    // The count is one row: the duplicate insert at index 3 failed the UNIQUE constraint, and the
    // batch went on.
    EXPECT_EQ(rows(outcomes[6]), Array{Value(Dict{{"n", 1}})});

    // Without a dbname the call itself succeeds, and the refusal appears as the outcome of its
    // statement.
    Answer noDbname =
        call("backgroundExecuteSqlBatch",
             Value(Dict{{"dbargs", Value(Dict{})}, {"executes", Array{statement("SELECT 1")}}}));
    EXPECT_EQ(noDbname.status, kOk);
    EXPECT_EQ(*noDbname.message.asArray().at(0).find("error"),
              Value("INTERNAL PLUGIN ERROR: You must specify database path"));
    // A batch with no executes answers an empty array.
    EXPECT_EQ(call("backgroundExecuteSqlBatch", Value(Dict{{"dbargs", dbargs("errors.db")}})).message,
              Value(Array{}));
}

TEST_F(SQLitePluginTest, DiskFullAnswersQuotaCode) {
    ASSERT_EQ(open("full.db").status, kOk);
    // max_page_count 3 caps the file at three pages, so the 64 KiB text cannot be stored and the
    // insert fails with the disk-full message.
    Array outcomes = batch("full.db", {statementWithoutParams("CREATE TABLE t (v)"),
                                       statementWithoutParams("PRAGMA max_page_count = 3"),
                                       statement("INSERT INTO t VALUES (?)", {std::string(64 * 1024, 'f')})});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(*outcomes[2].find("error"), Value(Dict{{"code", 4}, {"message", "database or disk is full"}}));
}

TEST_F(SQLitePluginTest, TextBlobsInvalidUtf8AndDuplicateColumns) {
    ASSERT_EQ(open("text.db").status, kOk);
    // About 4 MiB of repeated multi-byte letters, an emoji, quotes, a backslash and control
    // characters, to test escaping and length at scale.
    const std::string hugeText = [] {
        std::string text;
        while (text.size() < 4 * 1024 * 1024)
            text += "Grüße, 世界! \"quoted\" \\ \n\t 😀 ";
        return text;
    }();
    Array outcomes =
        batch("text.db",
              {statementWithoutParams("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"),
               statement("INSERT INTO t (id, v) VALUES (1, ?)", {hugeText}),
               statement("INSERT INTO t (id, v) VALUES (2, CAST(? AS BLOB))", {hugeText}),
               statementWithoutParams("INSERT INTO t (id, v) VALUES (3, x'ff')"),
               statementWithoutParams("INSERT INTO t (id, v) VALUES (4, CAST(x'c0af' AS TEXT))"),
               statementWithoutParams("INSERT INTO t (id, v) VALUES (5, zeroblob(1024 * 1024))"),
               statementWithoutParams("INSERT INTO t (id, v) VALUES (6, x'')"),
               statementWithoutParams("INSERT INTO t (id, v) VALUES (7, CAST(x'61006200' AS TEXT))"),
               statementWithoutParams("SELECT id, v FROM t ORDER BY id"),
               statementWithoutParams("SELECT 1 AS a, 2 AS a"),
               statementWithoutParams("SELECT length(v) AS n FROM t WHERE id = 3"),
               statementWithoutParams(R"(SELECT 'x' AS a, x'ff' AS a, 1e999 AS inf, 7 AS "quo""te\ ß")")});
    ASSERT_EQ(outcomes.size(), 12u);
    // The seven rows come back ordered by id, 1 to 7.
    Array got = rows(outcomes[8]);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(*got[0].find("v"), Value(hugeText));
    // The value stored as a blob of the same bytes comes back as the same text.
    EXPECT_EQ(*got[1].find("v"), Value(hugeText));
    // Bytes that are not UTF-8 leave the column out; the row and its other columns stay.
    EXPECT_EQ(got[2], Value(Dict{{"id", 3}}));
    // Text cast from invalid bytes is dropped in the same way as the blob x'ff'.
    EXPECT_EQ(got[3], Value(Dict{{"id", 4}}));
    // A 1 MiB zeroblob comes back as that many NUL characters, and the empty blob as an empty
    // string.
    EXPECT_EQ(*got[4].find("v"), Value(std::string(1024 * 1024, '\0')));
    EXPECT_EQ(*got[5].find("v"), Value(""));
    // Text with embedded NULs keeps all four bytes.
    EXPECT_EQ(*got[6].find("v"), Value(std::string("a\0b\0", 4)));
    // With two columns named a, the later value 2 wins.
    EXPECT_EQ(rows(outcomes[9]), Array{Value(Dict{{"a", 2}})});
    // The stored bytes were not touched.
    EXPECT_EQ(rows(outcomes[10]), Array{Value(Dict{{"n", 1}})});
    // A later column of the same name without a value leaves the earlier one; JSON has no infinity.
    EXPECT_EQ(rows(outcomes[11]), Array{Value(Dict{{"a", "x"}, {"inf", Value()}, {R"(quo"te\ ß)", 7}})});
}

TEST_F(SQLitePluginTest, ExecuteSqlAnswersOneStatementOnTheCallingThread) {
    ASSERT_EQ(open("main.db").status, kOk);
    // executeSql takes one statement under ex and answers its result directly, not as an array of
    // outcomes.
    auto execute = [&](Value ex) {
        return call("executeSql", Value(Dict{{"dbargs", dbargs("main.db")}, {"ex", std::move(ex)}}));
    };
    EXPECT_EQ(execute(statementWithoutParams("CREATE TABLE t (a)")).status, kOk);
    Answer inserted = execute(statement("INSERT INTO t VALUES (?)", {"v"}));
    EXPECT_EQ(inserted.status, kOk);
    EXPECT_EQ(inserted.message, Value(Dict{{"rows", Array{}}, {"rowsAffected", 1}, {"insertId", 1}}));
    Answer broken = execute(statementWithoutParams("SELECT * FROM missing"));
    // A failing statement makes the whole answer an error whose message is the code dictionary,
    // unlike a batch outcome.
    EXPECT_EQ(broken.status, kError);
    EXPECT_EQ(broken.message, Value(Dict{{"code", 5}, {"message", "no such table: missing"}}));
    Answer unknown =
        call("executeSql", Value(Dict{{"dbargs", dbargs("nope.db")}, {"ex", statement("SELECT 1")}}));
    EXPECT_EQ(unknown.status, kError);
    EXPECT_EQ(unknown.message, Value("INTERNAL PLUGIN ERROR: No such database, you must open it first"));

    // The echo shows the plugin keeps answering other actions after these failures.
    Answer echoed = call("echoStringValue", Value(Dict{{"value", "ping"}}));
    EXPECT_EQ(echoed.status, kOk);
    EXPECT_EQ(echoed.message, Value("ping"));
}

TEST_F(SQLitePluginTest, DataSurvivesCloseAndReopen) {
    // nosync uses the local-database folder, and the data must be found there again after close.
    ASSERT_EQ(open("keep.db", "nosync").status, kOk);
    batch("keep.db",
          {statementWithoutParams("CREATE TABLE t (a)"), statement("INSERT INTO t VALUES (?)", {"kept"})});
    ASSERT_EQ(call("close", Value(Dict{{"path", "keep.db"}})).status, kOk);
    // Close must release the file handle, not just forget the name.
    EXPECT_TRUE(openFilesUnder(root.string()).empty());
    ASSERT_EQ(open("keep.db", "nosync").status, kOk);
    EXPECT_EQ(rows(batch("keep.db", {statementWithoutParams("SELECT a FROM t")}).at(0)),
              Array{Value(Dict{{"a", "kept"}})});
}

TEST_F(SQLitePluginTest, DeleteClosesTheDatabaseAndRemovesItsJournals) {
    const fs::path file = AppContainer::documents() / "gone.db";
    ASSERT_EQ(open("gone.db").status, kOk);
    // BEGIN without COMMIT leaves the insert inside an open transaction, so the rollback journal
    // exists when delete runs.
    batch("gone.db", {statementWithoutParams("CREATE TABLE t (a)"), statementWithoutParams("BEGIN"),
                      statementWithoutParams("INSERT INTO t VALUES (1)")});
    ASSERT_TRUE(fs::exists(file.string() + "-journal")); // the open transaction's journal
    // Leftovers of an earlier crash in the other journal modes.
    std::ofstream(file.string() + "-wal") << "stale";
    std::ofstream(file.string() + "-shm") << "stale";

    // Delete closes the live connection and removes the file and each journal, the stale ones
    // included.
    Answer deleted = call("delete", Value(Dict{{"path", "gone.db"}}));
    EXPECT_EQ(deleted.status, kOk);
    EXPECT_EQ(deleted.message, Value("DB deleted"));
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(file.string() + suffix)) << suffix;
    EXPECT_TRUE(openFilesUnder(root.string()).empty()) << "the connection was closed";
    EXPECT_EQ(*batch("gone.db", {statement("SELECT 1")}).at(0).find("error"),
              Value("INTERNAL PLUGIN ERROR: No such database, you must open it first"));

    // A new database of the same name starts empty.
    ASSERT_EQ(open("gone.db").status, kOk);
    // An empty sqlite_master shows that the earlier table and the uncommitted row are gone.
    EXPECT_EQ(
        rows(batch("gone.db", {statementWithoutParams("SELECT count(*) AS n FROM sqlite_master")}).at(0)),
        Array{Value(Dict{{"n", 0}})});

    // A name that was never created answers a plain not-found text.
    EXPECT_EQ(call("delete", Value(Dict{{"path", "never.db"}})).message,
              Value("The database does not exist on that path"));
    EXPECT_EQ(call("delete", Value(Dict{{"path", "gone.db"}, {"dblocation", "cloud"}})).message,
              Value("INTERNAL PLUGIN ERROR: delete with no valid database path found"));
    // A folder of the container is never taken for a database.
    EXPECT_EQ(call("delete", Value(Dict{{"path", "Preferences"}, {"dblocation", "libs"}})).message,
              Value("The database does not exist on that path"));
    // Preferences is a folder in the library location; delete answered not found and must have
    // left the folder in place.
    EXPECT_TRUE(fs::is_directory(AppContainer::preferences()));
}

TEST_F(SQLitePluginTest, DestroyingThePluginClosesItsConnections) {
    ASSERT_EQ(open("a.db").status, kOk);
    ASSERT_EQ(open("b.db", "libs").status, kOk);
    // One open file per database before the plugin goes away.
    EXPECT_EQ(openFilesUnder(root.string()).size(), 2u);
    // Disposes every plugin, drops the host, then waits for queued background work, so no late
    // worker can hold a file when the check runs.
    host->registry.disposeAll();
    host.reset();
    WorkerPool::shared().waitIdle();
    EXPECT_TRUE(openFilesUnder(root.string()).empty());
}

} // namespace
} // namespace tessarin::testing
