/*
 * Tests VLMCommandQueue against a TestHost that has a Recorder plugin registered as the Rec
 * service. Batches go in as JSON text through enqueueCommandBatch and run in arrival order when
 * executePending is called. Each action appends to Recorder::calls. The work action advances a
 * shared ManualClock, so time slicing, yielding to the main loop and slow-action warnings can be
 * checked without real waiting. Tests that need a later main-loop turn drive it with
 * runloop::runUntil under a timeout.
 */
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "tests/support/TestHost.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::TestHost;

// Records the order of its calls; "work" advances the manual clock to simulate a slow action.
class Recorder : public VLMPlugin {
public:
    explicit Recorder(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {
        registerAction("record", &Recorder::record);
        registerAction("work", &Recorder::work);
        registerAction("nested", &Recorder::nested);
    }
    // Reads argument 0 as a string and uses empty text when it is missing or not a string.
    void record(const VLMInvokedUrlCommand& c) { calls.push_back(c.argumentAtIndex(0, "").stringOr("")); }
    void work(const VLMInvokedUrlCommand& c) {
        // Argument 0 is in milliseconds. Dividing by 1000 gives the seconds the clock advances by,
        // so the queue measures that much time spent in the action.
        clock->advance(c.argumentAtIndex(0, 0).numberOr(0) / 1000.0);
        calls.push_back(c.argumentAtIndex(1, "").stringOr(""));
    }
    void nested(const VLMInvokedUrlCommand& c) {
        record(c);
        viewController()->commandQueue()->executePending(); // must return at once
        calls.push_back("after-nested");
    }
    // These are static so the instance the host creates and the tests share them. SetUp clears
    // calls and points clock at the fixture's clock before each test.
    static inline std::vector<std::string> calls;
    static inline ManualClock* clock = nullptr;
};

std::string entry(const std::string& action, const std::string& arg) {
    // Builds ["cb","Rec",action,[arg]], with arg pasted in as raw JSON text.
    return R"(["cb","Rec",")" + action + R"(",[)" + arg + "]]";
}
std::string batchOf(std::initializer_list<std::string> entries) {
    std::string text = "[";
    for (const auto& e : entries)
        text += (text.size() > 1 ? "," : "") + e;
    return text + "]";
}

class CommandQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::calls.clear();
        Recorder::clock = &clock;
        host = TestHost::make();
        host->addPlugin<Recorder>("Rec", "Recorder");
    }
    ManualClock clock;
    // Members are initialised in declaration order, so clock must stay above useClock, which is
    // built from it.
    ScopedClock useClock{clock};
    std::shared_ptr<TestHost> host;
};

TEST_F(CommandQueueTest, DispatchesABatchInOrderAndSkipsMalformedEntries) {
    LogCapture log;
    // The middle entry lacks its method and arguments. It is logged and skipped, and the entries
    // after it still run.
    host->queue->enqueueCommandBatch(
        batchOf({entry("record", "\"a\""), R"(["cb","Rec"])", entry("record", "\"b\"")}));
    host->queue->executePending();
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.count("Malformed command entry"), 1u);
    EXPECT_EQ(host->queue->pendingBatchCount(), 0u);
}

TEST_F(CommandQueueTest, EmptyNonArrayAndUnparsableBatchesAddNothingAndBlockNothing) {
    LogCapture log;
    // None of these four inputs leaves anything queued, so the last valid batch is not held up
    // behind them.
    host->queue->enqueueCommandBatch("");
    EXPECT_EQ(host->queue->pendingBatchCount(), 0u);
    host->queue->enqueueCommandBatch(R"({"not":"an array"})");
    host->queue->enqueueCommandBatch("[broken");
    host->queue->enqueueCommandBatch("[]");
    host->queue->enqueueCommandBatch(batchOf({entry("record", "\"after\"")}));
    host->queue->executePending();
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"after"}));
    EXPECT_EQ(host->queue->pendingBatchCount(), 0u);
    EXPECT_TRUE(log.contains("NSString JSONObject error: "));
    EXPECT_TRUE(log.contains("Command batch is not an array"));
}

