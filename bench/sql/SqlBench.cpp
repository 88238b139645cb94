// The SQL plugin's whole path (command text decoded, statements run on the background pool, rows turned
// into the answer's callback script) against the bare SQLite C interface running the same statements the
// same way: each one prepared, bound, stepped and finalized. Both work on real files in a temporary
// application container with the engine's default settings.

#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "plugins/storage/sql/SQLitePlugin.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using namespace tessarin;
using tessarin::testing::TestHost;

// The row count that both insert paths write and that both select paths must read back; the
// items-processed counters are iterations times this.
constexpr int kRows = 10000;
// IF NOT EXISTS, together with the DELETE that follows in both set-ups, lets a database file left
// by an earlier rig reopen as an empty table.
const char* const kCreate = "CREATE TABLE IF NOT EXISTS t (a INTEGER, b TEXT, c REAL, d TEXT, e INTEGER)";
const char* const kInsert = "INSERT INTO t (a, b, c, d, e) VALUES (?, ?, ?, ?, ?)";
const char* const kSelect = "SELECT a, b, c, d, e FROM t";

// One row's five values, in the order of kInsert's placeholders a to e.
struct RowValues {
    std::int64_t a;
    std::string b;
    double c;
    std::string d;
    std::int64_t e;
};

// Built once and shared, so the bare and plugin paths insert identical data. For example, i = 4
// gives 4, "name number 4", 1.0, a description ending in 28, and 4.
const std::vector<RowValues>& rowValues() {
    static const std::vector<RowValues> values = [] {
        std::vector<RowValues> rows;
        for (int i = 0; i < kRows; ++i)
            rows.push_back({i, "name number " + std::to_string(i), i * 0.25,
                            "a somewhat longer description " + std::to_string(i * 7), i % 97});
        return rows;
    }();
    return values;
}

// Made once per process and set as the application container root before any database opens.
// openRaw and the plugin both resolve their files from it, and main removes it at exit. A failed
// mkdtemp aborts.
std::filesystem::path containerRoot() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sql-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        AppContainer::setRoot(pattern);
        return std::filesystem::path(pattern);
    }();
    return root;
}

// The plugin inside a host whose engine records the callback scripts.
class PluginRig {
public:
    // The container root is ensured first. Opening the database and then creating and clearing the
    // table through the plugin means each benchmark starts from an empty table.
    explicit PluginRig(const std::string& dbname)
        : dbname_(dbname) {
        containerRoot();
        host_ = TestHost::make();
        host_->addPlugin<SQLitePlugin>("SQLitePlugin", "SQLitePlugin");
        run(entry("open", Value(Dict{{"name", dbname}})));
        run(batchEntry({Value(Dict{{"sql", kCreate}}), Value(Dict{{"sql", "DELETE FROM t"}})}));
    }
    ~PluginRig() {
        run(entry("close", Value(Dict{{"path", dbname_}})));
        host_->registry.disposeAll();
    }

    // Wraps the statements in one backgroundExecuteSqlBatch command that names this rig's
    // database.
    std::string batchEntry(Array statements) const {
        return entry("backgroundExecuteSqlBatch", Value(Dict{{"dbargs", Value(Dict{{"dbname", dbname_}})},
                                                             {"executes", Value(std::move(statements))}}));
    }
    // Sends one command entry and waits for its callback script; returns the script's length.
    std::size_t run(const std::string& entryText) {
        // The recorded scripts are cleared first, so the wait ends only on this command's answer.
        // A failed send or a wait that gives up aborts the run.
        host_->engine->scripts.clear();
        if (!host_->send(entryText)) std::abort();
        if (!runloop::runUntil([&] { return !host_->engine->scripts.empty(); }, 120)) std::abort();
        return host_->engine->scripts.front().size();
    }
    // Relies on the registry entry made in the constructor; at() throws if that entry is gone.
    std::shared_ptr<SQLitePlugin> plugin() const {
        return std::static_pointer_cast<SQLitePlugin>(host_->registry.pluginObjects.at("SQLitePlugin"));
    }
    Value dbargs() const { return Value(Dict{{"dbname", dbname_}}); }

private:
    // Command entry text: callback id, service, action, and an argument array holding the options.
    static std::string entry(const char* action, Value options) {
        return json::toJson(
            Value(Array{Value("bench"), Value("SQLitePlugin"), Value(action), Value(Array{options})}));
    }

    std::string dbname_;
    std::shared_ptr<TestHost> host_;
};

