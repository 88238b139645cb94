// The local-server engine's decisions with a stand-in web view: the start path from the persisted
// snapshot and the application's version, and the navigation decision with its desktop hand-off. The
// real web view, serving and persistence across launches are covered end to end (tests/e2e).
#include "host/VLMWKWebViewEngine.h"

#include "bridge/VLMPlugin.h"
#include "bridge/VLMPluginRegistry.h"
#include "host/VLMNavigationPolicy.h"
#include "host/VLMViewController.h"
#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/KeyboardPanel.h"
#include "platform/Log.h"
#include "platform/PlatformUI.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessarin;

namespace {

// Records each URL handed to either load call, so url() reports the latest one and the tests can
// read the whole load history; the title starts as "t" and reloads are counted.
class StubWebView : public WebView {
public:
    void loadURL(const std::string& url) override { loaded.push_back(url); }
    void loadFileURL(const std::string& url, const fs::path&) override { loaded.push_back(url); }
    void loadHTMLString(const std::string&, const std::string&) override {}
    void evaluateJavaScript(const std::string&, EvaluationHandler) override {}
    std::string url() const override { return loaded.empty() ? "" : loaded.back(); }
    std::optional<std::string> title() const override { return pageTitle; }
    void reload() override { ++reloads; }
    void setHidden(bool) override {}
    void setBackgroundColor(const Rgba&) override {}
    void setMinimumFontSize(double) override {}
    void setAllowsBackForwardNavigationGestures(bool) override {}
    bool allowsBackForwardNavigationGestures() const override { return false; }
    void suppressLongPress(double) override {}
    bool canLoadFileURLs() const override { return true; }
    void* nativeView() const override { return nullptr; }
    void snapshot(const fs::path&, std::function<void(bool, std::string)>) override {}

    std::vector<std::string> loaded;
    std::optional<std::string> pageTitle = "t";
    int reloads = 0;
};

// Fixed 320 by 480 bounds; every other call does nothing.
class StubHostView : public HostView {
public:
    void setEvents(HostViewEvents) override {}
    ViewBounds bounds() const override { return {320, 480}; }
    void addWebView(WebView&) override {}
    void removeWebView(WebView&) override {}
    void presentOverlay(WebView&) override {}
    void dismissOverlay(WebView&) override {}
    void setBackgroundColor(const Rgba&) override {}
    void setLaunchImage(const fs::path&) override {}
    void animateLaunchViewAlpha(double, double) override {}
    double launchViewAlpha() const override { return 0; }
};

// Hands out stub views and keeps the configuration of the last web view created, which is how the
// tests see what the engine asked for at startup.
class StubPlatformUI : public PlatformUI {
public:
    std::unique_ptr<AppWindow> createWindow(const std::string&) override { return nullptr; }
    std::unique_ptr<HostView> createHostView() override { return std::make_unique<StubHostView>(); }
    std::unique_ptr<WebView> createWebView(const WebViewConfiguration& configuration,
                                           WebViewClient&) override {
        lastConfiguration = configuration;
        return std::make_unique<StubWebView>();
    }
    std::unique_ptr<WebView> createRelatedWebView(WebView&, WebViewClient&) override { return nullptr; }

