/*
 * Drives the SQL plugin from many threads at once and checks that no row is lost and no connection
 * is touched after it is released. sendBatch starts a background batch without waiting, and await
 * collects its answer later by callback id, so several batches can run at once on one database or
 * on several. The Gate class adds an SQL function that blocks its statement until the test
 * releases it, which keeps a connection busy without relying on timing. The last test races
 * inserts and removals on the thread-safe dictionary and checks that a copy keeps its own entries.
 */
#include "platform/AppContainer.h"
#include "plugins/storage/sql/CustomORBXThreadSafeMutableDictionary.h"
#include "tests/plugins/storage/sql/SqlTestFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <thread>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// Status an answer must carry when it succeeded; the tests compare against this value as it is.
constexpr unsigned kOk = 1;
// Error text expected for a statement whose database has no open connection, for example after
// close or delete won the race.
const Value kNoSuchDatabase("INTERNAL PLUGIN ERROR: No such database, you must open it first");

class SQLiteConcurrencyTest : public SqlTestFixture {
protected:
    // Sends backgroundExecuteSqlBatch without waiting and returns the callback id to await later,
    // unlike batch(), which waits for the outcomes.
    std::string sendBatch(const std::string& name, Array statements) {
        return send("backgroundExecuteSqlBatch", Value(Dict{{"dbargs", Value(Dict{{"dbname", name}})},
                                                            {"executes", Value(std::move(statements))}}));
    }
    // Every insert commits on its own: without waiting for the disk the tests stay quick.
    void createTable(const std::string& name) {
        batch(name, {statementWithoutParams("PRAGMA synchronous = OFF"),
                     statementWithoutParams("CREATE TABLE t (id INTEGER PRIMARY KEY, batch, n)")});
    }
    // Builds count inserts tagged with batchNumber and the index 0 to count-1. For example,
    // inserts(2, 3) binds (2,0), (2,1) and (2,2), so rows from different batches stay apart.
    static Array inserts(int batchNumber, int count) {
        Array statements;
        for (int i = 0; i < count; ++i)
            statements.push_back(statement("INSERT INTO t (batch, n) VALUES (?, ?)", {batchNumber, i}));
        return statements;
    }
    // Returns -1 when the count query gave no row or no integer column n, so a broken connection
    // fails the comparison instead of indexing an empty array.
    std::int64_t countRows(const std::string& name) {
        Array got = rows(batch(name, {statementWithoutParams("SELECT count(*) AS n FROM t")}).at(0));
        return got.empty() ? -1 : got[0].find("n")->intOr(-1);
    }
};

// 3 databases times 6 batches of 150 inserts puts 18 batches in flight. Each database must end
// with 6 × 150 = 900 rows and 900 distinct insert ids.
TEST_F(SQLiteConcurrencyTest, ConcurrentBatchesOnOneAndSeveralDatabasesLoseNothing) {
    constexpr int kDatabases = 3, kBatches = 6, kStatements = 150;
    for (int d = 0; d < kDatabases; ++d) {
        std::string name = "many" + std::to_string(d) + ".db";
        ASSERT_EQ(open(name).status, kOk);
        createTable(name);
    }
    std::vector<std::pair<std::string, std::string>> pending; // database, callback id
    for (int b = 0; b < kBatches; ++b)
        for (int d = 0; d < kDatabases; ++d) {
            std::string name = "many" + std::to_string(d) + ".db";
            // All batches are sent round-robin across the databases before any is awaited. Batches
            // on one name therefore overlap with each other and with those on the other names.
            pending.emplace_back(name, sendBatch(name, inserts(b, kStatements)));
        }

    std::map<std::string, std::set<std::int64_t>> insertIds;
    for (const auto& [name, id] : pending) {
        Answer answer = await(id);
        ASSERT_EQ(answer.status, kOk);
        ASSERT_EQ(answer.message.asArray().size(), static_cast<std::size_t>(kStatements));
        for (const Value& outcome : answer.message.asArray()) {
            const Value& result = success(outcome);
            // Each statement reads its own change count and rowid, whatever runs beside it.
            EXPECT_EQ(*result.find("rowsAffected"), Value(1));
            insertIds[name].insert(result.find("insertId")->intOr(0));
        }
    }
    for (int d = 0; d < kDatabases; ++d) {
        std::string name = "many" + std::to_string(d) + ".db";
        EXPECT_EQ(countRows(name), kBatches * kStatements);
        // A set of 900 distinct ids means no two concurrent statements reported the same rowid.
        EXPECT_EQ(insertIds[name].size(), static_cast<std::size_t>(kBatches * kStatements)) << name;
        Array got = rows(batch(name, {statementWithoutParams("SELECT max(id) AS top FROM t")}).at(0));
        // id is the INTEGER PRIMARY KEY, so it is the rowid each insert reported. The highest
        // reported insertId must therefore equal the table's max(id).
        EXPECT_EQ(*insertIds[name].rbegin(), got.at(0).find("top")->intOr(0));
    }
}

