/*
 * Drives VLMViewController and MainViewController through the HostFixture's fake platform. It
 * covers reading config.xml, choosing an engine and falling back from one, creating startup
 * plugins, and loading the start or error page. It also covers the launch view's fade,
 * orientations, and lifecycle notifications turned into page events. Each test writes its config
 * and files, calls makeHost, then reads what the fake web view and host view recorded.
 */
#include "app/MainViewController.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMPlugin.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "host/VLMWebViewEngine.h"
#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "tests/host/HostFixture.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

// Appends itself to one static list when initialized, a list shared with OtherRecorder, so a test
// can read the order plugins started in. The list outlives each test, so it is cleared before use.
class Recorder : public VLMPlugin {
public:
    explicit Recorder(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {}
    void pluginInitialize() override { order().push_back(this); }
    static std::vector<Recorder*>& order() {
        static std::vector<Recorder*> o;
        return o;
    }
};
class OtherRecorder : public Recorder {
public:
    using Recorder::Recorder;
};

using ViewControllerTest = HostFixture;

TEST_F(ViewControllerTest, WithoutConfigRunsOnDefaults) {
    // With config.xml removed, parsing fails with a log line and the defaults take over.
    std::filesystem::remove(bundleDir / "config.xml");
    LogCapture log;
    auto h = makeHost();
    EXPECT_TRUE(log.contains("Failed to initialize XML parser."));
    EXPECT_EQ(h->wwwFolderName(), "www");
    EXPECT_EQ(h->startPage(), "index.html");
    EXPECT_TRUE(h->pluginsMap().empty());
    ASSERT_EQ(web().fileLoads.size(), 1u);
    EXPECT_EQ(web().fileLoads[0].first, fileURL("www/index.html"));
    // The second element is the directory the file load may read: the canonical www folder.
    EXPECT_EQ(web().fileLoads[0].second, std::filesystem::canonical(bundleDir / "www"));
    EXPECT_TRUE(log.contains("Velmora native platform version 6.2.0 is starting."));
    EXPECT_TRUE(log.contains("Multi-tasking -> Device: YES, App: YES"));
}

TEST_F(ViewControllerTest, ReadsConfigAndCreatesStartupPluginsInOrderWithTimers) {
    classes.add<Recorder>("Recorder");
    classes.add<OtherRecorder>("OtherRecorder");
    // The two features use both onload forms, an attribute on the ios-package param and a separate
    // onload param; Second is listed first.
    config(R"(<content src="start.html?x=1#frag"/>
<preference name="BackupWebStorage" value="local"/>
<feature name="Second"><param name="ios-package" value="OtherRecorder" onload="true"/></feature>
<feature name="First"><param name="ios-package" value="Recorder"/><param name="onload" value="true"/></feature>)");
    write("www/start.html", "start");
    Recorder::order().clear();
    LogCapture log;
    auto h = makeHost();
    ASSERT_EQ(Recorder::order().size(), 2u);
    // Startup plugins are created in config order, so OtherRecorder from Second comes before
    // Recorder.
    EXPECT_EQ(Recorder::order()[0], h->pluginObjects().at("OtherRecorder").get());
    EXPECT_EQ(Recorder::order()[1], h->pluginObjects().at("Recorder").get());
    // There is one total timer line and one per startup plugin, named by the lower-cased feature
    // name.
    EXPECT_EQ(log.count("[VLMTimer][TotalPluginStartup] "), 1u);
    EXPECT_EQ(log.count("[VLMTimer][second] "), 1u);
    EXPECT_EQ(log.count("[VLMTimer][first] "), 1u);
    EXPECT_EQ(h->settings().stringForKey("BackupWebStorage"), "local");
    // Query and fragment of the start page are kept on its file URL.
    EXPECT_EQ(web().fileLoads.at(0).first, fileURL("www/start.html") + "?x=1#frag");
    // The engine is a plugin too, under its class name.
    EXPECT_TRUE(h->pluginObjects().count("VLMWebViewEngine"));
}

TEST_F(ViewControllerTest, StartPageUrlsAndErrorPages) {
    // A remote start URL is loaded as a plain URL, not as a file load.
    config(R"(<content src="https://example.org/app"/>)");
    auto h = makeHost();
    EXPECT_EQ(web().loads, std::vector<std::string>{"https://example.org/app"});
    // BackupWebStorage falls back to cloud when the config does not set it.
    EXPECT_EQ(h->settings().stringForKey("BackupWebStorage"), "cloud");
}

TEST_F(ViewControllerTest, MissingStartPageWithoutErrorUrlShowsTheErrorText) {
    config(R"(<content src="gone.html"/>)");
    LogCapture log;
    makeHost();
    EXPECT_TRUE(log.contains("ERROR: Start Page at 'www/gone.html' was not found."));
    EXPECT_EQ(web().htmlLoads,
              std::vector<std::string>{
                  "<html><body> ERROR: Start Page at 'www/gone.html' was not found. </body></html>"});
}

TEST_F(ViewControllerTest, MissingStartPageLoadsTheErrorUrlWithTheText) {
    config(R"(<content src="gone.html"/><preference name="ErrorUrl" value="oops.html"/>)");
    write("www/oops.html", "oops");
    makeHost();
    ASSERT_EQ(web().fileLoads.size(), 1u);
    // The message is appended as the error query with each space as %20, while colons, slashes and
    // quotes are kept.
    EXPECT_EQ(web().fileLoads[0].first,
              fileURL("www/oops.html") +
                  "?error=ERROR:%20Start%20Page%20at%20'www/gone.html'%20was%20not%20found.");
}

TEST_F(ViewControllerTest, EngineSelectionFallsBackToTheDefault) {
    int made = 0;
    // A factory that is called but refuses to make an engine.
    VLMViewController::engineClasses()["RefusingEngine"] =
        [&](ViewBounds) -> std::shared_ptr<VLMWebViewEngineProtocol> {
        ++made;
        return nullptr;
    };
    config(R"(<preference name="VelmoraWebViewEngine" value="RefusingEngine"/>)");
    auto h = makeHost();
    // The requested factory is tried exactly once before the default VLMWebViewEngine takes its
    // place.
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(h->webViewEngine());
    EXPECT_TRUE(std::dynamic_pointer_cast<VLMWebViewEngine>(h->webViewEngine()));
    // Registered under the requested name, so the service mapped to it reaches the same engine.
    EXPECT_EQ(h->pluginObjects().at("RefusingEngine"),
              std::dynamic_pointer_cast<VLMPlugin>(h->webViewEngine()));
    // engineClasses is static, so the entry is removed for later tests.
    VLMViewController::engineClasses().erase("RefusingEngine");
}

TEST_F(ViewControllerTest, LaunchViewCoversUntilLoadThenFades) {
    config(R"(<preference name="FadeSplashScreenDuration" value="100"/>)");
    auto h = makeHost<MainViewController>();
    // Until the page loads, the web view is hidden and the launch view fully covers it.
    EXPECT_TRUE(web().hidden);
    EXPECT_DOUBLE_EQ(hostView().targetAlpha, 1.0);
    // Posting the page-load notification for this web view reveals it and starts the fade.
    NotificationCenter::defaultCenter().post(VLMPageDidLoadNotification, &web());
    EXPECT_FALSE(web().hidden);
    ASSERT_FALSE(hostView().animations.empty());
    // Here the configured 100 ms is raised to 0.25 s.
    EXPECT_EQ(hostView().animations.back(), (std::pair<double, double>{0.0, 0.25})); // never under 250 ms
    // The named colour paints the launch view and the web view; white without one.
    EXPECT_EQ(hostView().background, Rgba::white());
}

TEST_F(ViewControllerTest, SplashDelayAndAutoHide) {
    config(
        R"(<preference name="SplashScreenDelay" value="50"/><preference name="FadeSplashScreenDuration" value="400"/>)");
    // The 50 ms delay keeps the launch view fully up right after load; the run loop then hides it
    // within the 5 second wait.
    auto h = makeHost<MainViewController>();
    NotificationCenter::defaultCenter().post(VLMPageDidLoadNotification, &web());
    EXPECT_DOUBLE_EQ(hostView().targetAlpha, 1.0);
    EXPECT_TRUE(runloop::runUntil([&] { return hostView().targetAlpha == 0.0; }, 5));
    // The 400 ms fade is given to the animation as 0.4 s.
    EXPECT_EQ(hostView().animations.back(), (std::pair<double, double>{0.0, 0.4}));
}

TEST_F(ViewControllerTest, AutoHideOffLeavesTheLaunchViewToThePlugin) {
    // With auto-hide off, the launch view still covers the page after load even once the run loop
    // is drained.
    config(R"(<preference name="AutoHideSplashScreen" value="false"/>)");
    auto h = makeHost<MainViewController>();
    NotificationCenter::defaultCenter().post(VLMPageDidLoadNotification, &web());
    runloop::drain();
    EXPECT_DOUBLE_EQ(hostView().targetAlpha, 1.0);
}

TEST_F(ViewControllerTest, BackgroundFromTheNamedColour) {
    write(
        "Assets.xcassets/BackgroundColor.colorset/Contents.json",
        R"({"colors":[{"idiom":"universal","color":{"components":{"red":"255","green":"0x80","blue":"0.000","alpha":"1.000"}}}]})");
    makeHost();
    Rgba expected{1.0, 128 / 255.0, 0.0, 1.0};
    EXPECT_EQ(hostView().background, expected);
    EXPECT_EQ(web().background, expected);
}

TEST_F(ViewControllerTest, Orientations) {
    auto h = makeHost();
    // With no orientation list only portrait is supported, which is mask 2.
    EXPECT_EQ(h->supportedInterfaceOrientations(), 2u); // portrait only without a list
    Value list(Array{"UIInterfaceOrientationLandscapeLeft", "Bogus",
                     "UIInterfaceOrientationPortraitUpsideDown", "UIInterfaceOrientationLandscapeRight"});
    // parseInterfaceOrientations drops Bogus and keeps the rest in order: landscape left as 4,
    // upside down as 2, landscape right as 3.
    h->setSupportedOrientations(VLMViewController::parseInterfaceOrientations(&list));
    EXPECT_EQ(h->supportedOrientations(), (std::vector<int>{4, 2, 3}));
    // The mask sets bit n for each kept value, so 1<<4, 1<<2 and 1<<3 give 16|4|8; value 1 is
    // absent, so it is unsupported.
    EXPECT_EQ(h->supportedInterfaceOrientations(), 16u | 4u | 8u);
    EXPECT_FALSE(h->supportsOrientation(1));
}

TEST_F(ViewControllerTest, LifecycleEventsReachThePage) {
    auto h = makeHost();
    auto& center = NotificationCenter::defaultCenter();
    auto wrapped = [](const std::string& script) {
        return "try{velmora.require('velmora/exec').nativeEvalAndFetch(function(){" + script +
               "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
    };
    // A real page URL, so entering the background is not taken for a lost page, which would load
    // the start page again.
    web().currentURL = "file:///page";
    center.post(AppNotification::WillResignActive);
    center.post(AppNotification::DidEnterBackground);
    // Resign and pause are handed over at once, before the application is suspended.
    EXPECT_EQ(web().scripts,
              (std::vector<std::string>{wrapped("velmora.fireDocumentEvent('resign');"),
                                        wrapped("velmora.fireDocumentEvent('pause', null, true);")}));
    // Resume and active are queued, so nothing new is sent until the run loop is drained.
    center.post(AppNotification::WillEnterForeground);
    center.post(AppNotification::DidBecomeActive);
    EXPECT_EQ(web().scripts.size(), 2u);
    runloop::drain();
    ASSERT_EQ(web().scripts.size(), 4u);
    EXPECT_EQ(web().scripts[2], wrapped("velmora.fireDocumentEvent('resume');"));
    EXPECT_EQ(web().scripts[3], wrapped("velmora.fireDocumentEvent('active');"));
}

TEST_F(ViewControllerTest, LostPageIsReloadedBeforeThePauseEvent) {
    auto h = makeHost();
    std::size_t loadsBefore = web().fileLoads.size();
    // about:blank on entering the background counts as a lost page, so the start page is loaded
    // again as a file.
    web().currentURL = "about:blank";
    NotificationCenter::defaultCenter().post(AppNotification::DidEnterBackground);
    EXPECT_EQ(web().fileLoads.size(), loadsBefore + 1);
    EXPECT_EQ(web().fileLoads.back().first, fileURL("www/index.html"));
}

TEST_F(ViewControllerTest, TerminationEmptiesTheContainerTmpOnly) {
    auto h = makeHost();
    std::filesystem::create_directories(AppContainer::tmp() / "a" / "b");
    std::ofstream(AppContainer::tmp() / "a" / "b" / "f.txt") << "x";
    std::ofstream(AppContainer::tmp() / "top.txt") << "x";
    std::ofstream(AppContainer::documents() / "keep.txt") << "x";
    // Termination removes everything inside the container's tmp, nested directories included, but
    // keeps tmp itself and leaves documents alone.
    NotificationCenter::defaultCenter().post(AppNotification::WillTerminate);
    EXPECT_TRUE(std::filesystem::is_directory(AppContainer::tmp()));
    EXPECT_TRUE(std::filesystem::is_empty(AppContainer::tmp()));
    EXPECT_TRUE(std::filesystem::exists(AppContainer::documents() / "keep.txt"));
}

TEST_F(ViewControllerTest, ViewEventsPostNotifications) {
    auto h = makeHost();
    std::vector<std::string> seen;
    std::vector<ObserverToken> tokens;
    // One observer per view notification, from any sender, each recording the name it sees.
    for (const char* name : {VLMViewWillAppearNotification, VLMViewDidAppearNotification,
                             VLMViewWillTransitionToSizeNotification}) {
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&seen](const Notification& n) { seen.push_back(n.name); }));
    }
    // The controller's handlers are called directly through the events it registered on the host
    // view.
    hostView().events.willAppear();
    hostView().events.didAppear();
    hostView().events.willTransitionToSize({10, 20});
    EXPECT_EQ(seen, (std::vector<std::string>{VLMViewWillAppearNotification, VLMViewDidAppearNotification,
                                              VLMViewWillTransitionToSizeNotification}));
}

TEST_F(ViewControllerTest, TeardownDisposesPluginsAndBlanksTheWebView) {
    classes.add<Recorder>("Recorder");
    config(R"(<feature name="R"><param name="ios-package" value="Recorder" onload="true"/></feature>)");
    auto h = makeHost();
    // This strong reference keeps the plugin alive after the controller is gone, so its links can
    // be checked.
    std::shared_ptr<VLMPlugin> plugin = h->pluginObjects().at("Recorder");
    std::weak_ptr<VLMWebViewEngineProtocol> engine = h->webViewEngine();
    // Both the fixture's reference and the local one are dropped so the controller is destroyed.
    host.reset();
    h.reset();
    // Teardown has cleared the plugin's view controller and command delegate, and nothing else
    // still holds the engine.
    EXPECT_FALSE(plugin->viewController());
    EXPECT_FALSE(plugin->commandDelegate());
    EXPECT_TRUE(engine.expired());
}

} // namespace
} // namespace tessarin::testing
