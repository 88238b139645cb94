/*
 * Tests EventQueue, which stores events in an SQLite file and sends them in batches through an
 * encoder that turns a batch into an HTTP request. The fixture gives each test its own folder,
 * options with small batches and short retry waits, and an encoder that posts "id=payload" lines
 * to a loopback server. enqueueNow blocks until the queue reports the event committed, and
 * batches() reads each payload back out of the bodies the server received. The tests cover
 * persistence across reopening, retry and drop rules, back-off timing, the size cap, opting out,
 * per-key batching, concurrent enqueues and an encoder that cannot produce a request yet.
 */
#include "platform/EventQueue.h"

#include "platform/Log.h"
#include "tests/support/LoopbackHttpServer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace tessarin;
using tessarin::testing::LoopbackHttpServer;
using tessarin::testing::LoopbackReply;
using tessarin::testing::LoopbackRequest;

namespace {

using Steady = std::chrono::steady_clock;

// Payloads are plain words; a batch goes as "id=payload" lines, in order.
class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name in the path keeps each test's database apart, and the process id keeps
        // parallel runs apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("event-queue-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    EventQueueOptions options(bool automatic = true) {
        EventQueueOptions o;
        o.name = "test";
        // The Events subfolder is not created here; the queue has to create it when it opens the
        // file.
        o.file = dir_ / "Events" / "test.sqlite";
        // With at most three events a batch, five queued events go as a batch of three and a batch
        // of two.
        o.maxBatchEvents = 3;
        // Retry waits of 0.02 to 0.2 seconds keep retry tests fast.
        o.minRetrySeconds = 0.02;
        o.maxRetrySeconds = 0.2;
        // With false, tests can fill the queue and check it before anything is sent.
        o.sendAutomatically = automatic;
        return o;
    }

    std::unique_ptr<EventQueue> open(EventQueueOptions o) {
        return EventQueue::open(std::move(o), [this](const std::vector<QueuedEvent>& batch) {
            HttpRequest request;
            request.method = "POST";
            request.url = server_.origin() + "/batch";
            request.timeoutSeconds = 2;
            // Each line is the event id, '=', the payload and a newline, in batch order; batches()
            // and the id check depend on this layout.
            for (const QueuedEvent& event : batch)
                request.body += event.id + "=" + event.payload + "\n";
            return std::optional<HttpRequest>(std::move(request));
        });
    }

    // Enqueues and waits until the event is on disk; returns its id (empty when not queued).
    static std::string enqueueNow(EventQueue& queue, const std::string& payload,
                                  const std::string& key = {}) {
        // The commit callback gets the new id, or nullopt when the event was not queued, as while
        // opted out; the promise turns that into a blocking wait.
        std::promise<std::optional<std::string>> committed;
        queue.enqueue(
            payload, [&](std::optional<std::string> id) { committed.set_value(std::move(id)); }, key);
        return committed.get_future().get().value_or("");
    }

    // The payloads of every batch the server received, in order.
    std::vector<std::vector<std::string>> batches() const {
        std::vector<std::vector<std::string>> result;
        for (const LoopbackRequest& request : server_.requests()) {
            std::vector<std::string> payloads;
            std::size_t start = 0;
            // Splits the body at each newline, so only lines ending in '\n' are read.
            for (std::size_t end; (end = request.body.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                std::string line = request.body.substr(start, end - start);
                // If a line had no '=', find gives npos and npos + 1 wraps to 0, so the whole line
                // would count as the payload.
                payloads.push_back(line.substr(line.find('=') + 1));
            }
            result.push_back(payloads);
        }
        return result;
    }

    std::filesystem::path dir_;
    LoopbackHttpServer server_;
};

using Batches = std::vector<std::vector<std::string>>;

