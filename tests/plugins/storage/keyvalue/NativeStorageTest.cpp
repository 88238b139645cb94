/*
 * Exercises the NativeStorage plugin end to end through StorageHarness, with a fresh temporary
 * container and store for each test. Each test sends commands the way the page does and compares
 * each answer's status and message. restart waits for the worker pool, drops the in-memory store
 * and builds a new harness, so later reads come from the files. The tests cover every action's
 * answers, suite stores, keys and values of every kind, very large keys and values, work on the
 * background pool, flushes that fail because the preferences folder is replaced by a file, and
 * many concurrent commands sharing file rewrites.
 */
#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "tests/plugins/storage/keyvalue/NativeStorageHarness.h"
#include "values/Base64.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace tessarin {

// Lets gtest print a Value as JSON in failure messages. It is found through argument-dependent
// lookup in namespace tessarin.
void PrintTo(const Value& value, std::ostream* os) {
    *os << json::toJson(value);
}

namespace {

namespace fs = std::filesystem;
using testing::StorageAnswer;
using testing::StorageHarness;

// The message the page would see: numbers compare by value (an integral double travels as "5").
bool sameMessage(const Value& actual, const Value& expected) {
    // Numbers match by numeric value whatever their kind, so expected 7 accepts 7.0. A non-number
    // answer to a numeric expectation fails before numberOr is used.
    if (expected.isNumber()) return actual.isNumber() && actual.numberOr(0) == expected.numberOr(0);
    return actual == expected;
}

// Gives an ArrayBuffer-kind value, in the dictionary form arrayBufferDictionary builds, for use as
// a key or value.
Value arrayBuffer(const Bytes& bytes) {
    return Value(arrayBufferDictionary(bytes));
}

class NativeStorageTest : public ::testing::Test {
protected:
    // The store is reset and the identifier is set before the harness is made, so the plugin works
    // in this test's folder with no state from an earlier test.
    void SetUp() override {
        char pattern[] = "/tmp/nativestorage-XXXXXX";
        root = mkdtemp(pattern);
        AppContainer::setRoot(root);
        UserDefaults::resetForTesting();
        UserDefaults::setApplicationIdentifier("org.example.app");
        storage = std::make_unique<StorageHarness>();
    }
    // The harness goes first, then the pool is waited on. This keeps any queued action from
    // writing into the folder while or after it is removed.
    void TearDown() override {
        storage.reset();
        WorkerPool::shared().waitIdle();
        UserDefaults::resetForTesting();
        fs::remove_all(root);
    }
    // A new process: the store reads its files again and a new plugin instance starts without a suite.
    void restart() {
        // Waiting for the pool lets actions already queued finish before their store is dropped
        // and read again.
        WorkerPool::shared().waitIdle();
        UserDefaults::resetForTesting();
        storage = std::make_unique<StorageHarness>();
    }
    StorageAnswer call(const std::string& action, Array arguments = {}) {
        StorageAnswer answer = storage->call(action, std::move(arguments));
        // None of these actions may keep its callback, so every answer through the fixture must
        // carry keepCallback 0.
        EXPECT_EQ(answer.keepCallback, 0) << action;
        return answer;
    }
    void expectAnswer(const std::string& action, Array arguments, unsigned status, const Value& message) {
        // The arguments are rendered before being moved into call, so failure messages can still
        // show them.
        std::string shown = json::toJson(Value(arguments));
        StorageAnswer answer = call(action, std::move(arguments));
        EXPECT_EQ(answer.status, status) << action << shown;
        EXPECT_TRUE(sameMessage(answer.message, message))
            << action << shown << " answered " << json::toJson(answer.message) << ", expected "
            << json::toJson(message);
    }

