/*
 * Drives the haptic, orientation and clipboard plugins through a test host and checks both the
 * answers sent back to the page and the effects left on the platform objects. SetUp installs a
 * haptic feedback that records events and a clipboard that answers only on a later run-loop turn.
 * It also resets the shared DeviceOrientation and builds a host whose controller records every
 * orientation list it accepts. Each test sends commands through call(), which gives every command
 * its own callback id, runs the loop until one more script has been evaluated, and returns the
 * last answer parsed from it. TearDown drops the host and clears the same globals, so no test sees
 * another's state.
 */
#include "platform/Clipboard.h"
#include "platform/DeviceOrientation.h"
#include "platform/HapticFeedback.h"
#include "plugins/interface/system/TapticEngine.h"
#include "plugins/interface/system/VLMClipboard.h"
#include "plugins/interface/system/VLMOrientation.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::Answer;
using testing::TestHost;

// Keeps the name of every event the plugin asks to play, in order, and completes at once with
// false; the haptic test still expects OK from the plugin after that false.
class RecordingFeedback : public HapticFeedback {
public:
    void trigger(const std::string& event, std::function<void(bool)> done) override {
        events.push_back(event);
        done(false);
    }
    std::vector<std::string> events;
};

// A clipboard owned by another program: every answer comes on a later turn.
class ScriptedClipboard : public Clipboard {
public:
    void setText(const std::string& value, std::function<void()> done) override {
        // Fails the test if the plugin calls the clipboard off the main thread.
        EXPECT_TRUE(runloop::isMainThread());
        text = value;
        // Posting `done` instead of calling it makes the plugin wait a run-loop turn before it can
        // answer a copy.
        runloop::post(std::move(done));
    }
    void readText(std::function<void(std::string)> done) override {
        EXPECT_TRUE(runloop::isMainThread());
        // `text` is read when the posted task runs, not when readText is called, so a paste sees
        // whatever was stored by then.
        runloop::post([this, done = std::move(done)] { done(text); });
    }
    std::string text;
};

// A host controller that takes orientation lists as the shell's does.
class OrientationHost : public TestHost {
public:
    // An empty list is refused and leaves no record; accepted lists are appended, so tests read
    // the latest one with lists.back().
    bool setSupportedOrientations(std::vector<int> list) override {
        if (list.empty()) return false;
        lists.push_back(list);
        return true;
    }
    std::vector<std::vector<int>> lists;
};

class SystemPluginsTest : public ::testing::Test {
protected:
    // The globals are installed and the orientation reset before the host and its plugins are
    // built, so every test starts from the same platform state.
    void SetUp() override {
        HapticFeedback::install(feedback);
        Clipboard::install(clipboard);
        DeviceOrientation::shared().reset();
        host = std::make_shared<OrientationHost>();
        host->engine = std::make_shared<testing::ScriptedWebViewEngine>();
        host->queue = std::make_shared<VLMCommandQueue>(host);
        host->delegate = std::make_shared<VLMCommandDelegateImpl>(host);
        // Each plugin is registered under the service name the page uses, followed by its class
        // name.
        host->addPlugin<TapticEngine>("TapticEngine", "TapticEngine");
        host->addPlugin<VLMOrientation>("Orientation", "VLMOrientation");
        host->addPlugin<VLMClipboard>("Clipboard", "VLMClipboard");
    }
    // The host goes first; the globals are then cleared so a later test cannot reach this test's
    // feedback, clipboard or orientation.
    void TearDown() override {
        host.reset();
        HapticFeedback::install(nullptr);
        Clipboard::install(nullptr);
        DeviceOrientation::shared().reset();
    }
    // Sends the command, waits for one more evaluated script (its answer) and reads only that one: the
    // answers carry megabytes here.
    Answer call(const std::string& service, const std::string& action, const Array& arguments = {}) {
        // Counting scripts before sending means the wait below ends only on a script added by this
        // command.
        std::size_t before = host->engine->scripts.size();
        // The counter makes each callback id unique, e.g. "Clipboard3" for the third call of the
        // test.
        testing::sendCommand(*host, service + std::to_string(++calls), service, action, arguments);
        EXPECT_TRUE(runloop::runUntil([&] { return host->engine->scripts.size() > before; }, 20))
            << service << "." << action;
        // Clearing the scripts right after parsing keeps the next call from parsing this
        // multi-megabyte answer again; with no answer found, a default Answer is returned.
        auto answers = testing::answersOf(*host);
        host->engine->scripts.clear();
        return answers.empty() ? Answer{} : answers.back();
    }

    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    std::shared_ptr<ScriptedClipboard> clipboard = std::make_shared<ScriptedClipboard>();
    std::shared_ptr<OrientationHost> host;
    // Increased on every call() to build its callback id.
    int calls = 0;
};