TEST_F(CommandQueueTest, LargeBatchDecodesInBackgroundAndKeepsArrivalOrder) {
    // Pad the first batch to exactly the threshold; the second (small) one is decoded first but waits.
    std::string big = batchOf({entry("record", "\"big\"")});
    // Spaces after the opening bracket are valid JSON whitespace, so they pad the text to the
    // threshold without changing the entry.
    big.insert(1, std::string(VLMCommandQueue::kBackgroundDecodeThreshold - big.size(), ' '));
    ASSERT_EQ(big.size(), VLMCommandQueue::kBackgroundDecodeThreshold);
    std::string justBelow = batchOf({entry("record", "\"small\"")});
    // This batch is one character below the threshold.
    justBelow.insert(1, std::string(VLMCommandQueue::kBackgroundDecodeThreshold - 1 - justBelow.size(), ' '));

    host->queue->enqueueCommandBatch(big);
    host->queue->enqueueCommandBatch(justBelow); // parsed inline
    // executePending must stop at the first batch until its background decode arrives, then run
    // both batches in order.
    host->queue->executePending();
    // Nothing runs while the first holder is still empty (unless the worker already finished).
    ASSERT_TRUE(runloop::runUntil([] { return Recorder::calls.size() == 2; }, 5));
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"big", "small"}));
}

TEST_F(CommandQueueTest, YieldsAfterTheEightMillisecondSliceAndResumesNextTurn) {
    // Five 3 ms commands: the slice ends after the third (9 ms > 8 ms); no yield after the last one.
    host->queue->enqueueCommandBatch(
        batchOf({entry("work", "3,\"1\""), entry("work", "3,\"2\""), entry("work", "3,\"3\""),
                 entry("work", "3,\"4\""), entry("work", "3,\"5\"")}));
    // The running totals are 3, 6 and 9 ms. The slice is checked after each command, so the queue
    // yields once 9 exceeds 8 and leaves two commands for the next turn.
    host->queue->executePending();
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(host->queue->currentlyExecuting());
    ASSERT_TRUE(runloop::runUntil([] { return Recorder::calls.size() == 5; }, 2));
    EXPECT_EQ(host->queue->pendingBatchCount(), 0u);
}

TEST_F(CommandQueueTest, AYieldLetsTheWindowRedrawBeforeTheNextSlice) {
    // A source at GTK's redraw priority, ready when the first slice yields, runs before the second slice.
    host->queue->enqueueCommandBatch(
        batchOf({entry("work", "9,\"1\""), entry("work", "9,\"2\""), entry("work", "9,\"3\"")}));
    host->queue->executePending();
    ASSERT_EQ(Recorder::calls, (std::vector<std::string>{"1"}));
    std::size_t doneAtRedraw = 0;
    // Each command takes 9 ms, so each slice runs one command. The count seen here is 1 only if
    // the queue resumes at a lower priority than this source.
    GSource* redraw = g_idle_source_new();
    g_source_set_priority(redraw, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        redraw,
        [](gpointer done) {
            *static_cast<std::size_t*>(done) = Recorder::calls.size();
            return G_SOURCE_REMOVE;
        },
        &doneAtRedraw, nullptr);
    g_source_attach(redraw, g_main_context_default());
    // After attach the main context holds its own reference, so dropping ours leaves the source
    // alive until its callback removes it.
    g_source_unref(redraw);
    ASSERT_TRUE(runloop::runUntil([] { return Recorder::calls.size() == 3; }, 2));
    EXPECT_EQ(doneAtRedraw, 1u);
}