    WebViewConfiguration lastConfiguration;
};

// Collects the URLs passed to the desktop opener instead of opening them, and claims it can open
// any URL.
class RecordingLauncher : public UrlOpener {
public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    bool canOpenURL(const std::string&) override { return true; }
    std::vector<std::string> opened;
};

// A navigation filter that lets everything through except URLs containing "blocked".
class AllowingPolicy : public VLMPlugin, public VLMNavigationPolicy {
public:
    explicit AllowingPolicy(const std::shared_ptr<VLMWebViewEngineProtocol>&) {}
    bool shouldOverrideLoadWithRequest(const VLMURLRequest& request, NavigationType) override {
        return request.url.find("blocked") == std::string::npos;
    }
};

class VLMWKWebViewEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with a unique name, and canonical resolves the result so paths
        // compare equal to the resolved paths the engine reports.
        char pattern[] = "/tmp/wk-engine-XXXXXX";
        root = fs::canonical(mkdtemp(pattern));
        // The container lives under the temporary root, so the snapshot and anything the engine
        // writes are removed in TearDown.
        AppContainer::setRoot(root / "container");
        // UserDefaults carries state from one launch to the next within a test, but it is reset
        // here so no test sees another's persisted base path or versions.
        UserDefaults::resetForTesting();
        UserDefaults::setApplicationIdentifier("org.tessarin.test.localserver");
        ui = std::make_shared<StubPlatformUI>();
        PlatformUI::install(ui);
        launcher = std::make_shared<RecordingLauncher>();
        UrlOpener::install(launcher);
        // Registers the engine under its class name, so the VelmoraWebViewEngine preference that
        // launch writes selects it; insert_or_assign replaces an entry a previous test left.
        VLMViewController::engineClasses().insert_or_assign(
            VLMWKWebViewEngine::kClassName, [](ViewBounds frame) {
                return std::static_pointer_cast<VLMWebViewEngineProtocol>(
                    VLMWKWebViewEngine::initWithFrame(frame));
            });
        // Lets a config.xml feature name AllowingPolicy as its ios-package.
        classes.add<AllowingPolicy>("AllowingPolicy");
        // A snapshot with its own page, for setServerBasePath and the persisted start path to
        // point at.
        fs::create_directories(snapshot());
        std::ofstream(snapshot() / "index.html") << "snap";
    }
    void TearDown() override {
        host.reset();
        PlatformUI::install(nullptr);
        UrlOpener::install(nullptr);
        UserDefaults::resetForTesting();
        fs::remove_all(root);
    }

    fs::path snapshot() const {
        // Its last component, s1, is what persistServerBasePath stores.
        return root / "container" / "Library" / "NoCloud" / "quessa_built_snapshots" / "s1";
    }

    // Launches the application: version `version`, extra config.xml lines `extra`.
    std::shared_ptr<VLMWKWebViewEngine> launch(const std::string& version, const std::string& extra = {}) {
        // The previous launch's controller is released first. UserDefaults is not reset, so
        // whatever that launch persisted carries over like a relaunch.
        host.reset();
        // Each launch gets its own directory (bundle-1, bundle-2 and so on), so comparing basePath
        // against this launch's bundlePath()/www tells launches apart.
        fs::path dir = root / ("bundle-" + std::to_string(++launches));
        fs::create_directories(dir / "www");
        std::ofstream(dir / "www" / "index.html") << "www";
        std::ofstream(dir / "config.xml")
            << "<widget><content src=\"index.html\"/>"
            << "<preference name=\"VelmoraWebViewEngine\" value=\"VLMWKWebViewEngine\"/>" << extra
            << "</widget>";
        // For version "8" this gives CFBundleVersion 8 and short version 1.8, the value later read
        // back as lastBinaryVersionName.
        Dict info{{"CFBundleVersion", Value(version)}, {"CFBundleShortVersionString", Value("1." + version)}};
        bundle = std::make_unique<Bundle>(dir, info);
        host = VLMViewController::create(*bundle, classes);
        // view() is called before webViewEngine() is read, so the engine and its web view exist by
        // then.
        host->view();
        // Null when the configured engine is not a VLMWKWebViewEngine, which most tests catch with
        // ASSERT_TRUE.
        return std::dynamic_pointer_cast<VLMWKWebViewEngine>(host->webViewEngine());
    }

    bool decide(VLMWKWebViewEngine& engine, const std::string& url) {
        // A fresh view rather than the engine's own, so the engine's load history is untouched;
        // every action is a link activation.
        StubWebView view;
        return engine.decidePolicyForNavigationAction(view,
                                                      NavigationAction{url, NavigationType::LinkActivated});
    }

    LogCapture log;
    fs::path root;
    std::shared_ptr<StubPlatformUI> ui;
    std::shared_ptr<RecordingLauncher> launcher;
    VLMPluginClasses classes;
    std::unique_ptr<Bundle> bundle;
    std::shared_ptr<VLMViewController> host;
    int launches = 0;
};