    fs::path root;
    std::unique_ptr<StorageHarness> storage;
};

TEST_F(NativeStorageTest, ActionsStoreReadAndAnswerAsThePageExpects) {
    struct Step {
        const char* action;
        Array arguments;
        unsigned status;
        Value message;
    };
    // These steps show several conversions. putInt with 7.9 stores 7, and getInt on 2.5 reads 2.
    // getString renders numbers as text. 9007199254740993 (2^53 + 1) round-trips exactly, so it is
    // not held as a double. getItem on a missing key answers error 2. setItem with null answers
    // error 3 and keeps the old value. Removing an absent key is OK. keys are listed in byte
    // order, without the removed "s".
    const Step steps[] = {
        {"getBoolean", {"b"}, OK, false},
        {"putBoolean", {"b", false}, OK, false},
        {"getBoolean", {"b"}, OK, false},
        {"putBoolean", {"b", true}, OK, true},
        {"getBoolean", {"b"}, OK, true},
        {"getInt", {"i"}, OK, 0},
        {"putInt", {"i", 7.9}, OK, 7},
        {"getInt", {"i"}, OK, 7},
        {"getString", {"i"}, OK, "7"},
        {"putInt", {"big", 9007199254740993LL}, OK, 9007199254740993LL},
        {"getInt", {"big"}, OK, 9007199254740993LL},
        {"getDouble", {"d"}, OK, 0.0},
        {"putDouble", {"d", 2.5}, OK, 2.5},
        {"getDouble", {"d"}, OK, 2.5},
        {"getInt", {"d"}, OK, 2},
        {"getString", {"d"}, OK, "2.5"},
        {"getString", {"s"}, OK, Value()},
        {"getItem", {"s"}, ERROR, 2},
        {"putString", {"s", "hello"}, OK, "hello"},
        {"getItem", {"s"}, OK, "hello"},
        {"setItem", {"item", "{\"a\":[1,2]}"}, OK, "{\"a\":[1,2]}"},
        {"getString", {"item"}, OK, "{\"a\":[1,2]}"},
        {"setItem", {"item", Value()}, ERROR, 3},
        {"getItem", {"item"}, OK, "{\"a\":[1,2]}"},
        {"setItem", {"fresh", Value()}, ERROR, 3},
        {"getItem", {"fresh"}, ERROR, 2},
        {"getString", {"fresh"}, OK, Value()},
        {"remove", {"s"}, OK, Value()},
        {"getString", {"s"}, OK, Value()},
        {"remove", {"never"}, OK, Value()},
        {"keys", {}, OK, Array{"b", "big", "d", "i", "item"}},
    };
    for (const Step& step : steps)
        expectAnswer(step.action, step.arguments, step.status, step.message);

    restart();
    expectAnswer("getInt", {"big"}, OK, 9007199254740993LL);
    expectAnswer("getItem", {"item"}, OK, "{\"a\":[1,2]}");
    // clear empties the domain, and the check below shows the plist file still exists afterwards.
    expectAnswer("clear", {}, OK, Value());
    expectAnswer("keys", {}, OK, Array{});
    restart();
    expectAnswer("keys", {}, OK, Array{});
    EXPECT_TRUE(fs::exists(AppContainer::preferences() / "org.example.app.plist"));
}

TEST_F(NativeStorageTest, SuiteStoreIsSeparateAndLastsAsLongAsThePlugin) {
    expectAnswer("putString", {"k", "standard"}, OK, "standard");
    // A missing suite name and an explicit null give the same error.
    expectAnswer("initWithSuiteName", {}, ERROR, "Reference or SuiteName was null");
    expectAnswer("initWithSuiteName", {Value()}, ERROR, "Reference or SuiteName was null");

    // Opening a suite answers NO_RESULT with a null message. Reads and writes then go to that
    // suite, which does not see the standard "k".
    StorageAnswer opened = call("initWithSuiteName", {"group.example.one"});
    EXPECT_EQ(opened.status, NO_RESULT);
    EXPECT_TRUE(opened.message.isNull());
    expectAnswer("getString", {"k"}, OK, Value());
    expectAnswer("putString", {"k", "one"}, OK, "one");
    // Opening a second suite replaces the first, and keys lists only the open suite's keys.
    call("initWithSuiteName", {"group.example.two"});
    expectAnswer("getString", {"k"}, OK, Value());
    expectAnswer("putString", {"k", "two"}, OK, "two");
    expectAnswer("keys", {}, OK, Array{"k"});

    // clear empties the application's own domain, whichever store is in use.
    expectAnswer("clear", {}, OK, Value());
    // The suite's "k" survives because clear acted on the standard domain.
    expectAnswer("getString", {"k"}, OK, "two");

    restart();
    // After a restart the plugin uses the standard store again, where "k" was cleared. Reopening
    // suite one finds its value on disk.
    expectAnswer("getString", {"k"}, OK, Value());
    call("initWithSuiteName", {"group.example.one"});
    expectAnswer("getString", {"k"}, OK, "one");
}

TEST_F(NativeStorageTest, KeysOfEveryOtherKindCountAsMissing) {
    // Each action pairs with the error it must give for a missing key or any non-string key. put,
    // get and remove answer a text message; setItem and getItem answer code 3.
    const std::pair<const char*, Value> actions[] = {
        {"remove", "Reference was null"},
        {"putBoolean", "Reference was null"},
        {"getBoolean", "Reference was null"},
        {"putInt", "Reference was null"},
        {"getInt", "Reference was null"},
        {"putDouble", "Reference was null"},
        {"getDouble", "Reference was null"},
        {"putString", "Reference was null"},
        {"getString", "Reference was null"},
        {"setItem", 3},
        {"getItem", 3},
    };
    // The bad keys are null, an integer, a double, a boolean, an array, a dictionary and an
    // ArrayBuffer. keys at the end proves none of them was stored.
    const Value keys[] = {Value(), 5, 2.5, true, Array{"k"}, Dict{{"k", 1}}, arrayBuffer({1})};
    for (const auto& [action, error] : actions) {
        expectAnswer(action, {}, ERROR, error);
        for (const Value& key : keys)
            expectAnswer(action, {key, "value"}, ERROR, error);
    }
    expectAnswer("keys", {}, OK, Array{});
}

TEST_F(NativeStorageTest, ValuesOfEveryKindGetAClearAnswerAndSpoilNothing) {
    expectAnswer("putString", {"sentinel", "kept"}, OK, "kept");
    // Kind 0: the value is missing altogether.
    const Value kinds[] = {Value(),
                           Value(),
                           true,
                           5,
                           2.5,
                           "7.5",
                           Array{1, "a"},
                           Dict{{"a", 1}},
                           Array{1, Value()},
                           arrayBuffer({1, 2, 3})};
    using Outcome = std::pair<unsigned, Value>;
    const Outcome failed{ERROR, "Write has failed"};
    auto ok = [](Value message) { return Outcome{OK, std::move(message)}; };
    const Value buffer = arrayBuffer({1, 2, 3});
    // Each row holds outcomes in the order of kinds. Kind 0 omits the value argument and kind 1
    // passes an explicit null. Numeric puts convert what they can: true gives 1 and "7.5" gives 7
    // for putInt. They fail on arrays, dictionaries and buffers. An array holding a null fails for
    // putString and is error 1 for setItem.
    const std::pair<const char*, std::vector<Outcome>> table[] = {
        {"putBoolean",
         {ok(false), ok(false), ok(true), ok(true), ok(true), ok(true), failed, failed, failed, failed}},
        {"putInt", {ok(0), ok(0), ok(1), ok(5), ok(2), ok(7), failed, failed, failed, failed}},
        {"putDouble", {ok(0), ok(0), ok(1), ok(5), ok(2.5), ok(7.5), failed, failed, failed, failed}},
        {"putString",
         {failed, failed, ok(true), ok(5), ok(2.5), ok("7.5"), ok(Array{1, "a"}), ok(Dict{{"a", 1}}), failed,
          ok(buffer)}},
        {"setItem",
         {{ERROR, 3},
          {ERROR, 3},
          ok(true),
          ok(5),
          ok(2.5),
          ok("7.5"),
          ok(Array{1, "a"}),
          ok(Dict{{"a", 1}}),
          {ERROR, 1},
          ok(buffer)}},
    };
    // What getString reads back for each kind that putString / setItem stored.
    const Value readBack[] = {Value(), Value(), "1", "5", "2.5", "7.5", Value(), Value(), Value(), Value()};

    for (const auto& [action, outcomes] : table) {
        // Only putString and setItem values are read back through getString. A stored boolean
        // reads back as "1"; arrays, dictionaries and buffers read back as null. Keys combine
        // action and kind, so no case overwrites another.
        bool storesAsIs = std::string_view(action) == "putString" || std::string_view(action) == "setItem";
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            std::string key = std::string(action) + std::to_string(k);
            Array arguments{key};
            if (k > 0) arguments.push_back(kinds[k]);
            const auto& [status, message] = outcomes[k];
            expectAnswer(action, arguments, status, message);
            if (status == ERROR)
                expectAnswer("getString", {key}, OK, Value()); // nothing stored
            else if (storesAsIs)
                expectAnswer("getString", {key}, OK, readBack[k]);
        }
    }
    // None of the failed writes disturbed an unrelated key.
    expectAnswer("getString", {"sentinel"}, OK, "kept");
}