// The same database set-up for the bare interface.
sqlite3* openRaw(const std::string& dbname) {
    sqlite3* db = nullptr;
    // The same documents folder the plugin uses. Only a failed open aborts; errors from the set-up
    // statements after it are ignored.
    if (sqlite3_open((AppContainer::documents() / dbname).c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
    return db;
}

// Steps until the statement stops returning rows and discards those rows and any error. It serves
// BEGIN, COMMIT and DELETE.
void runRaw(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
}

// All rows go in one transaction, and each row's statement is prepared and finalized anew rather
// than reused. SQLITE_TRANSIENT makes SQLite copy the bound text. The change count and last row id
// are read inside the timed work.
void insertRaw(sqlite3* db) {
    runRaw(db, "BEGIN");
    for (const RowValues& row : rowValues()) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, row.a);
        sqlite3_bind_text(statement, 2, row.b.data(), static_cast<int>(row.b.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(statement, 3, row.c);
        sqlite3_bind_text(statement, 4, row.d.data(), static_cast<int>(row.d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 5, row.e);
        if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
        benchmark::DoNotOptimize(sqlite3_total_changes(db));
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
        sqlite3_finalize(statement);
    }
    runRaw(db, "COMMIT");
}

// BEGIN, 10000 inserts and COMMIT make 10002 statements in one batch entry. It is built before
// timing starts.
std::string insertBatchEntry(const PluginRig& rig) {
    Array statements;
    statements.push_back(Value(Dict{{"sql", "BEGIN"}}));
    for (const RowValues& row : rowValues())
        statements.push_back(
            Value(Dict{{"sql", kInsert}, {"params", Array{row.a, row.b, row.c, row.d, row.e}}}));
    statements.push_back(Value(Dict{{"sql", "COMMIT"}}));
    return rig.batchEntry(std::move(statements));
}

// Clearing the table is paused out of timing, so every timed iteration inserts into an empty
// table.
void BM_Insert10000_Raw(benchmark::State& state) {
    containerRoot();
    sqlite3* db = openRaw("raw-insert.db");
    for (auto _ : state) {
        insertRaw(db);
        state.PauseTiming();
        runRaw(db, "DELETE FROM t");
        state.ResumeTiming();
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Both entry texts are made before the loop, so building their JSON is not timed.
void BM_Insert10000_Plugin(benchmark::State& state) {
    PluginRig rig("plugin-insert.db");
    const std::string entry = insertBatchEntry(rig);
    const std::string clear = rig.batchEntry({Value(Dict{{"sql", "DELETE FROM t"}})});
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.run(entry));
        state.PauseTiming();
        rig.run(clear);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Each column's name is read, then its value by its type, so the work of reading every value stays
// in the timing. The row count is checked after each pass.
void BM_Select10000x5_Raw(benchmark::State& state) {
    containerRoot();
    sqlite3* db = openRaw("raw-select.db");
    insertRaw(db);
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
        std::size_t rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(statement);
            for (int i = 0; i < columns; ++i) {
                benchmark::DoNotOptimize(sqlite3_column_name(statement, i));
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    benchmark::DoNotOptimize(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_FLOAT:
                    benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
                    break;
                case SQLITE_NULL:
                    break;
                // TEXT and BLOB columns both land here and are read as text plus a byte count.
                default:
                    benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                    benchmark::DoNotOptimize(sqlite3_column_bytes(statement, i));
                }
            }
            ++rows;
        }
        sqlite3_finalize(statement);
        if (rows != kRows) std::abort();
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Select10000x5_Plugin(benchmark::State& state) {
    PluginRig rig("plugin-select.db");
    // The 10000 rows are inserted once, untimed, before the repeated selects.
    rig.run(insertBatchEntry(rig));
    const std::string entry = rig.batchEntry({Value(Dict{{"sql", kSelect}})});
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.run(entry));
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Where the plugin's time goes: the statement turned into the answer's value, then into JSON.
void BM_Select10000x5_PluginStages(benchmark::State& state) {
    // Calls the plugin directly on this thread, skipping the command path and the background pool.
    // Arg 0 times only the statement turned into a result. Arg 1 adds the JSON step, so the
    // difference between the two is the JSON cost.
    PluginRig rig("plugin-stages.db");
    rig.run(insertBatchEntry(rig));
    auto plugin = rig.plugin();
    const Value request(Dict{{"sql", kSelect}});
    const Value dbargs = rig.dbargs();
    const bool withJson = state.range(0) != 0;
    for (auto _ : state) {
        VLMPluginResult result = plugin->executeSqlWithDict(request, dbargs);
        if (withJson) benchmark::DoNotOptimize(result.argumentsAsJSON().size());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// MeasureProcessCPUTime counts the background pool's threads too, not only the benchmark thread.
BENCHMARK(BM_Select10000x5_PluginStages)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Insert10000_Raw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Insert10000_Plugin)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Select10000x5_Raw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Select10000x5_Plugin)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

// A custom main lets the container be removed after all benchmarks run. The error code keeps a
// failed removal from throwing.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(containerRoot(), ignored);
    return 0;
}