// Close and delete take the connection away while batches are running on it: statements that started
// finish on the connection they hold, later ones answer that the database is not open, and nothing
// touches a freed connection.
TEST_F(SQLiteConcurrencyTest, CloseAndDeleteRacingBatches) {
    // Each pass uses its own file, race-close.db or race-delete.db, so the delete pass never sees
    // rows left by the close pass.
    for (const char* action : {"close", "delete"}) {
        SCOPED_TRACE(action);
        const std::string name = std::string("race-") + action + ".db";
        ASSERT_EQ(open(name).status, kOk);
        createTable(name);
        std::vector<std::string> batches;
        for (int b = 0; b < 6; ++b) {
            // A slow statement in the middle keeps each batch busy when the connection is taken away.
            Array statements = inserts(b, 50);
            // The recursive CTE counts to 200000 before returning one row. This gives each batch a
            // slow step between its two halves of 50 inserts.
            statements.push_back(statementWithoutParams(
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
                "SELECT count(*) AS n FROM c"));
            for (Value& insert : inserts(b, 50))
                statements.push_back(std::move(insert));
            batches.push_back(sendBatch(name, std::move(statements)));
        }
        // Gives the background workers time to start on the batches, so the close or delete
        // usually lands in the middle of a batch.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Answer taken = call(action, Value(Dict{{"path", name}}));
        EXPECT_EQ(taken.status, kOk);

        // How many rows land depends on timing. The close pass only requires that the stored count
        // equals the number of rows reported as inserted.
        std::int64_t succeeded = 0, refused = 0; // inserted rows, refused statements
        for (const std::string& id : batches) {
            Answer answer = await(id);
            ASSERT_EQ(answer.status, kOk);
            for (const Value& outcome : answer.message.asArray()) {
                if (*outcome.find("type") == Value("success")) {
                    // Adds each outcome's rowsAffected: 1 for each insert and 0 for the counting
                    // SELECT.
                    succeeded += outcome.find("result")->find("rowsAffected")->intOr(0);
                } else {
                    EXPECT_EQ(*outcome.find("error"), kNoSuchDatabase);
                    ++refused;
                }
            }
        }
        std::printf("%s: %lld rows inserted, %lld statements refused\n", action,
                    static_cast<long long>(succeeded), static_cast<long long>(refused));
        const fs::path file = AppContainer::documents() / name;
        // No file handle may stay on the database after close or delete, even though batches were
        // still running when the connection was taken.
        EXPECT_TRUE(openFilesUnder(file.string()).empty());
        if (std::string(action) == "close") {
            ASSERT_EQ(open(name).status, kOk);
            EXPECT_EQ(countRows(name), succeeded) << "every answered insert is stored";
        } else {
            // Delete must leave neither the database nor any of the journal files SQLite may
            // create.
            for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                EXPECT_FALSE(fs::exists(file.string() + suffix)) << suffix;
        }
    }
}