TEST_F(SystemPluginsTest, EachHapticActionPlaysItsEventAndAnswersOk) {
    struct Case {
        const char* action;
        Array arguments;
        const char* event; // nullptr: plays nothing
    };
    // Each case names the event it must play; actions with no event must play nothing and still
    // answer OK.
    const Case cases[] = {
        {"notification", {Dict{{"type", "warning"}}}, "battery-caution"},
        {"notification", {Dict{{"type", "error"}}}, "phone-failure"},
        {"notification", {Dict{{"type", "other"}}}, "message-new-instant"},
        {"notification", {}, "message-new-instant"},
        {"notification", {"warning"}, "message-new-instant"}, // options that are no dictionary are absent
        {"selection", {}, "button-released"},
        {"impact", {Dict{{"style", "rigid"}}}, "button-pressed"},
        {"impact", {Array{"heavy"}}, "button-pressed"},
        {"weakBoom", {}, "button-pressed"},
        {"strongBoom", {}, "window-close"},
        {"burst", {}, "phone-failure"},
        {"gestureSelectionStart", {}, nullptr},
        {"gestureSelectionChanged", {}, "button-released"},
        {"gestureSelectionEnd", {}, nullptr},
    };
    // Events are cleared per case, so each comparison sees only the events of its own action.
    for (const auto& c : cases) {
        feedback->events.clear();
        Answer answer = call("TapticEngine", c.action, c.arguments);
        EXPECT_EQ(answer.status, OK) << c.action;
        EXPECT_TRUE(answer.message.isNull()) << c.action;
        EXPECT_EQ(feedback->events, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{})
            << c.action << " " << json::toJson(Value(c.arguments));
    }
    // eventFor takes an "action.style" key; a medium impact maps to the same event as the rigid
    // and array-argument impacts above.
    EXPECT_EQ(TapticEngine::eventFor("impact.medium"), "button-pressed");
}

// Runs twice: once before any gesture, once after a gestureSelectionEnd. Both times a change is
// refused until gestureSelectionStart has been sent.
TEST_F(SystemPluginsTest, GestureChangesNeedAStartedSelection) {
    for (const char* before : {"", "gestureSelectionEnd"}) {
        // The empty string sends nothing first.
        if (*before) call("TapticEngine", before);
        Answer answer = call("TapticEngine", "gestureSelectionChanged");
        EXPECT_EQ(answer.status, ERROR);
        EXPECT_EQ(answer.message, Value("Invoke gestureSelectionStart first"));
        call("TapticEngine", "gestureSelectionStart");
        EXPECT_EQ(call("TapticEngine", "gestureSelectionChanged").status, OK);
    }
    // With no feedback installed, a haptic action still answers OK.
    HapticFeedback::install(nullptr); // no daemon: still OK for the page
    EXPECT_EQ(call("TapticEngine", "burst").status, OK);
}

