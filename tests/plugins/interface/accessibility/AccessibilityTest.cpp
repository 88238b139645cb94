/*
 * Drives the accessibility plugin against a scripted settings source and a web engine that
 * acknowledges announcement scripts on a later run-loop turn. Tests edit the installed
 * ScriptedAccessibility directly, or through change(), which also posts the settings-change
 * notification the plugin listens for. Answers are read back per callback id, sometimes after
 * running the loop for a while so that answers arriving on later turns are included. The cases
 * cover the one-flag-per-query mapping, the listener's life from start to stop, reporting after a
 * return from the background, text zoom, and notifications and announcements.
 */
#include "platform/AppNotifications.h"
#include "platform/NotificationCenter.h"
#include "plugins/interface/accessibility/VLMMobileAccessibility.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <gtest/gtest.h>
#include <mutex>

namespace tessarin {
namespace {

using testing::Answer;
using testing::TestHost;

// Serves the status and preferred body size that the plugin reads. change() and both getters share
// the mutex.
class ScriptedAccessibility : public AccessibilitySettings {
public:
    AccessibilityStatus status() const override {
        std::lock_guard lock(mutex);
        return current;
    }
    double preferredBodyPointSize() const override {
        std::lock_guard lock(mutex);
        return points;
    }
    // Changes the settings as the desktop does: on the main thread, then the notification.
    void change(const std::function<void(AccessibilityStatus&)>& edit) {
        {
            std::lock_guard lock(mutex);
            edit(current);
        }
        NotificationCenter::defaultCenter().post(kDidChangeNotification);
    }
    mutable std::mutex mutex;
    AccessibilityStatus current;
    // 16 points is the size that maps to a 100% text zoom.
    double points = 16;
};

// Answers the announcement script with true on a later turn, as a page whose live region took the text.
class AnnouncingEngine : public testing::ScriptedWebViewEngine {
public:
    // Scripts without the announcer marker go to the base engine unchanged. Announcement scripts
    // are recorded and answered true on a later run-loop turn, never inside this call.
    void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override {
        if (script.find("vlm-accessibility-announcer") == std::string::npos)
            return ScriptedWebViewEngine::evaluateJavaScript(script, std::move(completion));
        scripts.push_back(script);
        runloop::post([completion = std::move(completion)] { completion(Value(true), std::nullopt); });
    }
};

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        AccessibilitySettings::install(settings);
        host = TestHost::make();
        host->engine = std::make_shared<AnnouncingEngine>();
        host->addPlugin<VLMMobileAccessibility>("Accessibility", "VLMMobileAccessibility");
        plugin = std::static_pointer_cast<VLMMobileAccessibility>(host->getCommandInstance("Accessibility"));
    }
    // The plugin and host are released before the settings are uninstalled.
    void TearDown() override {
        plugin.reset();
        host.reset();
        AccessibilitySettings::install(nullptr);
    }
    std::optional<Answer> call(const std::string& action, const Array& arguments = {}) {
        return testing::call(*host, "Accessibility", action, arguments);
    }
    // The predicate never holds, so the loop runs the full wait. This lets answers posted on later
    // turns arrive before they are collected.
    std::vector<Answer> answersTo(const std::string& id, double wait = 0.3) {
        runloop::runUntil([] { return false; }, wait);
        return testing::answersTo(*host, id);
    }
    // A script counts once however often the text appears in it.
    std::size_t scripts(std::string_view text) {
        std::size_t n = 0;
        for (const auto& script : host->engine->scripts)
            n += script.find(text) != std::string::npos;
        return n;
    }

    std::shared_ptr<ScriptedAccessibility> settings = std::make_shared<ScriptedAccessibility>();
    std::shared_ptr<TestHost> host;
    std::shared_ptr<VLMMobileAccessibility> plugin;
};

