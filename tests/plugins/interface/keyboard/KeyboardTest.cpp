/*
 * Drives the keyboard plugin through a test host: each test sets preferences, starts the plugin,
 * posts keyboard notifications that carry a height and a slide duration, and then checks the page
 * scripts that were run, the web view's bottom inset on the shared keyboard panel, and the
 * plugin's own state. The shared panel and device orientation are reset around every test, so one
 * test's inset or window size cannot carry into the next. Most waits run the run loop until a
 * condition holds or a short time passes, because insets and some scripts arrive only after the
 * slide.
 */
#include "platform/DeviceOrientation.h"
#include "platform/KeyboardPanel.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "plugins/interface/keyboard/VLMQuessaKeyboard.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::TestHost;

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        KeyboardPanel::shared().reset();
        DeviceOrientation::shared().reset();
        // The 800 height set here is the second number the page-mode resize scripts are expected
        // to carry.
        DeviceOrientation::shared().windowResized(400, 800);
    }
    void TearDown() override {
        // The host is dropped before the panel is reset, so the reset also clears anything the
        // plugin did as it was released.
        host.reset();
        KeyboardPanel::shared().reset();
    }

    // A host with these preferences and the plugin started.
    VLMQuessaKeyboard& start(std::initializer_list<std::pair<const char*, Value>> preferences = {}) {
        host = TestHost::make();
        // Preferences are written before the plugin is added because the plugin reads them when it
        // starts, as the first test's log and panel checks show.
        for (const auto& [key, value] : preferences)
            host->preferences.setVelmoraSetting(value, key);
        host->addPlugin<VLMQuessaKeyboard>("Keyboard", "VLMQuessaKeyboard");
        plugin = std::static_pointer_cast<VLMQuessaKeyboard>(host->getCommandInstance("Keyboard"));
        return *plugin;
    }
    // The default 0.05 s duration is the slide the showing test waits out before the inset
    // changes; tests pass 0 where the slide itself is not under test.
    void post(const char* name, double height = 0, double duration = 0.05) {
        NotificationCenter::defaultCenter().post(name, nullptr, KeyboardFrame{height, duration});
    }
    // Page scripts (without the evaluation wrapper) run so far that contain `text`.
    std::size_t scripts(std::string_view text) {
        // Draining first lets queued evaluations land before they are counted; each script counts
        // once, however often the text appears in it.
        runloop::drain();
        std::size_t n = 0;
        for (const auto& script : host->engine->scripts)
            n += script.find(text) != std::string::npos;
        return n;
    }
    double inset() const { return KeyboardPanel::shared().webViewBottomInset(); }
    void waitForInset(double expected) {
        // Waits at most 2 seconds and asserts nothing, so callers check the inset themselves
        // afterwards.
        runloop::runUntil([&] { return inset() == expected; }, 2);
    }

    std::shared_ptr<TestHost> host;
    std::shared_ptr<VLMQuessaKeyboard> plugin;
};

