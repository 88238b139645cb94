// 10,000 logEvent commands through the real plugin, kit and durable event queue (in a temporary
// container, no server: batches wait), dispatched the way the command queue does it. A main-loop
// heartbeat every millisecond records the longest gap: the main thread must never stall for more than
// 16 ms. Prints the longest gap, the total time, and the longest gap of the same loop idle for a second
// before (what the machine's scheduler alone costs).
//   app_events_bench [EVENTS [ACTION]]

#include "platform/AppContainer.h"
#include "platform/FacebookKit.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "plugins/identity/facebook/FacebookConnectPlugin.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <time.h>
#include <vector>

using namespace tessarin;
using Clock = std::chrono::steady_clock;

namespace {
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    int events = argc > 1 ? std::atoi(argv[1]) : 10000;
    // Another action (for example getApplicationId, which only answers) shows what the bridge alone costs.
    std::string action = argc > 2 ? argv[2] : "logEvent";
    char pattern[] = "/tmp/app-events-bench-XXXXXX";
    std::filesystem::path root = mkdtemp(pattern);
    AppContainer::setRoot(root);
    auto kit = FacebookKit::shared();
    kit->appID = "1234567890";
    kit->clientToken = "bench";
    kit->endpoints.graphBase = "http://127.0.0.1:9/facebook"; // nothing listens: batches stay queued

    auto host = testing::TestHost::make();
    host->addPlugin<FacebookConnectPlugin>("FacebookConnectPlugin", "FacebookConnectPlugin");
    host->getCommandInstance("FacebookConnectPlugin");

    // Every gap between heartbeats, so that one stall of the machine shows as one, not as the figure.
    struct Heartbeat {
        Clock::time_point last = Clock::now();
        std::vector<double> gaps;
        void restart() {
            gaps.clear();
            last = Clock::now();
        }
        double longest() const { return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
        long over(double ms) const {
            return std::count_if(gaps.begin(), gaps.end(), [ms](double g) { return g > ms; });
        }
    } beats;
    guint heartbeat = g_timeout_add(
        1,
        +[](gpointer data) -> gboolean {
            auto* beats = static_cast<Heartbeat*>(data);
            auto now = Clock::now();
            beats->gaps.push_back(std::chrono::duration<double, std::milli>(now - beats->last).count());
            beats->last = now;
            return G_SOURCE_CONTINUE;
        },
        &beats);

    // The page's side, made beforehand: batches of 100 command entries as JSON text.
    std::vector<std::string> batches;
    for (int first = 0; first < events; first += 100) {
        Array batch;
        for (int n = first; n < std::min(events, first + 100); ++n)
            batch.push_back(Array{"cb" + std::to_string(n), "FacebookConnectPlugin", action,
                                  Array{"level_up", Dict{{"level", n}}, 1.5}});
        batches.push_back(json::toJson(Value(std::move(batch))));
    }

    // The machine's own stalls first: the same loop for a second with nothing to do.
    auto idleUntil = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < idleUntil)
        g_main_context_iteration(nullptr, TRUE);
    double idleLongest = beats.longest();
    long idleOver = beats.over(16);
    beats.restart();

    auto started = Clock::now();
    // As a page sends them: batches of 100 commands, each arriving as a message of its own, which the
    // engine hands to the command queue; the queue runs them in 8 ms slices.
    std::size_t arrived = 0;
    for (auto& batch : batches)
        runloop::post([&host, &arrived, batch = std::move(batch)]() mutable {
            ++arrived;
            host->queue->enqueueCommandBatch(std::move(batch));
            host->queue->executePending();
        });
    // The main thread's own share of a gap: the CPU time of its longest turn of the loop (a turn that
    // waits for a source to be ready uses none while it waits).
    double longestTurnCpuMs = 0;
    auto turn = [&longestTurnCpuMs](bool mayBlock) {
        double before = threadCpuMs();
        bool dispatched = g_main_context_iteration(nullptr, mayBlock);
        longestTurnCpuMs = std::max(longestTurnCpuMs, threadCpuMs() - before);
        return dispatched;
    };
    while (arrived < batches.size() || host->queue->pendingBatchCount() > 0)
        turn(true);
    while (turn(false)) {
    }
    WorkerPool::shared().waitIdle();
    double total = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    g_source_remove(heartbeat);
    std::printf("events %d, total %.0f ms, longest main-loop gap %.2f ms (limit 16 ms), %ld gaps over 16 ms, "
                "longest turn %.2f ms of CPU; the idle loop's longest gap %.2f ms, %ld over 16 ms\n",
                events, total, beats.longest(), beats.over(16), longestTurnCpuMs, idleLongest, idleOver);
    std::filesystem::remove_all(root);
    return beats.longest() <= 16 ? 0 : 1;
}