// For each flag on alone, all 13 queries are asked. Only the query naming that flag answers true.
TEST_F(AccessibilityTest, EachQueryAnswersItsOwnSetting) {
    struct Case {
        const char* action;
        bool AccessibilityStatus::*flag;
    };
    const Case cases[] = {
        {"isScreenReaderRunning", &AccessibilityStatus::screenReader},
        {"isBoldTextEnabled", &AccessibilityStatus::boldText},
        {"isClosedCaptioningEnabled", &AccessibilityStatus::closedCaptioning},
        {"isDarkerSystemColorsEnabled", &AccessibilityStatus::darkerSystemColors},
        {"isGrayscaleEnabled", &AccessibilityStatus::grayscale},
        {"isGuidedAccessEnabled", &AccessibilityStatus::guidedAccess},
        {"isInvertColorsEnabled", &AccessibilityStatus::invertColors},
        {"isMonoAudioEnabled", &AccessibilityStatus::monoAudio},
        {"isReduceMotionEnabled", &AccessibilityStatus::reduceMotion},
        {"isReduceTransparencyEnabled", &AccessibilityStatus::reduceTransparency},
        {"isSpeakScreenEnabled", &AccessibilityStatus::speakScreen},
        {"isSpeakSelectionEnabled", &AccessibilityStatus::speakSelection},
        {"isSwitchControlRunning", &AccessibilityStatus::switchControl},
    };
    for (const auto& c : cases) {
        // Value-initialising turns every flag off before exactly one is set.
        settings->current = {};
        settings->current.*c.flag = true;
        for (const auto& other : cases) {
            auto answer = call(other.action);
            ASSERT_TRUE(answer) << other.action;
            // Comparing member pointers decides which query should see true.
            EXPECT_EQ(answer->message, Value(other.flag == c.flag))
                << c.action << " on, asked " << other.action;
        }
    }
    settings->current = {};
    settings->current.reduceMotion = true;
    // The static dictionary holds 13 entries, keyed by the same names as the query actions.
    auto status = VLMMobileAccessibility::statusDictionary(settings->current);
    EXPECT_EQ(status.size(), 13u);
    EXPECT_EQ(status.at("isReduceMotionEnabled"), Value(true));
    EXPECT_EQ(status.at("isScreenReaderRunning"), Value(false));
}

// start answers at once with the current status. Each change then adds an answer with keepCallback
// set, and stop sends a final answer with keepCallback cleared. Changes after stop reach nobody,
// which gives four answers in all.
TEST_F(AccessibilityTest, TheListenerHearsEveryChangeUntilStop) {
    testing::sendCommand(*host, "INVALID", "Accessibility", "stop"); // no listener: nothing to tell
    testing::sendCommand(*host, "listener", "Accessibility", "start");
    // Waiting for start's first answer keeps it ahead of the change answers.
    runloop::runUntil([&] { return !testing::answersTo(*host, "listener").empty(); }, 5);
    settings->change([](AccessibilityStatus& s) { s.boldText = true; });
    settings->change([](AccessibilityStatus& s) { s.darkerSystemColors = true; });
    testing::sendCommand(*host, "INVALID", "Accessibility", "stop");
    // Waiting for stop's closing answer places the later change after the listener has ended.
    runloop::runUntil([&] { return testing::answersTo(*host, "listener").size() == 4; }, 5);
    settings->change([](AccessibilityStatus& s) { s.screenReader = true; });

    auto got = answersTo("listener");
    ASSERT_EQ(got.size(), 4u);
    std::vector<bool> keeps;
    for (const auto& answer : got)
        keeps.push_back(answer.keepCallback);
    EXPECT_EQ(keeps, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(*got[0].message.find("isBoldTextEnabled"), Value(false));
    EXPECT_EQ(*got[1].message.find("isBoldTextEnabled"), Value(true));
    EXPECT_EQ(*got[2].message.find("isDarkerSystemColorsEnabled"), Value(true));
    EXPECT_EQ(*got[3].message.find("isScreenReaderRunning"), Value(false));
}

// A return is detected from background, then foreground, then activation. An activation with no
// prior background adds nothing, and repeated activations add only one report.
TEST_F(AccessibilityTest, ReturningFromTheBackgroundReportsOnceAfterActivation) {
    testing::sendCommand(*host, "listener", "Accessibility", "start");
    runloop::runUntil([&] { return !testing::answersTo(*host, "listener").empty(); }, 5);
    auto& center = NotificationCenter::defaultCenter();
    for (int round = 1; round <= 2; ++round) {
        center.post(AppNotification::DidBecomeActive); // not away yet: nothing
        center.post(AppNotification::DidEnterBackground);
        // The value changes while away, so the report must show the new value: true in round 1,
        // false in round 2.
        settings->current.monoAudio = round == 1;
        center.post(AppNotification::WillEnterForeground);
        center.post(AppNotification::DidBecomeActive);
        // The report is not yet among the answers right after the activation; it shows up only
        // after running the loop.
        EXPECT_EQ(testing::answersTo(*host, "listener").size(), static_cast<std::size_t>(round));
        center.post(AppNotification::DidBecomeActive); // the next activation only
        auto got = answersTo("listener", 0.3);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(*got.back().message.find("isMonoAudioEnabled"), Value(round == 1));
        EXPECT_TRUE(got.back().keepCallback);
    }
}

// The zoom is the preferred size over 16 points as a whole percent. The page gets a
// webkitTextSizeAdjust script, and observers get the factor over 100.
TEST_F(AccessibilityTest, TextZoomFollowsThePreferredSizeAndThePage) {
    std::vector<double> zooms;
    // Collects the factor carried by each text-zoom notification. The token is kept for the whole
    // test.
    auto token = NotificationCenter::defaultCenter().addObserver(
        AccessibilitySettings::kTextZoomNotification, nullptr,
        [&](const Notification& n) { zooms.push_back(std::any_cast<double>(n.object)); });
    struct Case {
        double points;
        double zoom;
        const char* script;
    };
    // 17/16 is 1.0625, which becomes 106%, so the notified factor is 1.06 rather than 1.0625.
    const Case cases[] = {{17, 106, "webkitTextSizeAdjust= '106.000000%'"},
                          {20, 125, "webkitTextSizeAdjust= '125.000000%'"},
                          {16, 100, "webkitTextSizeAdjust= '100.000000%'"}};
    for (const auto& c : cases) {
        settings->points = c.points;
        auto answer = call("updateTextZoom");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.numberOr(-1), c.zoom);
        EXPECT_EQ(call("getTextZoom")->message.numberOr(-1), c.zoom);
        runloop::runUntil([&] { return scripts(c.script) > 0; }, 2);
        // Each update writes exactly one script to the page.
        EXPECT_EQ(scripts(c.script), 1u);
    }
    EXPECT_EQ(call("setTextZoom", {150})->message.numberOr(-1), 150);
    EXPECT_EQ(call("getTextZoom")->message.numberOr(-1), 150);
    // The three updates plus setTextZoom give four notifications.
    runloop::runUntil([&] { return zooms.size() == 4; }, 2);
    EXPECT_EQ(zooms, (std::vector<double>{1.06, 1.25, 1.0, 1.5}));

    // Zero, negative and non-number values answer ERROR and leave the zoom at 150.
    for (Value bad : {Value(0), Value(-20), Value("120"), Value(true), Value(Array{})}) {
        auto answer = call("setTextZoom", {bad});
        ASSERT_TRUE(answer) << json::toJson(bad);
        EXPECT_EQ(answer->status, ERROR);
        EXPECT_EQ(call("getTextZoom")->message.numberOr(-1), 150) << json::toJson(bad);
    }
    // Sent with no arguments, setTextZoom answers nothing at all.
    testing::sendCommand(*host, "silent", "Accessibility", "setTextZoom");
    EXPECT_TRUE(answersTo("silent").empty());
}

