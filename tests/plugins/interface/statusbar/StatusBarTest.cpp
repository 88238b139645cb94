/*
 * Checks the status bar plugin against a host controller that records the hidden flag and style it
 * is given and copies them onto the shared status bar only when an appearance update is asked for.
 * start builds that host by hand, optionally with an Info.plist that turns controller-based
 * appearance off, in which case styles must reach the bar without the controller's refresh.
 * Commands are sent and the run loop drained; visibility and tap events go to the StatusBar0
 * callback that ready() sends _ready with, and events() reads them back. The shared bar is reset
 * around every test, and any temporary bundle is deleted.
 */
#include "platform/StatusBar.h"

#include "bridge/VLMNotifications.h"
#include "platform/Log.h"
#include "plugins/interface/statusbar/VLMStatusBar.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::TestHost;

// A host controller that answers for the status bar the way the shell's does.
class StatusBarHost : public TestHost {
public:
    void sb_setHideStatusBar(bool hidden) override { hide = hidden; }
    void sb_setStatusBarStyle(int value) override { style = value; }
    // Pushes the stored hidden flag and style onto the shared bar, so in controller mode a style
    // change shows only through this call; refreshes lets a test tell whether the call was made.
    bool setNeedsStatusBarAppearanceUpdate() override {
        ++refreshes;
        StatusBar::shared().setHidden(hide);
        StatusBar::shared().setStyle(style);
        return true;
    }
    const Bundle& bundle() const override { return info; }
    Bundle info;
    bool hide = false;
    int style = 0;
    int refreshes = 0;
};

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override { StatusBar::shared().reset(); }
    void TearDown() override {
        host.reset();
        StatusBar::shared().reset();
        // Only the application-mode start creates a bundle directory; otherwise the path is empty.
        if (!bundleDir.empty()) fs::remove_all(bundleDir);
    }

    // Starts the plugin; `controllerBased` false writes an Info.plist that turns the controller's say off.
    VLMStatusBar& start(std::initializer_list<std::pair<const char*, Value>> preferences = {},
                        bool controllerBased = true) {
        Bundle bundle;
        if (!controllerBased) {
            // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array
            // rather than a string literal.
            char pattern[] = "/tmp/statusbar-XXXXXX";
            bundleDir = mkdtemp(pattern);
            std::ofstream(bundleDir / "Info.plist")
                << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                   "<key>UIViewControllerBasedStatusBarAppearance</key><false/></dict></plist>";
            bundle = *Bundle::load(bundleDir);
        }
        // The host is assembled by hand instead of through TestHost::make so that it is a
        // StatusBarHost; the engine, queue and delegate are in place before the plugin is added.
        host = std::make_shared<StatusBarHost>();
        host->info = std::move(bundle);
        host->engine = std::make_shared<testing::ScriptedWebViewEngine>();
        host->queue = std::make_shared<VLMCommandQueue>(host);
        host->delegate = std::make_shared<VLMCommandDelegateImpl>(host);
        for (const auto& [key, value] : preferences)
            host->preferences.setVelmoraSetting(value, key);
        host->addPlugin<VLMStatusBar>("StatusBar", "VLMStatusBar");
        plugin = std::static_pointer_cast<VLMStatusBar>(host->getCommandInstance("StatusBar"));
        return *plugin;
    }
    void send(const std::string& action, Array arguments = {}) {
        // Commands go out with the INVALID callback id, so their answers are not among the
        // StatusBar0 events; draining lets their effects land before the caller checks them.
        testing::sendCommand(*host, "INVALID", "StatusBar", action, arguments);
        runloop::drain();
    }
    std::vector<Answer> events() {
        runloop::drain();
        return testing::answersTo(*host, "StatusBar0");
    }
    void ready() { testing::sendCommand(*host, "StatusBar0", "StatusBar", "_ready"); }

    fs::path bundleDir;
    std::shared_ptr<StatusBarHost> host;
    std::shared_ptr<VLMStatusBar> plugin;
};