TEST_F(EventQueueTest, AnAcknowledgedEventSurvivesARestartAndGoesInBatchesWithUniqueIds) {
    server_.on("/batch", [](const LoopbackRequest&) { return LoopbackReply::with(204, ""); });
    std::set<std::string> ids;
    {
        auto queue = open(options(false));
        for (const char* payload : {"a", "b", "c", "d", "e"})
            ids.insert(enqueueNow(*queue, payload));
        // Five events are counted even though sending is off, so queued counts what is stored, not
        // what was sent.
        EXPECT_EQ(queue->stats().queued, 5u);
    } // closed before anything was sent
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_FALSE(ids.count(""));
    EXPECT_TRUE(server_.requests().empty());

    // A second queue on the same file must find all five events the first one stored.
    auto queue = open(options(true));
    EXPECT_EQ(queue->stats().queued, 5u);
    ASSERT_TRUE(queue->waitUntilEmpty(5));
    EXPECT_EQ(batches(), (Batches{{"a", "b", "c"}, {"d", "e"}}));
    std::set<std::string> sentIds;
    // Reads each id as the text from the line start up to '='; the next start is just past the
    // following newline. For "i1=a\ni2=b\n" this yields i1 and i2, then finds no further '=' and
    // stops.
    for (const LoopbackRequest& request : server_.requests())
        for (std::size_t start = 0, end; (end = request.body.find('=', start)) != std::string::npos;
             start = request.body.find('\n', end) + 1)
            sentIds.insert(request.body.substr(start, end - start));
    EXPECT_EQ(sentIds, ids);
    EXPECT_EQ(queue->stats().sent, 5u);
}

TEST_F(EventQueueTest, RetriesPassingFailuresAndDropsBatchesTheServerRefuses) {
    struct Case {
        int firstStatus;
        bool stall;
        bool retried;
    };
    // Server errors, 429, 408 and a timed-out request count as passing failures and are retried;
    // other 4xx answers and a 301 count as refusals and drop the batch.
    for (const Case& c : {Case{500, false, true}, Case{503, false, true}, Case{429, false, true},
                          Case{408, false, true}, Case{0, true, true}, Case{400, false, false},
                          Case{404, false, false}, Case{413, false, false}, Case{301, false, false}}) {
        LoopbackHttpServer server;
        std::atomic<int> calls{0};
        server.on("/batch", [&](const LoopbackRequest&) {
            // Only the first call gives the status under test; any retry succeeds, so a retried
            // case ends with exactly two calls.
            if (calls++ > 0) return LoopbackReply::with(200, "");
            if (c.stall) return LoopbackReply::stalled(); // the request times out
            return LoopbackReply::with(c.firstStatus, "");
        });
        // Each case starts from an empty database, so the single event is the only one sent.
        std::filesystem::remove_all(dir_);
        LogCapture log;
        auto queue = EventQueue::open(options(true), [&](const std::vector<QueuedEvent>& batch) {
            HttpRequest request;
            request.method = "POST";
            request.url = server.origin() + "/batch";
            // The 0.5 second timeout makes the stalled case fail quickly and be retried as a
            // timeout.
            request.timeoutSeconds = 0.5;
            for (const QueuedEvent& event : batch)
                request.body += event.payload + "\n";
            return std::optional<HttpRequest>(std::move(request));
        });
        queue->enqueue("x");
        ASSERT_TRUE(queue->waitUntilEmpty(5)) << c.firstStatus;
        EXPECT_EQ(calls.load(), c.retried ? 2 : 1) << c.firstStatus;
        EXPECT_EQ(queue->stats().sent, c.retried ? 1u : 0u) << c.firstStatus;
        EXPECT_EQ(queue->stats().dropped, c.retried ? 0u : 1u) << c.firstStatus;
        // Exactly one log line reports the outcome, whichever way the case went.
        EXPECT_EQ(log.count(c.retried ? "retrying in" : "dropped 1 events"), 1u) << c.firstStatus;
        // Log lines must not contain the loopback host address, so request URLs stay out of the
        // log.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    }
}

TEST_F(EventQueueTest, BacksOffExponentiallyAndHonoursRetryAfter) {
    std::mutex mutex;
    std::vector<Steady::time_point> times;
    std::atomic<bool> retryAfter{false};
    std::atomic<int> calls{0};
    server_.on("/batch", [&](const LoopbackRequest&) {
        std::lock_guard lock(mutex);
        times.push_back(Steady::now());
        if (retryAfter) {
            retryAfter = false;
            LoopbackReply reply = LoopbackReply::with(429, "");
            reply.headers.emplace_back("Retry-After", "1");
            return reply;
        }
        // The first five answers are 503 and the sixth is 200, so the first event takes six
        // attempts with five waits between them.
        return LoopbackReply::with(++calls < 6 ? 503 : 200, "");
    });
    auto o = options(true);
    o.minRetrySeconds = 0.04;
    o.maxRetrySeconds = 10;
    auto queue = open(o);
    queue->enqueue("x");
    ASSERT_TRUE(queue->waitUntilEmpty(10));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(times.size(), 6u);
        // The k-th wait is drawn from [d/2, d] with d = 0.04 * 2^(k-1).
        for (std::size_t k = 1; k < times.size(); ++k) {
            double gap = std::chrono::duration<double>(times[k] - times[k - 1]).count();
            // For k from 1 to 5 the ceilings are 0.04, 0.08, 0.16, 0.32 and 0.64 seconds; the 5 ms
            // slack below half and the 0.25 s slack above allow for scheduling delay.
            double ceiling = 0.04 * (1 << (k - 1));
            EXPECT_GE(gap, ceiling / 2 - 0.005) << k;
            EXPECT_LT(gap, ceiling + 0.25) << k;
        }
        times.clear();
    }

    // A Retry-After longer than the back-off wins.
    retryAfter = true;
    queue->enqueue("y");
    ASSERT_TRUE(queue->waitUntilEmpty(10));
    std::lock_guard lock(mutex);
    ASSERT_EQ(times.size(), 2u);
    // The back-off would allow a wait of about 0.04 seconds; the one-second Retry-After must set
    // the wait instead.
    EXPECT_GE(std::chrono::duration<double>(times[1] - times[0]).count(), 0.95);
}

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
    const double now = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Plain seconds may have spaces around them; a date one minute after now gives 60, a date
    // already past gives 0, and a negative number, a word or empty text give nothing.
    for (const Case& c :
         {Case{"120", 120.0}, Case{" 7 ", 7.0}, Case{"0", 0.0}, Case{"Sun, 06 Nov 1994 08:50:37 GMT", 60.0},
          Case{"Sun, 06 Nov 1994 08:00:00 GMT", 0.0}, Case{"soon", std::nullopt}, Case{"", std::nullopt},
          Case{"-5", std::nullopt}})
        EXPECT_EQ(parseRetryAfter(c.text, now), c.seconds) << c.text;
}