TEST_F(VLMWKWebViewEngineTest, StartsOnThePersistedSnapshotUntilTheVersionChanges) {
    auto engine = launch("7");
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->basePath(), bundle->bundlePath() / "www");
    EXPECT_EQ(ui->lastConfiguration.customScheme, "quessa");
    EXPECT_EQ(ui->lastConfiguration.processPool, "VLMWKProcessPoolFactory");
    EXPECT_FALSE(ui->lastConfiguration.scrollEnabled) << "no ScrollEnabled: the view does not scroll";
    auto* web = static_cast<StubWebView*>(engine->engineWebView());
    ASSERT_FALSE(web->loaded.empty());
    EXPECT_EQ(web->loaded.front(), "quessa://localhost");

    engine->setServerBasePath(VLMInvokedUrlCommand({Value(snapshot().string())}, "cb", "LocalServer", "set"));
    EXPECT_EQ(engine->basePath(), snapshot());
    EXPECT_EQ(web->loaded.back(), "quessa://localhost");
    // Persisting stores the directory name relative to the snapshots folder, s1, not the full
    // path.
    engine->persistServerBasePath(VLMInvokedUrlCommand({}, "cb", "LocalServer", "persist"));
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("serverBasePath"), "s1");

    // Launching again on the same version resolves the stored s1 back to the snapshot directory.
    EXPECT_EQ(launch("7")->basePath(), snapshot());
    // Deploying disabled: the bundle's www, and the stored versions stay as they are.
    engine = launch("8", "<preference name=\"DisableDeploy\" value=\"true\"/>");
    EXPECT_EQ(engine->basePath(), bundle->bundlePath() / "www");
    // The version code stays 7 from the first launch, so the following launch without the
    // preference still sees version 8 as new.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("lastBinaryVersionCode"), "7");
    // A new version: the bundle's www, and the snapshot is forgotten.
    engine = launch("8");
    EXPECT_EQ(engine->basePath(), bundle->bundlePath() / "www");
    // Going from version 7 to 8 empties the stored base path and records the new short version.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("serverBasePath"), "");
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("lastBinaryVersionName"), "1.8");
    // With the snapshot forgotten, a further launch on version 8 still starts on www; only the
    // configuration differs.
    engine = launch("8", "<preference name=\"ScrollEnabled\" value=\"true\"/>");
    EXPECT_EQ(engine->basePath(), bundle->bundlePath() / "www");
    EXPECT_TRUE(ui->lastConfiguration.scrollEnabled);
}

TEST_F(VLMWKWebViewEngineTest, RefusesBasePathsOutsideTheApplicationsFiles) {
    auto engine = launch("1");
    ASSERT_TRUE(engine);
    // These are rejected in turn: an absolute path outside the container, a relative path, and one
    // that sits under the container by its text but resolves to the parent of the temporary root.
    for (const std::string& path :
         {std::string("/etc"), std::string("relative/dir"), (root / "container" / ".." / "..").string()}) {
        engine->setServerBasePath(VLMInvokedUrlCommand({Value(path)}, "cb", "LocalServer", "set"));
        EXPECT_EQ(engine->basePath(), bundle->bundlePath() / "www") << path;
    }
    engine->setServerBasePath(VLMInvokedUrlCommand({Value(42)}, "cb", "LocalServer", "set"));
    EXPECT_EQ(engine->basePath(), bundle->bundlePath() / "www");
}

