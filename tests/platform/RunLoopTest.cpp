#include "platform/RunLoop.h"

#include "platform/Log.h"
#include "platform/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <glib.h>
#include <gtest/gtest.h>
#include <thread>

namespace tessarin {
namespace {

TEST(RunLoop, PostedTasksRunLaterOnTheMainThreadInPostingOrder) {
    ASSERT_TRUE(runloop::isMainThread());
    std::vector<int> order;
    runloop::post([&] { order.push_back(1); });
    runloop::post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "posting never runs inline";
    runloop::runUntil([&] { return order.size() == 2; }, 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoop, PostsFromABackgroundThreadKeepTheirOrderAndLandOnMain) {
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread producer([&] {
        EXPECT_FALSE(runloop::isMainThread());
        for (int i = 0; i < 50; ++i)
            runloop::post([&, i] {
                allOnMain = allOnMain && runloop::isMainThread();
                order.push_back(i);
            });
    });
    producer.join();
    ASSERT_TRUE(runloop::runUntil([&] { return order.size() == 50; }, 2));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnMain);
}

// A flood of posted work runs in slices: a redraw-priority source (GTK paints there) and a timer get their
// turns before the flood is through, and the flood keeps its order. Work posted below redraw (the command
// queue's slices) floods the same way, and both kinds together still take one slice per turn.
TEST(RunLoop, AFloodOfPostedTasksLetsPaintsAndTimersRunBetweenSlices) {
    enum class Kind { Post, BelowRedraw, Mixed };
    for (Kind kind : {Kind::Post, Kind::BelowRedraw, Kind::Mixed}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<int> order;
        int ranBeforePaint = -1, ranBeforeTimer = -1;
        constexpr int kTasks = 400;
        for (int i = 0; i < kTasks; ++i) {
            auto task = [&order, i] {
                order.push_back(i);
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
                while (std::chrono::steady_clock::now() < until) {
                }
            };
            bool below = kind == Kind::BelowRedraw || (kind == Kind::Mixed && i % 2);
            below ? runloop::postBelowRedraw(task) : runloop::post(task);
        }
        GSource* paint = g_idle_source_new();
        g_source_set_priority(paint, G_PRIORITY_HIGH_IDLE + 20);
        auto note = [](gpointer data) -> gboolean {
            auto* at = static_cast<std::pair<int*, std::vector<int>*>*>(data);
            *at->first = static_cast<int>(at->second->size());
            return G_SOURCE_REMOVE;
        };
        std::pair<int*, std::vector<int>*> paintAt{&ranBeforePaint, &order}, timerAt{&ranBeforeTimer, &order};
        g_source_set_callback(paint, note, &paintAt, nullptr);
        g_source_attach(paint, nullptr);
        g_source_unref(paint);
        g_timeout_add(5, note, &timerAt);
        runloop::runUntil(
            [&] { return order.size() == kTasks && ranBeforePaint >= 0 && ranBeforeTimer >= 0; }, 10);
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(order[i], i);
        EXPECT_LT(ranBeforePaint, kTasks) << "the paint waited for the whole flood";
        EXPECT_LT(ranBeforeTimer, kTasks) << "the timer waited for the whole flood";
        if (kind == Kind::Post) {
            EXPECT_GT(ranBeforePaint, 0) << "a fresh post starts above redraw";
        }
    }
}

TEST(RunLoop, DelayedPostAndOneShotTimer) {
    bool delayed = false, fired = false, cancelled = false;
    runloop::postDelayed(0.02, [&] { delayed = true; });
    runloop::OneShotTimer timer, cancelledTimer;
    timer.start(0.01, [&] { fired = true; });
    cancelledTimer.start(0.01, [&] { cancelled = true; });
    EXPECT_TRUE(timer.isRunning());
    cancelledTimer.cancel();
    ASSERT_TRUE(runloop::runUntil([&] { return delayed && fired; }, 2));
    EXPECT_FALSE(timer.isRunning());
    runloop::drain();
    EXPECT_FALSE(cancelled);
}

TEST(RunLoop, DestroyingATimerCancelsIt) {
    bool fired = false;
    {
        runloop::OneShotTimer timer;
        timer.start(0.005, [&] { fired = true; });
    }
    bool waited = false;
    runloop::postDelayed(0.03, [&] { waited = true; });
    runloop::runUntil([&] { return waited; }, 2);
    EXPECT_FALSE(fired);
}

TEST(WorkerPool, RunsTasksConcurrentlyOffTheMainThread) {
    WorkerPool pool(4);
    std::atomic<int> done{0}, offMain{0};
    for (int i = 0; i < 100; ++i)
        pool.submit([&] {
            if (!runloop::isMainThread()) ++offMain;
            ++done;
        });
    pool.waitIdle();
    EXPECT_EQ(done, 100);
    EXPECT_EQ(offMain, 100);
}

TEST(Log, CaptureSeesLinesFromAnyThread) {
    LogCapture capture;
    logf("first {}", 1);
    std::thread([] { logLine("from a worker"); }).join();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first 1", "from a worker"}));
    EXPECT_EQ(capture.count("first"), 1u);
}

} // namespace
} // namespace tessarin