TEST_F(EventQueueTest, DropsTheOldestEventsBeyondTheCap) {
    LogCapture log;
    auto o = options(false);
    // Once four events are stored, each new event pushes out the oldest one.
    o.maxEvents = 4;
    auto queue = open(o);
    for (int i = 0; i < 6; ++i)
        enqueueNow(*queue, "e" + std::to_string(i));
    EXPECT_EQ(queue->stats().queued, 4u);
    EXPECT_EQ(queue->stats().dropped, 2u);
    // Each of the two overflows is logged on its own, one event at a time.
    EXPECT_EQ(log.count("dropped the 1 oldest"), 2u);
    server_.on("/batch", [](const LoopbackRequest&) { return LoopbackReply::with(200, ""); });
    queue->flush();
    ASSERT_TRUE(queue->waitUntilEmpty(5));
    // e0 and e1 were pushed out; the four left go out oldest first, three and then one.
    EXPECT_EQ(batches(), (Batches{{"e2", "e3", "e4"}, {"e5"}}));
}

TEST_F(EventQueueTest, NothingIsQueuedOrSentWhileOptedOutAndTheChoiceIsKept) {
    server_.on("/batch", [](const LoopbackRequest&) { return LoopbackReply::with(200, ""); });
    {
        auto queue = open(options(false));
        // This event is stored before opting out, stays stored while opted out, and is sent only
        // once opting back in.
        enqueueNow(*queue, "before");
        queue->setOptedOut(true);
        // While opted out enqueue stores nothing and reports an empty id.
        EXPECT_EQ(enqueueNow(*queue, "while"), "");
        queue->sync();
    }
    auto queue = open(options(true));
    // The opt-out was written with the queue's data, so a new queue on the same file starts opted
    // out.
    EXPECT_TRUE(queue->optedOut());
    EXPECT_EQ(enqueueNow(*queue, "still"), "");
    queue->flush();
    queue->sync();
    EXPECT_TRUE(server_.requests().empty());
    // flush sends nothing while opted out; the event stored before is still the only one queued.
    EXPECT_EQ(queue->stats().queued, 1u);

    queue->setOptedOut(false);
    enqueueNow(*queue, "after");
    ASSERT_TRUE(queue->waitUntilEmpty(5));
    std::vector<std::string> sent;
    for (const auto& batch : batches()) sent.insert(sent.end(), batch.begin(), batch.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"before", "after"}));
}