// Bits 3 give the host the list {1, 2} (portrait), 8 and 12 turn the window to landscape left, and
// 15 gives all four orientations back.
TEST_F(SystemPluginsTest, LocksTurnTheWindowAndOnlyReleasingALockTurnsItBack) {
    DeviceOrientation& device = DeviceOrientation::shared();
    // 800 wide by 600 high is wider than tall, so the orientation reads as landscape right.
    device.windowResized(800, 600); // landscape
    ASSERT_EQ(device.interfaceOrientation(), DeviceOrientation::kLandscapeRight);

    EXPECT_EQ(call("Orientation", "screenOrientation", {3}).status, OK); // landscape: to portrait
    EXPECT_EQ(device.interfaceOrientation(), DeviceOrientation::kPortrait);
    EXPECT_EQ(host->lists.back(), (std::vector<int>{1, 2}));
    // Locking again from portrait to landscape bits turns the window to landscape left.
    call("Orientation", "screenOrientation", {8});
    EXPECT_EQ(device.interfaceOrientation(), DeviceOrientation::kLandscapeLeft);
    // Unlocking with all bits restores the orientation held before the first lock, not the one
    // held before this lock.
    call("Orientation", "screenOrientation", {15});
    EXPECT_EQ(device.interfaceOrientation(), DeviceOrientation::kLandscapeRight)
        << "back to before the first lock";
    EXPECT_EQ(host->lists.back(), (std::vector<int>{1, 2, 3, 4}));

    // The user turns the window; a second unlock leaves it there.
    device.windowResized(600, 800);
    ASSERT_EQ(device.interfaceOrientation(), DeviceOrientation::kPortrait);
    // The user's turn replaced the remembered orientation, so this unlock has nothing to restore.
    call("Orientation", "screenOrientation", {15});
    EXPECT_EQ(device.interfaceOrientation(), DeviceOrientation::kPortrait);

    // Already in the allowed aspect: nothing turns.
    call("Orientation", "screenOrientation", {3});
    EXPECT_EQ(device.interfaceOrientation(), DeviceOrientation::kPortrait);
    // From portrait, a landscape-only lock turns the window to landscape left.
    call("Orientation", "screenOrientation", {12});
    EXPECT_EQ(device.interfaceOrientation(), DeviceOrientation::kLandscapeLeft);
}

TEST_F(SystemPluginsTest, BitsNamingNoOrientationAreRefused) {
    // Zero and 16 name no orientation bit, and a string or null is no number. All of them must be
    // refused.
    for (Value bits : {Value(0), Value(16), Value("4"), Value(nullptr)}) {
        auto before = host->lists.size();
        Answer answer = call("Orientation", "screenOrientation", {bits});
        EXPECT_EQ(answer.status, INVALID_ACTION) << json::toJson(bits);
        EXPECT_EQ(answer.message, Value("Error calling to set supported orientations"));
        // An unchanged count shows that no list reached the host.
        EXPECT_EQ(host->lists.size(), before);
    }
}

TEST_F(SystemPluginsTest, ClipboardCopiesPastesAndClears) {
    EXPECT_EQ(call("Clipboard", "paste").message, Value("")) << "an empty clipboard pastes as empty text";
    std::string big(4 * 1024 * 1024, 'x'); // 10 MiB crosses the real clipboard in the e2e test
    big[5] = '\xff';                       // not UTF-8: the bridge's JSON makes it U+FFFD on the way in
    Answer copied = call("Clipboard", "copy", {big});
    EXPECT_EQ(copied.status, OK);
    Answer pasted = call("Clipboard", "paste");
    // Copy answers with the text it stored, so the paste must match that answer rather than `big`.
    EXPECT_EQ(pasted.message, copied.message);
    // The byte 0xff becomes U+FFFD, three bytes in UTF-8, so the text grows by two: 4194304 + 2.
    EXPECT_EQ(pasted.message.asString().size(), big.size() + 2);

    Answer cleared = call("Clipboard", "clear");
    // Clear answers true, and a paste afterwards is empty again.
    EXPECT_EQ(cleared.message, Value(true));
    EXPECT_EQ(call("Clipboard", "paste").message, Value(""));

    // A number, null or a dictionary is no text, so copy refuses each of them with the same
    // message.
    for (Value bad : {Value(12), Value(nullptr), Value(Dict{})}) {
        Answer refused = call("Clipboard", "copy", {bad});
        EXPECT_EQ(refused.status, ERROR);
        EXPECT_EQ(refused.message, Value("copy needs a text to copy"));
    }
    EXPECT_EQ(call("Clipboard", "copy").status, ERROR);
    // The clipboard stays empty after the clear above, so none of the refused copies reached it.
    EXPECT_EQ(clipboard->text, "") << "a refused copy changes nothing";
}

} // namespace
} // namespace tessarin