// Twelve opens of one name are sent before any answer is read, so they race. Exactly one may
// succeed, and the rest must be refused as already open.
TEST_F(SQLiteConcurrencyTest, ConcurrentOpensOfOneNameMakeOneConnection) {
    std::vector<std::string> opens;
    for (int i = 0; i < 12; ++i)
        opens.push_back(send("open", Value(Dict{{"name", "shared.db"}})));
    int opened = 0;
    for (const std::string& id : opens) {
        Answer answer = await(id);
        if (answer.status == kOk)
            ++opened;
        else
            EXPECT_EQ(answer.message, Value("INTERNAL PLUGIN ERROR: database already open"));
    }
    EXPECT_EQ(opened, 1);
    // A single file handle on shared.db shows that the refused opens made no second connection.
    EXPECT_EQ(openFilesUnder((AppContainer::documents() / "shared.db").string()).size(), 1u);
    EXPECT_EQ(call("close", Value(Dict{{"path", "shared.db"}})).status, kOk);
    EXPECT_TRUE(openFilesUnder(root.string()).empty()) << "no connection was left behind";
}

// The SQL function gate() holds the statement that calls it until the test opens the gate: a batch
// that is busy for as long as the test wants, without any timing.
class Gate {
public:
    // A single process-wide gate is needed because gate() is registered with no user data and so
    // cannot reach a particular instance.
    static Gate& shared() {
        static Gate gate;
        return gate;
    }
    // Makes gate() known to every connection opened from now on.
    static void install() {
        // The function-local static makes sqlite3_auto_extension run once per process. SQLite then
        // calls the lambda for each new connection, and the lambda registers gate() with no
        // arguments. The unary plus turns the captureless lambda into a plain function pointer for
        // the cast the API expects.
        static const int installed = sqlite3_auto_extension(
            reinterpret_cast<void (*)()>(+[](sqlite3* db, char**, const sqlite3_api_routines*) {
                return sqlite3_create_function(db, "gate", 0, SQLITE_UTF8, nullptr, &Gate::call, nullptr,
                                               nullptr);
            }));
        ASSERT_EQ(installed, SQLITE_OK);
    }
    // Resets both flags because the shared gate keeps its state between tests. Call it before the
    // gated statement starts.
    void close() {
        std::lock_guard lock(lock_);
        entered_ = open_ = false;
    }
    // Waits up to 60 seconds for a statement to enter gate(); false means none entered in time.
    bool waitUntilEntered() {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_; });
    }
    void open() {
        std::lock_guard lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Opens the gate after `delay` unless it was opened before.
    void openAfter(std::chrono::seconds delay) {
        std::unique_lock lock(lock_);
        // Waits up to delay for open(). On timeout it opens the gate itself. It notifies in both
        // cases so a statement blocked in gate() wakes up.
        if (!changed_.wait_for(lock, delay, [this] { return open_; })) open_ = true;
        changed_.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(lock_);
        return open_;
    }

private:
    // Runs on the connection's thread for each gate() call. It sets entered_ and wakes
    // waitUntilEntered, then waits on the condition variable, which releases the mutex, until
    // open_ is set, and returns 1.
    static void call(sqlite3_context* context, int, sqlite3_value**) {
        Gate& gate = shared();
        std::unique_lock lock(gate.lock_);
        gate.entered_ = true;
        gate.changed_.notify_all();
        gate.changed_.wait(lock, [&] { return gate.open_; });
        sqlite3_result_int(context, 1);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// A batch holds its connection for a whole statement; executeSql on the main thread must not wait for
// it. It runs after the statement instead, its statements in the order they came, and other actions
// answer meanwhile.
TEST_F(SQLiteConcurrencyTest, ExecuteSqlNeverWaitsForABatchOnTheMainThread) {
    Gate::install();
    Gate& gate = Gate::shared();
    gate.close();
    ASSERT_EQ(open("gate.db").status, kOk);
    createTable("gate.db");
    // The batch's only statement blocks inside gate(), so its connection stays busy until
    // gate.open().
    std::string busy = sendBatch("gate.db", {statementWithoutParams("SELECT gate() AS g")});
    ASSERT_TRUE(gate.waitUntilEntered());
    // Should the main thread wait after all, this opens the gate so the test ends (and fails).
    std::thread failSafe([&] { gate.openAfter(std::chrono::seconds(10)); });

    // Sends executeSql without waiting, so the main thread stays free for the echo call below.
    auto execute = [&](int n) {
        return send("executeSql",
                    Value(Dict{{"dbargs", Value(Dict{{"dbname", "gate.db"}})},
                               {"ex", statement("INSERT INTO t (batch, n) VALUES (-1, ?)", {n})}}));
    };
    std::vector<std::string> executed;
    for (int n = 0; n < 3; ++n)
        executed.push_back(execute(n));
    Answer echoed = call("echoStringValue", Value(Dict{{"value", "ping"}}));
    // The fail-safe opens the gate only after 10 seconds. A gate that is still closed here means
    // the echo answered before that, without the main thread waiting for the batch.
    EXPECT_FALSE(gate.isOpen()) << "the main thread waited for the batch's statement";
    EXPECT_EQ(echoed.message, Value("ping"));

    gate.open();
    // open() has already set open_, so the fail-safe's wait returns at once and join does not
    // hang.
    failSafe.join();
    // Once released, the held statement finishes with gate()'s value of 1.
    EXPECT_EQ(rows(await(busy).message.asArray().at(0)), Array{Value(Dict{{"g", 1}})});
    std::set<std::int64_t> insertIds;
    for (const std::string& id : executed) {
        Answer answer = await(id);
        ASSERT_EQ(answer.status, kOk);
        EXPECT_EQ(*answer.message.find("rowsAffected"), Value(1));
        insertIds.insert(answer.message.find("insertId")->intOr(0));
    }
    EXPECT_EQ(insertIds.size(), 3u);
    // Ordered by id, the rows must read 0, 1, 2: the deferred executeSql calls ran in the order
    // they were sent.
    Array order = rows(batch("gate.db", {statementWithoutParams("SELECT n FROM t ORDER BY id")}).at(0));
    EXPECT_EQ(order, (Array{Value(Dict{{"n", 0}}), Value(Dict{{"n", 1}}), Value(Dict{{"n", 2}})}));

    // Once the connection is free again, executeSql answers as before.
    Answer later = await(execute(3));
    EXPECT_EQ(later.status, kOk);
}

// Four threads each run 2000 rounds over 16 keys (i % 16), so every key is contended. An insert
// counts only when setObjectIfAbsent stored it, and a removal only when removeObjectForKey took
// something. Stored must therefore equal removed plus what remains.
TEST(CustomORBXThreadSafeMutableDictionaryTest, RacingInsertsAndRemovalsHandEachEntryToOneCaller) {
    CustomORBXThreadSafeMutableDictionary<std::string, std::shared_ptr<int>> dictionary;
    std::atomic<int> stored{0}, removed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::string key = std::to_string(i % 16);
                if (dictionary.setObjectIfAbsent(std::make_shared<int>(i), key)) ++stored;
                if (dictionary.removeObjectForKey(key)) ++removed;
                (void)dictionary.allKeys();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stored.load(), removed.load() + static_cast<int>(dictionary.count()));

    CustomORBXThreadSafeMutableDictionary<std::string, int> a({1, 2}, {"one", "two"});
    // b starts as a copy of a. Setting key two on b alone must make the two unequal and leave a's
    // value at 2, which shows the copy holds its own entries.
    CustomORBXThreadSafeMutableDictionary<std::string, int> b(a);
    EXPECT_TRUE(a == b);
    b.setObject(3, "two");
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.objectForKey(std::string_view("two")), 2);
}

} // namespace
} // namespace tessarin::testing