TEST_F(EventQueueTest, BatchesHoldOnlyEventsOfOneKeyInOrder) {
    server_.on("/batch", [](const LoopbackRequest&) { return LoopbackReply::with(200, ""); });
    auto queue = open(options(false));
    for (auto [payload, key] : std::vector<std::pair<const char*, const char*>>{
             {"a1", "a"}, {"b1", "b"}, {"a2", "a"}, {"a3", "a"}, {"a4", "a"}, {"b2", "b"}})
        enqueueNow(*queue, payload, key);
    queue->flush();
    ASSERT_TRUE(queue->waitUntilEmpty(5));
    // Each batch starts at the oldest event left and takes up to three of that key's events in
    // order. The first batch takes a1, a2 and a3; b1 is then oldest, so b1 and b2 follow, and a4
    // goes last.
    EXPECT_EQ(batches(), (Batches{{"a1", "a2", "a3"}, {"b1", "b2"}, {"a4"}}));
}

TEST_F(EventQueueTest, ConcurrentEnqueuesAreAllCommittedAndClosingKeepsTheBatchInFlight) {
    std::atomic<int> calls{0};
    server_.on("/batch", [&](const LoopbackRequest&) {
        // Every request stalls, so no batch is ever acknowledged and every event stays stored.
        ++calls;
        return LoopbackReply::stalled();
    });
    {
        auto queue = open(options(true));
        std::atomic<int> committed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Four threads of 50 enqueues give 200 events, each with its own payload.
                for (int i = 0; i < 50; ++i)
                    queue->enqueue(std::to_string(t * 100 + i), [&](std::optional<std::string> id) {
                        if (id) ++committed;
                    });
            });
        for (auto& thread : threads)
            thread.join();
        queue->sync();
        EXPECT_EQ(committed.load(), 200);
        // Waits until a batch is actually in flight, so the queue closes while it is sending.
        while (calls.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } // the stalled request is cancelled
    auto queue = open(options(false));
    // Closing with a batch in flight does not remove it: all 200 events are still stored after
    // reopening.
    EXPECT_EQ(queue->stats().queued, 200u);
}

TEST_F(EventQueueTest, AnEncoderWithoutAnAddressKeepsTheEventsAndClearDropsThem) {
    std::atomic<bool> ready{false};
    auto queue =
        EventQueue::open(options(true), [&](const std::vector<QueuedEvent>&) -> std::optional<HttpRequest> {
            if (!ready) return std::nullopt;
            HttpRequest request;
            request.url = server_.origin() + "/batch";
            return request;
        });
    server_.on("/batch", [](const LoopbackRequest&) { return LoopbackReply::with(200, ""); });
    enqueueNow(*queue, "kept");
    // Gives the automatic sender time to try; the event must still be queued afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(queue->stats().queued, 1u);
    ready = true;
    queue->flush();
    ASSERT_TRUE(queue->waitUntilEmpty(5));
    EXPECT_EQ(server_.requests().size(), 1u);

    ready = false;
    enqueueNow(*queue, "gone");
    // clear removes events the encoder was not ready to send.
    queue->clear();
    queue->sync();
    EXPECT_EQ(queue->stats().queued, 0u);
}

} // namespace
