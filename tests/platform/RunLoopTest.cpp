#include "platform/RunLoop.h"

#include "platform/Log.h"
#include "platform/WorkerPool.h"

#include <atomic>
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