TEST_F(NativeStorageTest, EmptyLongAndOddKeysAndMegabyteValuesRoundTrip) {
    // A key of 1 MiB and a value of about 6 MiB. The value repeats markup characters, quotes and a
    // two-byte UTF-8 sequence.
    const std::string megabyteKey(1 << 20, 'k');
    std::string bigValue;
    for (int i = 0; bigValue.size() < 6 * (1 << 20); ++i)
        bigValue += "line " + std::to_string(i) + " <&> \"quoted\" \xc3\xa9\n";
    // The explicit length of 17 keeps the embedded NUL in the key. The literal is split after \x01
    // because a hex escape would otherwise swallow the "c" of "control".
    const std::string oddKey = std::string("nul\0and\x01"
                                           "control\r\n",
                                           17);

    expectAnswer("putString", {"sentinel", "kept"}, OK, "kept");
    expectAnswer("putString", {"", "empty key"}, OK, "empty key");
    expectAnswer("putInt", {megabyteKey, 42}, OK, 42);
    expectAnswer("setItem", {oddKey, "odd"}, OK, "odd");
    expectAnswer("setItem", {"big", bigValue}, OK, bigValue);

    restart();
    expectAnswer("getString", {""}, OK, "empty key");
    expectAnswer("getInt", {megabyteKey}, OK, 42);
    expectAnswer("getItem", {oddKey}, OK, "odd");
    expectAnswer("getItem", {"big"}, OK, bigValue);
    expectAnswer("getString", {"sentinel"}, OK, "kept");
    // keys come in byte order: the empty key first, the megabyte key before the key starting
    // "nul".
    expectAnswer("keys", {}, OK, Array{"", "big", megabyteKey, oddKey, "sentinel"});
}

