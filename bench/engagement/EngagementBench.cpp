// Events queued through the analytics plugin (command text decoded, event checked, serialised and
// committed to the durable queue, answer sent) against raw prepared inserts of the same rows into the same
// queue file, committed in groups of the size the plugin's path used. Then the memory the queue needs: peak
// RSS with 100,000 events waiting while the server refuses them, against the peak with an empty queue.

#include "platform/AppContainer.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "plugins/engagement/analytics/AnalyticsKit.h"
#include "plugins/engagement/analytics/FirebaseAnalyticsPlugin.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <glib.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace tessarin;
using tessarin::testing::LoopbackHttpServer;
using tessarin::testing::LoopbackReply;
using tessarin::testing::LoopbackRequest;
using tessarin::testing::TestHost;

// Events per iteration, for both the plugin path and the raw inserts, so their rates compare
// directly.
constexpr int kEvents = 10000;
// Written by BM_EventsThroughAnalyticsPlugin and read by BM_RawPreparedInserts, which is
// registered after it; if the raw benchmark runs alone, it keeps 1, giving one commit per event.
double groupSize = 1; // events per commit on the plugin's path, for the baseline

// Removing the directory drops the previous run's queue file, and resetting UserDefaults clears
// settings left by an earlier benchmark.
std::filesystem::path freshContainer(const std::string& name) {
    auto root = std::filesystem::temp_directory_path() / ("engagement-bench-" + name);
    std::filesystem::remove_all(root);
    AppContainer::setRoot(root);
    UserDefaults::resetForTesting();
    return root;
}

Dict eventParameters(int i) {
    return dict({{"item_id", "sku-" + std::to_string(i)}, {"value", i}, {"currency", "EUR"}});
}

// On Linux ru_maxrss is the peak in kilobytes, so 204,800 becomes 200 MB; the peak never falls, so
// a later reading is never below an earlier one.
double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_QueuePeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        freshContainer("memory");
        LoopbackHttpServer server;
        // Every upload is refused with 503, so logged events stay in the queue.
        server.on("/mp/collect", [](const LoopbackRequest&) { return LoopbackReply::with(503, ""); });
        AnalyticsConfig config;
        config.appId = "1:1:ios:1";
        config.apiSecret = "secret";
        config.endpoint = server.origin();
        config.batchDelaySeconds = 0;
        config.maxQueuedEvents = 200000;
        AnalyticsKit kit(config);
        // One event and a sync, then a pause, so the empty reading already includes the kit's and
        // queue's start-up.
        kit.logEvent("warm_up", eventParameters(0));
        kit.queue().sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double empty = peakRssMegabytes();
        // Starting at 1 gives 99,999 purchases; with the warm-up event that is 100,000, below the
        // 200,000 limit set above.
        for (int i = 1; i < 100000; ++i)
            kit.logEvent("purchase", eventParameters(i));
        kit.queue().sync();
        kit.queue().flush(); // a few refused batches while full
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        double full = peakRssMegabytes();
        state.counters["queued"] = static_cast<double>(kit.queue().stats().queued);
        state.counters["rss_empty_MB"] = empty;
        state.counters["rss_full_MB"] = full;
        state.counters["rss_growth_MB"] = full - empty;
    }
}
// One iteration only: the peak is process-wide and never falls, so a second pass would read the
// first's peak; being registered first, it is also measured before the other benchmarks raise it.
BENCHMARK(BM_QueuePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EventsThroughAnalyticsPlugin(benchmark::State& state) {
    for (auto _ : state) {
        // Container, kit reset, host and the command texts are prepared with timing paused, so the
        // figure covers sending and queueing only.
        state.PauseTiming();
        freshContainer("plugin");
        AnalyticsKit::resetForTesting();
        auto host = TestHost::make();
        host->preferences.setVelmoraSetting(Value("600"), "FirebaseAnalyticsBatchSeconds");
        host->addPlugin<FirebaseAnalyticsPlugin>("FirebaseAnalytics", "FirebaseAnalyticsPlugin");
        host->getCommandInstance("FirebaseAnalytics");
        std::vector<std::string> entries;
        // Each entry is [callbackId, service, action, [name, params]], with ids cb0 to cb9999.
        for (int i = 0; i < kEvents; ++i)
            entries.push_back(json::toJson(
                Value(Array{Value("cb" + std::to_string(i)), Value("FirebaseAnalytics"), Value("logEvent"),
                            Value(Array{Value("purchase"), Value(eventParameters(i))})})));
        EventQueue& queue = AnalyticsKit::defaultInstance()->queue();
        state.ResumeTiming();
        for (const std::string& entry : entries)
            host->send(entry);
        // Timing stops once the queue reports all kEvents stored, with 120 as runUntil's limit, so
        // commits are inside the measured span.
        runloop::runUntil([&] { return queue.stats().queued == static_cast<std::size_t>(kEvents); }, 120);
        state.PauseTiming();
        auto stats = queue.stats();
        // Events per commit; the max guards against zero commits. 10,000 events in 40 commits give
        // 250.
        groupSize =
            static_cast<double>(kEvents) / static_cast<double>(std::max<std::uint64_t>(1, stats.commits));
        state.counters["commits"] = static_cast<double>(stats.commits);
        host.reset();
        AnalyticsKit::resetForTesting();
        state.ResumeTiming();
    }
    // With UseRealTime the rate uses wall time: 3 iterations of 10,000 events over 1.5 s give
    // 20,000 events per second.
    state.counters["events_per_s"] = benchmark::Counter(
        static_cast<double>(kEvents) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsThroughAnalyticsPlugin)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPreparedInserts(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        freshContainer("raw");
        std::filesystem::path file = EventQueue::defaultFile("analytics");
        {
            EventQueueOptions options;
            options.name = "raw";
            options.file = file;
            auto schema =
                EventQueue::open(options, [](const std::vector<QueuedEvent>&) { return std::nullopt; });
        }
        struct Row {
            std::string id, payload;
        };
        std::vector<Row> rows;
        // The random id is copied into the row before g_free releases it; the payload is the JSON
        // of name and params.
        for (int i = 0; i < kEvents; ++i) {
            char* uuid = g_uuid_string_random();
            rows.push_back(
                {uuid, json::toJson(Value(dict({{"name", "purchase"}, {"params", eventParameters(i)}})))});
            g_free(uuid);
        }
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        // Rounds to the nearest whole group, at least 1: 249.6 gives 250 and 0.4 gives 1.
        const std::size_t group = std::max<std::size_t>(1, static_cast<std::size_t>(groupSize + 0.5));
        state.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO events(id, batch_key, payload, created) VALUES(?,?,?,?)", -1,
                           &insert, nullptr);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A transaction opens at each group's first row and commits at its last or at the
            // final row; with a group of 3, 10,000 rows give 3,334 commits, the last holding one
            // row.
            if (i % group == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            // SQLITE_STATIC is used because rows outlives each step; batch_key and created are the
            // same for every row.
            sqlite3_bind_text(insert, 1, rows[i].id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, "{}", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, rows[i].payload.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, 1.7e9);
            sqlite3_step(insert);
            // Reset lets the same prepared statement run again, and the next pass rebinds every
            // parameter.
            sqlite3_reset(insert);
            if (i % group == group - 1 || i + 1 == rows.size())
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(insert);
        // Closing the connection is left out of the timing.
        state.PauseTiming();
        sqlite3_close(db);
        state.counters["group"] = static_cast<double>(group);
        state.ResumeTiming();
    }
    state.counters["events_per_s"] = benchmark::Counter(
        static_cast<double>(kEvents) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawPreparedInserts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