TEST_F(KeyboardTest, PreferencesPickModeStyleAccessoryBarAndScrolling) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Value>> preferences;
        unsigned mode;
        const char* log;
        bool accessoryHidden;
        bool dark;
        bool scrollDisabled;
    };
    // Mode numbers are 0 no resize, 1 native, 2 body and 3 quessa. An unknown mode preference
    // keeps native, KeyboardResize false forces 0 even when a mode is given, and
    // KeyboardAppearanceDark true wins over a light KeyboardStyle.
    const Case cases[] = {
        {"defaults", {}, 1, "VLMQuessaKeyboard: resize mode 1", true, false, true},
        {"quessa",
         {{"KeyboardResizeMode", "quessa"}},
         3,
         "VLMQuessaKeyboard: resize mode 3",
         true,
         false,
         true},
        {"body", {{"KeyboardResizeMode", "body"}}, 2, "resize mode 2", true, false, true},
        {"unknown mode keeps native",
         {{"KeyboardResizeMode", "sideways"}},
         1,
         "resize mode 1",
         true,
         false,
         true},
        {"no resize",
         {{"KeyboardResize", false}, {"KeyboardResizeMode", "body"}},
         0,
         "VLMQuessaKeyboard: no resize",
         true,
         false,
         true},
        {"bar shown, dark, scrolling",
         {{"HideKeyboardFormAccessoryBar", false}, {"KeyboardAppearanceDark", true}, {"ScrollEnabled", true}},
         1,
         "resize mode 1",
         false,
         true,
         false},
        {"style text", {{"KeyboardStyle", "DARK"}}, 1, "resize mode 1", true, true, true},
        {"dark wins over style",
         {{"KeyboardStyle", "light"}, {"KeyboardAppearanceDark", true}},
         1,
         "resize mode 1",
         true,
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardPanel::shared().reset();
        LogCapture log;
        std::vector<bool> pins;
        // Collects each pin-scroll notification's flag; a disabled scroll, the default, must post
        // exactly one true at start, and an enabled one must post none.
        auto token = NotificationCenter::defaultCenter().addObserver(
            KeyboardPanel::kPinScrollNotification, nullptr,
            [&](const Notification& n) { pins.push_back(std::any_cast<bool>(n.object)); });
        // The host is built inline rather than through start, after the log capture and observer
        // exist, so the start-up log line and notification are caught.
        host = TestHost::make();
        for (const auto& [key, value] : c.preferences)
            host->preferences.setVelmoraSetting(value, key);
        host->addPlugin<VLMQuessaKeyboard>("Keyboard", "VLMQuessaKeyboard");
        auto made = std::static_pointer_cast<VLMQuessaKeyboard>(host->getCommandInstance("Keyboard"));
        EXPECT_EQ(made->resizeMode(), c.mode);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(KeyboardPanel::shared().accessoryBarHidden(), c.accessoryHidden);
        EXPECT_EQ(KeyboardPanel::shared().dark(), c.dark);
        EXPECT_EQ(made->scrollDisabled(), c.scrollDisabled);
        EXPECT_EQ(pins, c.scrollDisabled ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

TEST_F(KeyboardTest, ShowingRunsTheScriptsAndShortensTheWebViewAfterTheSlide) {
    start();
    post(kKeyboardWillShowNotification, 336, 0.05);
    EXPECT_EQ(scripts("Keyboard.fireOnShowing(336);"), 1u);
    // The will-show runs fireOnShowing at once, but the inset stays 0 until the 0.05 s slide ends.
    EXPECT_EQ(inset(), 0) << "the frame follows after the slide";
    waitForInset(336);
    EXPECT_EQ(inset(), 336);
    post(kKeyboardDidShowNotification, 336);
    EXPECT_EQ(scripts("Keyboard.fireOnShow(336);"), 1u);

    // The hide path mirrors the show: will-hide restores the inset and runs fireOnHiding, and
    // did-hide runs fireOnHide.
    post(kKeyboardWillHideNotification);
    waitForInset(0);
    EXPECT_EQ(inset(), 0);
    EXPECT_EQ(scripts("Keyboard.fireOnHiding();"), 1u);
    post(kKeyboardDidHideNotification);
    EXPECT_EQ(scripts("Keyboard.fireOnHide();"), 1u);
}

TEST_F(KeyboardTest, PageModesGetTheResizeScriptInsteadOfAShorterWebView) {
    struct Case {
        const char* mode;
        const char* script;
    };
    // Only the element argument differs by mode; 336 is the keyboard height and 800 the window
    // height from SetUp.
    const Case cases[] = {
        {"body", "Keyboard.fireOnResize(336, 800, document.body);"},
        {"quessa", "Keyboard.fireOnResize(336, 800, document.querySelector('qsa-app'));"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each iteration starts a fresh host, which drops the previous one.
        start({{"KeyboardResizeMode", c.mode}});
        post(kKeyboardWillShowNotification, 336, 0);
        runloop::runUntil([&] { return scripts("fireOnResize") > 0; }, 2);
        EXPECT_EQ(scripts(c.script), 1u);
        // In page modes the web view keeps its full height and the page resizes itself.
        EXPECT_EQ(inset(), 0);
    }
}

TEST_F(KeyboardTest, AHideGivesTheFullHeightBackWhateverTheModeBecame) {
    // Each run starts in native mode with the inset at 300 and switches mode while the keyboard is
    // up; the hide must still restore a 0 inset and 0 padding, whatever mode was chosen.
    for (const char* mode : {"body", "quessa", "none", "native"}) {
        SCOPED_TRACE(mode);
        start();
        post(kKeyboardWillShowNotification, 300, 0);
        waitForInset(300);
        ASSERT_EQ(inset(), 300);
        sendCommand(*host, "INVALID", "Keyboard", "setResizeMode", {mode});
        post(kKeyboardWillHideNotification);
        waitForInset(0);
        EXPECT_EQ(inset(), 0);
        EXPECT_EQ(plugin->paddingBottom(), 0);
    }
}

TEST_F(KeyboardTest, SwitchingFieldsNeverRunsTheHidingScriptAndHidesRunItOnce) {
    start();
    post(kKeyboardWillShowNotification, 300, 0);
    post(kKeyboardWillHideNotification);
    post(kKeyboardWillHideNotification);
    post(kKeyboardWillShowNotification, 300, 0);
    // A predicate that never holds just runs the loop for the full 0.1 s. A will-hide followed by
    // a will-show, as when focus moves between fields, must leave no fireOnHiding behind.
    runloop::runUntil([] { return false; }, 0.1);
    EXPECT_EQ(scripts("Keyboard.fireOnHiding();"), 0u);

    post(kKeyboardWillHideNotification);
    post(kKeyboardWillHideNotification);
    runloop::runUntil([] { return false; }, 0.1);
    // Two back-to-back hides produce a single hiding script.
    EXPECT_EQ(scripts("Keyboard.fireOnHiding();"), 1u);
}

TEST_F(KeyboardTest, TheSameHeightTwiceUpdatesTheFrameOnce) {
    start();
    // The capture starts after start, so only the two shows are counted; the second show with the
    // same 250 height must not update the frame again.
    LogCapture log;
    post(kKeyboardWillShowNotification, 250, 0);
    waitForInset(250);
    post(kKeyboardWillShowNotification, 250, 0);
    runloop::runUntil([] { return false; }, 0.3);
    EXPECT_EQ(log.count("VLMQuessaKeyboard: updating frame"), 1u);
}

TEST_F(KeyboardTest, ActionsReadTheirArgumentsLeniently) {
    start();
    struct Case {
        Array arguments;
        bool answer;
    };
    // Missing or null arguments mean hide (true), and 1 counts as true, but a string such as yes
    // counts as false. The answer echoes the value that was applied.
    const Case bars[] = {{{false}, false}, {{1}, true}, {{"yes"}, false},
                         {{true}, true},   {{}, true},  {{nullptr}, true}};
    for (const auto& c : bars) {
        auto answer = call(*host, "Keyboard", "hideFormAccessoryBar", c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message, Value(c.answer)) << json::toJson(Value(c.arguments));
        EXPECT_EQ(KeyboardPanel::shared().accessoryBarHidden(), c.answer);
    }

    // Action modes are case-sensitive, and, unlike the preference, anything unknown, such as Body
    // or 7, gives 0 rather than keeping native.
    const std::pair<Value, unsigned> modes[] = {
        {"quessa", 3}, {"body", 2}, {"native", 1}, {"Body", 0}, {7, 0}};
    for (const auto& [mode, expected] : modes) {
        sendCommand(*host, "INVALID", "Keyboard", "setResizeMode", {mode});
        EXPECT_EQ(plugin->resizeMode(), expected) << json::toJson(mode);
    }

    // Style text is matched without regard to case; a non-text value falls back to light.
    const std::pair<Value, const char*> styles[] = {{"Dark", "dark"}, {42, "light"}, {"LIGHT", "light"}};
    for (const auto& [style, expected] : styles) {
        sendCommand(*host, "INVALID", "Keyboard", "keyboardStyle", {style});
        EXPECT_EQ(plugin->style(), expected);
        EXPECT_EQ(KeyboardPanel::shared().dark(), std::string(expected) == "dark");
    }

    sendCommand(*host, "INVALID", "Keyboard", "disableScroll", {false});
    EXPECT_FALSE(plugin->scrollDisabled());
    // Null leaves scrolling enabled, the same as false.
    sendCommand(*host, "INVALID", "Keyboard", "disableScroll", {nullptr});
    EXPECT_FALSE(plugin->scrollDisabled());
    sendCommand(*host, "INVALID", "Keyboard", "disableScroll", {true});
    EXPECT_TRUE(plugin->scrollDisabled());

    // Hiding the keyboard is done through a page script that calls blur().
    sendCommand(*host, "INVALID", "Keyboard", "hide");
    EXPECT_EQ(scripts("blur()"), 1u);
}

TEST_F(KeyboardTest, HundredsOfFocusChangesKeepTheEventsInOrder) {
    start();
    for (int i = 0; i < 300; ++i) {
        // Heights alternate between 200 and 201, so consecutive shows never carry the same height.
        post(kKeyboardWillShowNotification, 200 + i % 2, 0);
        post(kKeyboardDidShowNotification, 200 + i % 2);
        post(kKeyboardWillHideNotification);
        post(kKeyboardDidHideNotification);
    }
    runloop::runUntil([] { return false; }, 0.2);
    // Every show is answered in order; only the last hide's hiding script survives.
    std::vector<std::string> events;
    for (const auto& script : host->engine->scripts)
        for (const char* name : {"fireOnShowing(", "fireOnShow(", "fireOnHiding(", "fireOnHide("})
            if (script.find(std::string("Keyboard.") + name) != std::string::npos) events.push_back(name);
    // Each cycle gives three events (showing, show, hide), plus one hiding script overall: with
    // 300 cycles that is 901. The surviving hiding script arrives last, after the final
    // fireOnHide.
    ASSERT_EQ(events.size(), 300u * 3 + 1);
    EXPECT_EQ(events[0], "fireOnShowing(");
    EXPECT_EQ(events[1], "fireOnShow(");
    EXPECT_EQ(events[2], "fireOnHide(");
    EXPECT_EQ(events.back(), "fireOnHiding(");
    EXPECT_EQ(inset(), 0);
}

} // namespace
} // namespace tessarin