TEST_F(VLMWKWebViewEngineTest, HandsSystemURLsToTheDesktopWhenTheFilterAllowsThem) {
    // The feature creates AllowingPolicy at startup, so every navigation decision passes through
    // its filter.
    auto engine = launch("1", "<feature name=\"Policy\"><param name=\"ios-package\" value=\"AllowingPolicy\" "
                              "onload=\"true\"/></feature>");
    ASSERT_TRUE(engine);
    // Each system URL the filter allows is handed to the launcher and refused for the web view
    // itself; the launcher keeps them in call order.
    for (const std::string url :
         {"mailto:a@example.org", "tel:+4312345", "sms:123", "facetime:x@example.org", "maps:?q=Vienna"})
        EXPECT_FALSE(decide(*engine, url)) << url;
    EXPECT_EQ(launcher->opened, (std::vector<std::string>{"mailto:a@example.org", "tel:+4312345", "sms:123",
                                                          "facetime:x@example.org", "maps:?q=Vienna"}));
    launcher->opened.clear();
    // The filter refuses this URL, so it is neither loaded nor opened.
    EXPECT_FALSE(decide(*engine, "mailto:blocked@example.org"));
    // Web and own-scheme URLs that the filter allows load in the view and never reach the
    // launcher.
    EXPECT_TRUE(decide(*engine, "https://example.org/"));
    EXPECT_TRUE(decide(*engine, "quessa://localhost/page.html"));
    EXPECT_TRUE(launcher->opened.empty());
}

TEST_F(VLMWKWebViewEngineTest, RefusesNewWindowsWithoutReplacingThePage) {
    // Even with the preference allowing new windows, this engine returns no child view.
    auto engine = launch("1", R"(<preference name="AllowNewWindows" value="true"/>)");
    ASSERT_TRUE(engine);
    StubWebView opener;
    EXPECT_EQ(engine->createWebView(opener, NavigationAction{"quessa://localhost/child.html"}), nullptr);
    EXPECT_TRUE(opener.loaded.empty()) << "the opener keeps its page";
    EXPECT_TRUE(log.contains("VLMWKWebViewEngine: new windows are not supported; refused "
                             "quessa://localhost/child.html"));
}

TEST_F(VLMWKWebViewEngineTest, WithoutAFilterOnlyItsOwnContentLoads) {
    auto engine = launch("1");
    ASSERT_TRUE(engine);
    // With no navigation policy, the engine's own scheme and file URLs load. System and web URLs
    // are refused and, unlike the filtered case, are not handed to the launcher.
    EXPECT_TRUE(decide(*engine, "quessa://localhost/other.html"));
    EXPECT_TRUE(decide(*engine, "file:///tmp/x.html"));
    EXPECT_FALSE(decide(*engine, "mailto:a@example.org"));
    EXPECT_FALSE(decide(*engine, "https://example.org/"));
    EXPECT_TRUE(launcher->opened.empty());
    // No keyboard plugin: no keyboard configuration script.
    for (const auto& script : ui->lastConfiguration.documentStartScripts)
        EXPECT_EQ(script.find("keyboardPlugin"), std::string::npos);
}

TEST_F(VLMWKWebViewEngineTest, KeepsAnUntitledPageOnReturnToTheForeground) {
    auto engine = launch("1");
    ASSERT_TRUE(engine);
    auto* web = static_cast<StubWebView*>(engine->engineWebView());
    // WebKitGTK gives a page without <title> no title: its content is still there and keeps its state.
    web->pageTitle.reset();
    // The engine hears the foreground notification on the default centre; a missing title alone
    // must not count as a lost page.
    NotificationCenter::defaultCenter().post(AppNotification::WillEnterForeground);
    EXPECT_EQ(web->reloads, 0);
    EXPECT_FALSE(log.contains("VLMWKWebViewEngine reloading!"));
}

} // namespace

TEST_F(VLMWKWebViewEngineTest, TheDarkKeyboardPreferenceDarkensThePanel) {
    // The panel is process-wide, so it starts light here and is set back at the end for the tests
    // that follow.
    KeyboardPanel::shared().setDark(false);
    launch("1");
    EXPECT_FALSE(KeyboardPanel::shared().dark());
    // A second launch with the preference turns the shared panel dark.
    launch("1", "<preference name=\"KeyboardAppearanceDark\" value=\"true\"/>");
    EXPECT_TRUE(KeyboardPanel::shared().dark());
    KeyboardPanel::shared().setDark(false);
}