TEST_F(CommandQueueTest, SlowActionWarningStartsAboveTenMilliseconds) {
    LogCapture log;
    // Exactly 10 ms is not above the limit and 11 ms is; the warning prints the duration with six
    // decimals.
    host->send(entry("work", "10,\"ten\""));
    EXPECT_EQ(log.count("THREAD WARNING"), 0u);
    host->send(entry("work", "11,\"eleven\""));
    EXPECT_EQ(
        log.count("THREAD WARNING: ['Rec'] took '11.000000' ms. Plugin should use a background thread."), 1u);
}

TEST_F(CommandQueueTest, UnknownServiceAndMissingActionAreLoggedAndDropped) {
    LogCapture log;
    // send returns false when the entry is not dispatched, and the queue still serves later
    // commands.
    EXPECT_FALSE(host->send(R"(["cb","Nope","x",[]])"));
    EXPECT_TRUE(
        log.contains("ERROR: Plugin 'Nope' not found, or is not a VLMPlugin. Check your plugin mapping in "
                     "config.xml."));
    EXPECT_FALSE(host->send(R"(["cb","Rec","echo",[]])"));
    EXPECT_TRUE(log.contains("ERROR: Method 'echo:' not defined in Plugin 'Rec'"));
    // An empty class name gets the generic missing-name error, not the plugin lookup error.
    EXPECT_FALSE(host->send(R"(["cb","","x",[]])"));
    EXPECT_TRUE(log.contains("ERROR: Classname and/or methodName not found for command."));
    EXPECT_TRUE(host->send(entry("record", "\"still works\"")));
}

TEST_F(CommandQueueTest, ExecutePendingInsideAnActionReturnsAtOnce) {
    host->queue->enqueueCommandBatch(batchOf({entry("nested", "\"n\""), entry("record", "\"next\"")}));
    host->queue->executePending();
    // The nested call leaves the rest of the batch alone, and the outer loop then goes on to next.
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"n", "after-nested", "next"}));
}

TEST_F(CommandQueueTest, AnExceptionFromAnActionEndsTheLoopAndResetsIt) {
    class Thrower : public VLMPlugin {
    public:
        explicit Thrower(const std::shared_ptr<VLMWebViewEngineProtocol>& e)
            : VLMPlugin(e) {
            registerAction("boom", [](const VLMInvokedUrlCommand&) { throw std::runtime_error("boom"); });
        }
    };
    host->addPlugin<Thrower>("Thr", "Thrower");
    host->queue->enqueueCommandBatch(batchOf({R"(["cb","Thr","boom",[]])", entry("record", "\"later\"")}));
    // The exception passes through executePending. The entry that threw has already been consumed,
    // since the second call runs only later.
    EXPECT_THROW(host->queue->executePending(), std::runtime_error);
    EXPECT_FALSE(host->queue->currentlyExecuting());
    host->queue->executePending();
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"later"}));
}

TEST_F(CommandQueueTest, FetchPullsThePagesPendingBatch) {
    host->engine->queueBatch(batchOf({entry("record", "\"fetched\"")}));
    host->queue->fetchCommandsFromJs();
    // fetchCommandsFromJs runs kFetchScript in the engine. The batch the page returns is
    // dispatched on a later turn, which is why runUntil is used.
    EXPECT_EQ(host->engine->scripts.back(), VLMCommandQueue::kFetchScript);
    ASSERT_TRUE(runloop::runUntil([] { return !Recorder::calls.empty(); }, 2));
    EXPECT_EQ(Recorder::calls[0], "fetched");
}

TEST(Utf16Length, CountsCodeUnitsNotBytes) {
    // Compares the UTF-16 length of UTF-8 text with a minimum; for non-ASCII text, bytes and code
    // units differ.
    EXPECT_FALSE(utf16LengthAtLeast("abc", 4));
    EXPECT_TRUE(utf16LengthAtLeast("abcd", 4));
    EXPECT_FALSE(utf16LengthAtLeast("\xc3\xa9\xe2\x82\xac", 3)); // é € are two units in five bytes
    EXPECT_TRUE(utf16LengthAtLeast("\xf0\x9f\x98\x80", 2));      // one emoji is a surrogate pair
}

} // namespace
} // namespace tessarin