TEST_F(AccessibilityTest, NotificationsNeedTheScreenReaderAndAKnownCode) {
    // Without a running screen reader, a post answers ERROR with a null message.
    auto refused = call("postNotification", {1008, "Saved"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, ERROR);
    EXPECT_TRUE(refused->message.isNull());

    settings->current.screenReader = true;
    // These codes answer at once, with wasSuccessful as the string "true".
    for (int code : {1000, 1001, 1009}) {
        auto answer = call("postNotification", {code, "Moved"});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message, Value(Dict{{"stringValue", "Moved"}, {"wasSuccessful", "true"}})) << code;
    }
    // Missing text comes back as an empty stringValue.
    EXPECT_EQ(call("postNotification", {1000})->message,
              Value(Dict{{"stringValue", ""}, {"wasSuccessful", "true"}}));
    // Code 1002 answers ERROR even with the screen reader running.
    EXPECT_EQ(call("postNotification", {1002, "x"})->status, ERROR);
}

// Code 1008 goes to the page through the announcer script. Each command answers once, only after
// the engine's later reply.
TEST_F(AccessibilityTest, EachAnnouncementAnswersItsOwnCommandOnce) {
    settings->current.screenReader = true;
    testing::sendCommand(*host, "listener", "Accessibility", "start");
    testing::sendCommand(*host, "first", "Accessibility", "postNotification", {1008, "One"});
    testing::sendCommand(*host, "second", "Accessibility", "postNotification",
                         {1008, "Two \"quoted\"\u2028"});
    // Stopping the listener before the replies arrive does not cancel the pending announcements.
    testing::sendCommand(*host, "INVALID", "Accessibility", "stop");
    runloop::runUntil(
        [&] {
            return testing::answersTo(*host, "second").size() == 1 &&
                   testing::answersTo(*host, "first").size() == 1;
        },
        5);
    auto first = answersTo("first");
    auto second = answersTo("second");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Here wasSuccessful is a boolean true, unlike the string "true" of the immediate codes.
    EXPECT_EQ(first[0].message, Value(Dict{{"stringValue", "One"}, {"wasSuccessful", true}}));
    // Quotes and U+2028 survive the round trip through the script unchanged.
    EXPECT_EQ(second[0].message,
              Value(Dict{{"stringValue", "Two \"quoted\"\u2028"}, {"wasSuccessful", true}}));
    // One assertive live-region script per announcement.
    EXPECT_EQ(scripts("aria-live','assertive'"), 2u);
}

} // namespace
} // namespace tessarin