TEST_F(StatusBarTest, StartUpAppliesColourAndStyleAndOverlaysThePage) {
    start({{"statusbarbackgroundcolor", "#336699"}, {"statusbarstyle", "LightContent"}});
    StatusBar& bar = StatusBar::shared();
    EXPECT_TRUE(bar.present());
    // Each hex pair maps to its value over 255; for example, 0x33 gives 51/255 = 0.2.
    EXPECT_EQ(bar.stripColor(), (Rgba{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}));
    EXPECT_EQ(bar.style(), StatusBar::kStyleLightContent);
    // The overlay is on by default, so the coloured strip is hidden and the page starts at the
    // top.
    EXPECT_TRUE(plugin->statusBarOverlaysWebView());
    EXPECT_FALSE(bar.stripShown());
    EXPECT_EQ(bar.webViewTop(), 0);

    send("overlaysWebView", {false});
    // Leaving the overlay shows the strip and pushes the page down by the bar's height.
    EXPECT_TRUE(bar.stripShown());
    EXPECT_EQ(bar.webViewTop(), StatusBar::kHeight);
    send("overlaysWebView", {"no"}); // a non-number overlays
    EXPECT_FALSE(bar.stripShown());
    EXPECT_EQ(bar.webViewTop(), 0);
}

TEST_F(StatusBarTest, StylesGoThroughTheControllerOrTheApplication) {
    struct Case {
        const char* action;
        int style;
    };
    // LightContent, BlackOpaque and BlackTranslucent all end up as style 1 and default as 0;
    // alternating with styleDefault makes every step a real change.
    const Case cases[] = {{"styleLightContent", 1},
                          {"styleDefault", 0},
                          {"styleBlackOpaque", 1},
                          {"styleDefault", 0},
                          {"styleBlackTranslucent", 1}};
    for (bool controllerBased : {true, false}) {
        SCOPED_TRACE(controllerBased ? "controller" : "application");
        start({}, controllerBased);
        for (const auto& c : cases) {
            send(c.action);
            EXPECT_EQ(StatusBar::shared().style(), c.style) << c.action;
        }
        // Only the controller-based run refreshes the controller, while the application-based run
        // reaches the same styles without it.
        EXPECT_EQ(host->refreshes > 0, controllerBased);
        // Ends and restarts the fixture by hand, so the next run starts from a reset bar with any
        // bundle directory removed.
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBarTest, ColoursChangeOnlyForValidTextsAndNamesSurviveARebuild) {
    start();
    StatusBar& bar = StatusBar::shared();
    send("backgroundColorByHexString", {"#FF0000"});
    const Rgba red{1, 0, 0, 1};
    EXPECT_EQ(bar.stripColor(), red);
    // Short, eight-digit, non-hex, hashless and spaced texts are all rejected and leave red in
    // place.
    for (Value text :
         {Value("#F00"), Value("#FF000080"), Value("#GG0000"), Value("FF0000x"), Value("#ff00 0")}) {
        send("backgroundColorByHexString", {text});
        EXPECT_EQ(bar.stripColor(), red) << json::toJson(text);
    }
    send("backgroundColorByHexString", {12});
    EXPECT_EQ(bar.stripColor(), (Rgba{0, 0, 0, 1})) << "a non-text value counts as #000000";

    send("backgroundColorByName", {"darkGray"});
    EXPECT_EQ(bar.stripColor(), (Rgba{1 / 3.0, 1 / 3.0, 1 / 3.0, 1}));
    // An unknown name keeps the current colour, whereas a null name further down falls back to
    // black.
    send("backgroundColorByName", {"chartreuse"});
    EXPECT_EQ(bar.stripColor(), (Rgba{1 / 3.0, 1 / 3.0, 1 / 3.0, 1}));
    // Rebuilding the strip (leaving and entering the overlay) keeps the named colour.
    send("overlaysWebView", {false});
    send("overlaysWebView", {true});
    send("overlaysWebView", {false});
    EXPECT_EQ(bar.stripColor(), (Rgba{1 / 3.0, 1 / 3.0, 1 / 3.0, 1}));
    send("backgroundColorByName", {nullptr});
    EXPECT_EQ(bar.stripColor(), (Rgba{0, 0, 0, 1}));
}

TEST_F(StatusBarTest, VisibilityEventsComeAtReadyAndOncePerChange) {
    start();
    ready();
    send("hide");
    send("hide");
    send("show");
    send("show");
    send("hide");
    auto got = events();
    std::vector<Value> seen;
    for (const auto& answer : got) {
        EXPECT_TRUE(answer.keepCallback);
        seen.push_back(answer.message);
    }
    // The first true is the state sent at _ready, and after that only real changes are reported:
    // five commands make three changes, which gives four events.
    EXPECT_EQ(seen, (std::vector<Value>{true, false, true, false}));
    EXPECT_TRUE(StatusBar::shared().hidden());
    EXPECT_FALSE(plugin->statusBarVisible());
    // A hidden bar also reports a frame height of zero.
    EXPECT_EQ(StatusBar::shared().frameHeight(), 0);
}

TEST_F(StatusBarTest, HidingMovesThePageUpAndShowingBringsTheStripBack) {
    start();
    send("overlaysWebView", {false});
    StatusBar& bar = StatusBar::shared();
    // Hiding removes the strip and lets the page reach the top, even with the overlay off.
    send("hide");
    EXPECT_FALSE(bar.stripShown());
    EXPECT_EQ(bar.webViewTop(), 0);
    send("show");
    EXPECT_TRUE(bar.stripShown());
    EXPECT_EQ(bar.webViewTop(), StatusBar::kHeight);
}

TEST_F(StatusBarTest, ClicksOnTheStripReachTheListenerAndScrollOnlyWhenAsked) {
    for (bool scrollToTop : {false, true}) {
        SCOPED_TRACE(scrollToTop);
        start({{"statusbardefaultscrolltotop", scrollToTop}});
        StatusBar::shared().tap(); // before _ready: nobody listens
        ready();
        StatusBar::shared().tap();
        auto got = events();
        // There are two answers: the visibility event from _ready, then the tap.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].message, Value(Dict{{"type", "tap"}}));
        EXPECT_TRUE(got[1].keepCallback);
        std::size_t scrolls = 0;
        for (const auto& script : host->engine->scripts)
            scrolls += script.find("window.scrollTo(0, 0)") != std::string::npos;
        // With scrolling asked for, both taps scroll, including the one before _ready, so the
        // scroll does not wait for a listener.
        EXPECT_EQ(scrolls, scrollToTop ? 2u : 0u);
        // After a reload the events stop until the page calls _ready again.
        plugin->onReset();
        StatusBar::shared().tap();
        // Still two, because the tap after the reset sends no event.
        EXPECT_EQ(events().size(), 2u);
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBarTest, ReadyAppliesTheOverlayPreference) {
    start({{"statusbaroverlayswebview", false}});
    // The overlay preference is not applied at start; the strip appears only once the page reports
    // it is ready.
    EXPECT_FALSE(StatusBar::shared().stripShown());
    ready();
    runloop::drain();
    EXPECT_FALSE(plugin->statusBarOverlaysWebView());
    EXPECT_TRUE(StatusBar::shared().stripShown());
}

TEST_F(StatusBarTest, HundredsOfOverlayTogglesEndWhereTheLastOneSaid) {
    start();
    ready();
    // i runs from 0 to 399, so the last toggle (399, odd) sends false: the overlay is off, the
    // strip is shown and the page is pushed down.
    for (int i = 0; i < 400; ++i)
        send("overlaysWebView", {i % 2 == 0});
    EXPECT_TRUE(plugin->statusBarOverlaysWebView() == false);
    EXPECT_TRUE(StatusBar::shared().stripShown());
    EXPECT_EQ(StatusBar::shared().webViewTop(), StatusBar::kHeight);
    EXPECT_EQ(events().size(), 1u) << "toggling the overlay changes no visibility";
}

} // namespace
} // namespace tessarin