TEST_F(NativeStorageTest, ActionsRunOnTheBackgroundPool) {
    // Occupy the pool: the action's work queues behind these, so no answer can come until they end.
    std::atomic<bool> release{false};
    // 64 tasks that sleep in a loop until release is set. The action's work queues behind them.
    for (int i = 0; i < 64; ++i)
        WorkerPool::shared().submit([&release] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    storage->send("putString", {"k", "v"});
    // Runs the main loop for 50 ms, so an answer produced directly on the main loop would show up
    // in poll.
    runloop::runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(storage->poll().empty());
    // Once released, the pool reaches the action, and collect waits for its answer.
    release = true;
    auto answers = storage->collect(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, OK);
}

TEST_F(NativeStorageTest, FailedFlushesAnswerTheirErrorsAndKeepTheValue) {
    expectAnswer("putString", {"before", "kept"}, OK, "kept");
    // Replacing the preferences folder with a plain file makes every flush fail.
    fs::remove_all(AppContainer::preferences());
    std::ofstream(AppContainer::preferences()) << "a file where the folder should be";
    LogCapture log;

    const std::string failed = "Write has failed";
    expectAnswer("putBoolean", {"b", true}, ERROR, failed);
    expectAnswer("putInt", {"i", 1}, ERROR, failed);
    expectAnswer("putDouble", {"d", 1.5}, ERROR, failed);
    expectAnswer("putString", {"s", "x"}, ERROR, failed);
    // setItem reports a failed write as code 1 instead of a text message.
    expectAnswer("setItem", {"item", "x"}, ERROR, 1);
    expectAnswer("remove", {"before"}, ERROR, "Remove has failed");
    // The store took the changes all the same; the next successful flush writes them.
    expectAnswer("getString", {"s"}, OK, "x");
    expectAnswer("getString", {"before"}, OK, Value());
    expectAnswer("clear", {}, ERROR, "Clear has failed");
    EXPECT_TRUE(log.contains("UserDefaults: could not write"));

    fs::remove(AppContainer::preferences());
    fs::create_directories(AppContainer::preferences());
    // The first successful flush writes the store's whole in-memory state. The failed clear had
    // already emptied it, so after a restart only "after" is left.
    expectAnswer("putString", {"after", "y"}, OK, "y");
    restart();
    expectAnswer("keys", {}, OK, Array{"after"});
}

// Many commands in flight at once: every answer is OK, every value is on disk afterwards, and the
// background writers share file rewrites instead of rewriting once per put.
TEST_F(NativeStorageTest, ConcurrentCommandsAllLandAndShareRewrites) {
    // 300 of the 400 commands write; every fourth reads the previous key, whose write may or may
    // not have landed, and only needs an OK answer.
    constexpr int kPuts = 400;
    std::uint64_t writesBefore = UserDefaults::fileWriteCount();
    for (int i = 0; i < kPuts; ++i) {
        std::string key = "k" + std::to_string(i);
        switch (i % 4) {
        case 0:
            storage->send("putString", {key, "v" + std::to_string(i)});
            break;
        case 1:
            storage->send("putInt", {key, i});
            break;
        case 2:
            storage->send("setItem", {key, "v" + std::to_string(i)});
            break;
        case 3:
            storage->send("getString", {"k" + std::to_string(i - 1)});
            break;
        }
    }
    // Waits for all 400 answers, up to collect's default timeout.
    auto answers = storage->collect(kPuts);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kPuts));
    for (const auto& answer : answers)
        EXPECT_EQ(answer.status, OK) << answer.callbackId;
    std::uint64_t rewrites = UserDefaults::fileWriteCount() - writesBefore;
    // Fewer rewrites than writes (300) means some rewrites covered several puts.
    EXPECT_LT(rewrites, static_cast<std::uint64_t>(kPuts * 3 / 4));

    restart();
    for (int i = 0; i < kPuts; ++i) {
        if (i % 4 == 3) continue;
        std::string key = "k" + std::to_string(i);
        // Integers stored by putInt read back through getString as decimal text.
        expectAnswer("getString", {key}, OK, i % 4 == 1 ? std::to_string(i) : "v" + std::to_string(i));
    }
}

} // namespace
} // namespace tessarin
