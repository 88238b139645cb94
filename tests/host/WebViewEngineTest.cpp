/*
 * Exercises VLMWebViewEngine inside a HostFixture host. It covers how config.xml preferences shape
 * the web view configuration and how script messages run plugin commands and answer the page that
 * sent them. It also covers how navigation is filtered or handed on, and how load failures,
 * crashes, dialogs and new windows are handled. Small plugins and a scripted dialog presenter are
 * defined here, while the fake web view records loads, scripts and stops for the tests to read.
 * Answers to script messages go out on a later run-loop turn, so many tests drain the run loop
 * before checking.
 */
#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMPlugin.h"
#include "host/HostPlugins.h"
#include "host/VLMNavigationPolicy.h"
#include "host/VLMWebViewEngine.h"
#include "host/VLMWebViewUIDelegate.h"
#include "platform/AppNotifications.h"
#include "platform/DialogPresenter.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/WorkerPool.h"
#include "tests/host/HostFixture.h"
#include "values/Json.h"

#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

// Each count call increments calls and answers OK with the new total, so the first answer carries
// 1.
class Counter : public VLMPlugin {
public:
    explicit Counter(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {
        registerAction("count", [this](const VLMInvokedUrlCommand& c) {
            ++calls;
            sendPluginResult(VLMPluginResult(OK, Value(calls)), c);
        });
    }
    int calls = 0;
};

// A navigation policy that records every URL it is asked about and refuses those containing
// blocked.
class Gate : public VLMPlugin, public VLMNavigationPolicy {
public:
    explicit Gate(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {}
    bool shouldOverrideLoadWithRequest(const VLMURLRequest& request, NavigationType) override {
        asked.push_back(request.url);
        return request.url.find("blocked") == std::string::npos;
    }
    std::vector<std::string> asked;
};

class ScriptedPresenter : public DialogPresenter {
public:
    // Calls the completion at once with the first queued answer and then drops that answer; with
    // none queued it answers with a default DialogAnswer.
    void present(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        requests.push_back(request);
        done(answers.empty() ? DialogAnswer{} : answers.front());
        if (!answers.empty()) answers.erase(answers.begin());
    }
    std::vector<DialogRequest> requests;
    std::vector<DialogAnswer> answers;
};

class WebViewEngineTest : public HostFixture {
protected:
    // Casts the host's engine to VLMWebViewEngine and dereferences it, so it is only used after
    // makeHost has created an engine of that type.
    VLMWebViewEngine& engine() { return *std::dynamic_pointer_cast<VLMWebViewEngine>(host->webViewEngine()); }
};

TEST_F(WebViewEngineTest, FileModeHasNoSchemeAndInjectsTheRuntime) {
    makeHost();
    // Without a scheme preference the engine runs in file mode: there is no app scheme, and the
    // bridge runtime is the only document-start script.
    EXPECT_TRUE(engine().isFileScheme());
    EXPECT_FALSE(host->appScheme());
    EXPECT_TRUE(web().configuration.customScheme.empty());
    ASSERT_EQ(web().configuration.documentStartScripts.size(), 1u);
    EXPECT_NE(web().configuration.documentStartScripts[0].find("window.velmora"), std::string::npos);
    EXPECT_EQ(web().configuration.scriptMessageHandlers, std::vector<std::string>{"velmora"});
}

TEST_F(WebViewEngineTest, HttpsSchemeBecomesAppAndTheStartPageIsRewritten) {
    config(R"(<preference name="scheme" value="https"/><content src="index.html?a=1#b"/>
<feature name="Console"><param name="ios-package" value="VLMLogger"/></feature>)");
    makeHost();
    // An https scheme preference is replaced by app as the custom scheme.
    EXPECT_EQ(host->appScheme(), "app");
    EXPECT_EQ(engine().assetsURL(), "app://localhost");
    EXPECT_EQ(web().configuration.customScheme, "app");
    EXPECT_EQ(web().configuration.documentStartScripts.at(0), "window.VLM_ASSETS_URL = 'app://localhost';");
    // The second script carries the bridge settings, with the Console feature mapped to the
    // console service name.
    EXPECT_NE(web().configuration.documentStartScripts.at(1).find("\"consoleService\":\"console\""),
              std::string::npos);
    EXPECT_EQ(web().loads, std::vector<std::string>{"app://localhost/index.html?a=1#b"});
    // Other files of the www folder keep their place; files elsewhere go through the absolute-file prefix.
    write("www/sub/page.html", "x");
    // A file URL inside www becomes its path relative to www under the scheme, with the query
    // kept.
    engine().loadRequest(fileURL("www/sub/page.html") + "?q=2");
    EXPECT_EQ(web().loads.back(), "app://localhost/sub/page.html?q=2");
    engine().loadRequest("file:///elsewhere/f.html");
    // A file outside www has its whole absolute path placed after the _app_file_ prefix.
    EXPECT_EQ(web().loads.back(), "app://localhost/_app_file_/elsewhere/f.html");
}

TEST_F(WebViewEngineTest, PreferencesConfigureTheWebView) {
    config(R"(<preference name="scheme" value="myapp"/><preference name="hostname" value="h.test"/>
<preference name="MediaTypesRequiringUserActionForPlayback" value="none"/>
<preference name="AllowInlineMediaPlayback" value="true"/>
<preference name="AppendUserAgent" value="Tessarin/1"/><preference name="MinimumFontSize" value="12"/>
<preference name="AllowBackForwardNavigationGestures" value="true"/>)");
    LogCapture log;
    makeHost();
    // The scheme and hostname preferences together form the assets URL.
    EXPECT_EQ(engine().assetsURL(), "myapp://h.test");
    EXPECT_FALSE(web().configuration.mediaPlaybackRequiresUserGesture);
    EXPECT_TRUE(web().configuration.allowsInlineMediaPlayback);
    EXPECT_EQ(web().configuration.applicationNameForUserAgent, "Tessarin/1");
    // AppendUserAgent adds an application name and leaves the user agent itself unset.
    EXPECT_FALSE(web().configuration.customUserAgent);
    EXPECT_DOUBLE_EQ(web().minimumFontSize, 12);
    EXPECT_TRUE(web().gestures);
    // none is a valid media value, so no fallback line is logged.
    EXPECT_FALSE(log.contains("Invalid \"MediaTypesRequiringUserActionForPlayback\""));
    EXPECT_TRUE(log.contains("VLMWebViewEngine will reload WKWebView if required on resume"));
    EXPECT_TRUE(log.contains("Using WKWebView"));
}

TEST_F(WebViewEngineTest, MissingMediaPreferenceFallsBackToAllWithALogLine) {
    LogCapture log;
    makeHost();
    // With the preference missing, every media type needs a user gesture.
    EXPECT_TRUE(web().configuration.mediaPlaybackRequiresUserGesture);
    EXPECT_TRUE(log.contains("Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to "
                             "default value of \"all\" types."));
}

TEST_F(WebViewEngineTest, ScriptMessagesRunTheirCommands) {
    classes.add<Counter>("Counter");
    config(R"(<feature name="Count"><param name="ios-package" value="Counter"/></feature>)");
    makeHost();
    // Each entry is a callback id, service, action and arguments. Only the velmora channel with an
    // array entry runs its command; the other channel and the plain string are ignored, so calls
    // ends at 1.
    engine().didReceiveScriptMessage(web(), "velmora", Value(Array{"Count1", "count", "count", Array{}}));
    engine().didReceiveScriptMessage(web(), "other", Value(Array{"Count2", "count", "count", Array{}}));
    engine().didReceiveScriptMessage(web(), "velmora", Value("not a command entry"));
    auto* counter = static_cast<Counter*>(host->pluginObjects().at("Counter").get());
    EXPECT_EQ(counter->calls, 1);
    // A script message runs outside a dispatch loop, so its answer goes out on the next turn.
    EXPECT_TRUE(web().scripts.empty());
    runloop::drain();
    ASSERT_FALSE(web().scripts.empty());
    // The answer is a nativeCallback for Count1 carrying the value 1 from Counter.
    EXPECT_EQ(web().scripts.back(), "velmora.require('velmora/exec').nativeCallback('Count1',1,1,0, 0)");
}

TEST_F(WebViewEngineTest, APluginsScriptChannelGetsOnlyItsOwnMessages) {
    makeHost();
    std::vector<std::string> received;
    auto record = [&](Value body) { received.push_back(json::toJson(body)); };
    // A new channel name is accepted, and its script is added to the web view.
    ASSERT_TRUE(engine().addUserScript("window.x = 1", "pixel", record));
    EXPECT_EQ(web().addedScripts, std::vector<std::string>{"window.x = 1"});
    // The bridge's channel and a name already given stay as they are.
    EXPECT_FALSE(engine().addUserScript("window.y = 1", "velmora", record));
    EXPECT_FALSE(engine().addUserScript("window.y = 1", "pixel", record));
    EXPECT_EQ(web().addedScripts.size(), 1u);

    // Messages on the pixel channel reach record as JSON, while an unknown channel is dropped.
    engine().didReceiveScriptMessage(web(), "pixel", Value(Dict{{"event", "Lead"}}));
    engine().didReceiveScriptMessage(web(), "unknown", Value("dropped"));
    EXPECT_EQ(received, std::vector<std::string>{R"({"event":"Lead"})"});
}

TEST_F(WebViewEngineTest, BackForwardGesturesAction) {
    makeHost();
    // The engine registers this action itself, and it is looked up by name like any plugin action.
    auto* action = engine().findAction("allowsBackForwardNavigationGestures");
    ASSERT_NE(action, nullptr);
    (*action)(VLMInvokedUrlCommand({true}, "id", "E", "a"));
    EXPECT_TRUE(web().gestures);
    (*action)(VLMInvokedUrlCommand({"yes"}, "id", "E", "a"));
    EXPECT_FALSE(web().gestures);
}

TEST_F(WebViewEngineTest, NavigationGoesThroughThePlugins) {
    classes.add<Gate>("Gate");
    config(R"(<feature name="Gate"><param name="ios-package" value="Gate" onload="true"/></feature>)");
    makeHost();
    // The Gate plugin, created at startup, is consulted and refuses the URL containing blocked.
    NavigationAction action{"https://example.org/blocked", NavigationType::LinkActivated, true};
    EXPECT_FALSE(engine().decidePolicyForNavigationAction(web(), action));
    action.url = "https://example.org/fine";
    EXPECT_TRUE(engine().decidePolicyForNavigationAction(web(), action));
}

TEST_F(WebViewEngineTest, WithoutPoliciesOnlyOwnContentLoadsAndTheRestIsHandedOn) {
    config(R"(<preference name="scheme" value="app"/>)");
    makeHost();
    std::vector<std::string> opened;
    auto token = NotificationCenter::defaultCenter().addObserver(
        VLMPluginHandleOpenURLNotification, nullptr,
        [&](const Notification& n) { opened.push_back(std::any_cast<std::string>(n.object)); });
    auto decide = [&](const std::string& url) {
        return engine().decidePolicyForNavigationAction(web(), {url, NavigationType::LinkActivated, true});
    };
    // With no policy plugin, mailto and web URLs are refused for the view and posted as open-URL
    // notifications in order. File, app-scheme and about:blank URLs load.
    EXPECT_FALSE(decide("mailto:someone@example.com"));
    EXPECT_FALSE(decide("https://example.org/"));
    EXPECT_TRUE(decide("file:///some/file.html"));
    EXPECT_TRUE(decide("app://localhost/index.html"));
    EXPECT_TRUE(decide("about:blank"));
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:someone@example.com", "https://example.org/"}));
}

TEST_F(WebViewEngineTest, NavigationEventsBecomeNotifications) {
    makeHost();
    std::vector<std::string> seen;
    std::vector<ObserverToken> tokens;
    // The observers are bound to this web view as sender.
    for (const char* name : {VLMPluginResetNotification, VLMPageDidLoadNotification})
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(
            name, &web(), [&](const Notification& n) { seen.push_back(n.name); }));
    // Starting a navigation resets the plugins and finishing it reports the page loaded, in that
    // order.
    engine().didStartProvisionalNavigation(web());
    engine().didFinishNavigation(web());
    EXPECT_EQ(seen, (std::vector<std::string>{VLMPluginResetNotification, VLMPageDidLoadNotification}));
}

TEST_F(WebViewEngineTest, LoadFailureLogsAndShowsTheErrorPage) {
    config(R"(<preference name="ErrorUrl" value="error.html"/>)");
    write("www/error.html", "error");
    makeHost();
    LogCapture log;
    engine().didFailNavigation(web(), "Could not connect: #1", false);
    EXPECT_TRUE(log.contains("Failed to load webpage with error: Could not connect: #1"));
    // Spaces become %20 and # becomes %23, while colons are kept.
    const std::string query =
        "?error=Failed%20to%20load%20webpage%20with%20error:%20Could%20not%20connect:%20%231";
    std::string expected = fileURL("www/error.html") + query;
    // File mode: a file load with read access to the page's folder, like the start page's.
    ASSERT_FALSE(web().fileLoads.empty());
    EXPECT_EQ(web().fileLoads.back(), std::make_pair(expected, bundleDir / "www"));
    EXPECT_TRUE(log.contains(expected));
    // A superseded load is logged but shows no error page.
    std::size_t loads = web().fileLoads.size() + web().loads.size();
    // true marks the load as superseded: the failure is logged but no page is loaded.
    engine().didFailNavigation(web(), "Load request cancelled", true);
    EXPECT_EQ(web().fileLoads.size() + web().loads.size(), loads);
}

TEST_F(WebViewEngineTest, InCustomSchemeModeTheErrorPageComesThroughTheScheme) {
    config(R"(<preference name="scheme" value="app"/><preference name="ErrorUrl" value="error.html"/>)");
    write("www/error.html", "error");
    makeHost();
    engine().didFailNavigation(web(), "Could not connect", false);
    EXPECT_EQ(web().loads.back(),
              "app://localhost/"
              "error.html?error=Failed%20to%20load%20webpage%20with%20error:%20Could%20not%20connect");
}

TEST_F(WebViewEngineTest, AStartRequestThatNeverArrivesTimesOutToTheErrorPage) {
    config(R"(<content src="http://127.0.0.1:9/"/><preference name="scheme" value="app"/>
<preference name="ErrorUrl" value="error.html"/>)");
    write("www/error.html", "error");
    const std::string errorPage =
        "app://localhost/error.html?error=Failed%20to%20load%20webpage%20with%20error:"
        "%20The%20request%20timed%20out.";
    // Runs twice on fresh hosts: once where nothing answers the start load, and once where the
    // load is committed before the timeout.
    for (bool answered : {false, true}) {
        bundle = *Bundle::load(bundleDir);
        host = VLMViewController::create(bundle, classes);
        // A 50 ms timeout, set before view() starts the load; runUntil then waits at most 0.3 s
        // for a second load.
        host->setStartRequestTimeout(0.05);
        LogCapture log;
        host->view();
        // The newest fake web view is the one this host just created.
        FakeWebView& view = *ui->webViews.back();
        ASSERT_EQ(view.loads, std::vector<std::string>{"http://127.0.0.1:9/"});
        // The answer's arrival ends the time-out; what follows is the page's own business.
        if (answered) engine().didCommitNavigation(view);
        runloop::runUntil([&] { return view.loads.size() > 1; }, 0.3);
        if (answered) {
            EXPECT_EQ(view.loads.size(), 1u);
            EXPECT_EQ(view.stops, 0);
        } else {
            // With no answer, the timeout stops the load once and loads the error page through the
            // scheme with the time-out message.
            EXPECT_EQ(view.loads.back(), errorPage);
            EXPECT_EQ(view.stops, 1);
            EXPECT_TRUE(log.contains("Failed to load webpage with error: The request timed out."));
        }
    }
}

TEST_F(WebViewEngineTest, ReloadsAfterACrashAndWhenThePageWasLost) {
    makeHost();
    // A terminated content process is reloaded at once.
    engine().webContentProcessDidTerminate(web());
    EXPECT_EQ(web().reloads, 1);
    // On return to the foreground, a page with a real URL is kept as it is.
    web().currentURL = "file:///page.html";
    NotificationCenter::defaultCenter().post(AppNotification::WillEnterForeground);
    EXPECT_EQ(web().reloads, 1);
    // about:blank counts as lost, so calling the handler directly reloads the page and logs the
    // line.
    web().currentURL = "about:blank";
    LogCapture log;
    engine().onAppWillEnterForeground();
    EXPECT_EQ(web().reloads, 2);
    EXPECT_TRUE(log.contains("VLMWebViewEngine reloading!"));
}

TEST_F(WebViewEngineTest, PageDialogsGoThroughThePresenter) {
    auto presenter = std::make_shared<ScriptedPresenter>();
    DialogPresenter::install(presenter);
    // The display name from Info.plist becomes the title of every dialog.
    write(
        "Info.plist",
        R"(<?xml version="1.0"?><plist><dict><key>CFBundleDisplayName</key><string>My App</string></dict></plist>)");
    makeHost();
    std::vector<ScriptDialogAnswer> answers;
    auto record = [&](ScriptDialogAnswer a) { answers.push_back(a); };
    // The answers are used in dialog order, with button numbers following buttonLabels from 1, so
    // 1 is OK and 2 is Cancel. The last prompt is cancelled, so its typed text is dropped.
    presenter->answers = {{1, ""}, {2, ""}, {1, "typed"}, {2, "ignored"}};
    engine().runScriptDialog(web(), {ScriptDialogKind::Alert, "hello", ""}, record);
    engine().runScriptDialog(web(), {ScriptDialogKind::Confirm, "sure?", ""}, record);
    engine().runScriptDialog(web(), {ScriptDialogKind::Prompt, "name?", "Ada"}, record);
    engine().runScriptDialog(web(), {ScriptDialogKind::Prompt, "name?", "Ada"}, record);
    ASSERT_EQ(presenter->requests.size(), 4u);
    EXPECT_EQ(presenter->requests[0].title, "My App");
    EXPECT_EQ(presenter->requests[0].buttonLabels, std::vector<std::string>{"OK"});
    EXPECT_EQ(presenter->requests[1].buttonLabels, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(presenter->requests[2].defaultText, "Ada");
    ASSERT_EQ(answers.size(), 4u);
    // Button 2 on a confirm dialog means not confirmed.
    EXPECT_FALSE(answers[1].confirmed);
    EXPECT_EQ(answers[2].text, "typed");
    EXPECT_FALSE(answers[3].text); // cancelled: the page sees null
    DialogPresenter::install(nullptr);
}

TEST_F(WebViewEngineTest, NewWindowsLoadInPlaceUnlessAllowed) {
    makeHost();
    NavigationAction action{"app://localhost/child.html", NavigationType::Other, false};
    // New windows are off by default, so the URL is loaded in the opener and no child view is
    // returned.
    EXPECT_EQ(engine().createWebView(web(), action), nullptr);
    EXPECT_EQ(web().loads.back(), "app://localhost/child.html");

    engine().uiDelegate()->setAllowNewWindows(true);
    WebView* child = engine().createWebView(web(), action);
    ASSERT_NE(child, nullptr);
    // When new windows are allowed, the child is shown as an overlay on the host view; closing it
    // removes the overlay and lowers the delegate's window count to 0.
    EXPECT_EQ(hostView().overlays, std::vector<WebView*>{child});
    engine().webViewDidClose(*child);
    EXPECT_TRUE(hostView().overlays.empty());
    EXPECT_EQ(engine().uiDelegate()->windowCount(), 0u);
}

TEST_F(WebViewEngineTest, EachWindowGetsItsOwnAnswersAndKeepsItsOwnTickets) {
    // Registers the host's own plugins so VLMEcho can back the Echo feature.
    registerHostPlugins(classes);
    config(R"(<feature name="Echo"><param name="ios-package" value="VLMEcho"/></feature>)");
    makeHost();
    // Opens the binary outbox, which holds the main page's byte answer below until it is collected
    // by ticket.
    host->binaryOutbox()->open();
    engine().uiDelegate()->setAllowNewWindows(true);
    auto& child = static_cast<FakeWebView&>(*engine().createWebView(
        web(), NavigationAction{"app://localhost/child.html", NavigationType::Other}));
    const Value shellRuntime = "";
    // Builds an echoArrayBuffer call carrying the single byte 7; the optional fifth element is the
    // runtime declaration.
    auto bytesFrom = [&](const std::string& id, const Value* declaration) {
        Array entry{id, "Echo", "echoArrayBuffer", Array{Value(Bytes{7})}};
        if (declaration) entry.push_back(*declaration);
        return Value(std::move(entry));
    };

    // The main page's runtime takes tickets; its answer waits in the outbox.
    engine().didReceiveScriptMessage(web(), "velmora", bytesFrom("Main1", &shellRuntime));
    // The window's runtime is its page's own (four elements): it gets base64, in the window.
    engine().didReceiveScriptMessage(child, "velmora", bytesFrom("Child1", nullptr));
    engine().didReceiveScriptMessage(child, "velmora", Value(Array{"Child2", "Echo", "echo", Array{"hi"}}));
    runloop::drain();
    ASSERT_EQ(web().scripts.size(), 1u);
    // The main page's answer names a ref instead of carrying the bytes.
    EXPECT_NE(web().scripts[0].find("nativeCallback('Main1',1,{\"VLMType\":\"ArrayBuffer\",\"ref\":"),
              std::string::npos)
        << web().scripts[0];
    // The window's answers carry their values inline (the byte 7 as base64 Bw==) and come in the
    // order the messages arrived.
    EXPECT_EQ(child.scripts, (std::vector<std::string>{
                                 "velmora.require('velmora/exec').nativeCallback('Child1',1,{\"VLMType\":"
                                 "\"ArrayBuffer\",\"data\":\"Bw==\"},0, 0)",
                                 "velmora.require('velmora/exec').nativeCallback('Child2',1,\"hi\",0, 0)"}));
    EXPECT_EQ(host->answerRoutes()->size(), 0u) << "answered callbacks are forgotten";

    // The window loading another page leaves the main page's answer to be collected.
    engine().didStartProvisionalNavigation(child);
    EXPECT_EQ(host->binaryOutbox()->heldCount(), 1u);
    // The ticket is the 32 characters after "ref":", and the offset of 7 skips those seven
    // characters.
    std::size_t at = web().scripts[0].find("\"ref\":\"") + 7;
    std::string ticket = web().scripts[0].substr(at, 32);
    SchemeResponse answer;
    // A request from the window for the main page's ticket is refused with 404.
    engine().startBridgeTask(child, SchemeRequest{"vlmbridge://localhost/answer/" + ticket, "GET", {}, {}},
                             [&](SchemeResponse r) { answer = std::move(r); });
    EXPECT_EQ(answer.status, 404) << "a window cannot collect the main page's bytes";
    // The page that owns the ticket gets 200 and the original byte.
    engine().startBridgeTask(web(), SchemeRequest{"vlmbridge://localhost/answer/" + ticket, "GET", {}, {}},
                             [&](SchemeResponse r) { answer = std::move(r); });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.bytes, Bytes{7});

    // A window's answer arriving after it closed goes nowhere, not to the main page.
    engine().didReceiveScriptMessage(child, "velmora",
                                     Value(Array{"Child3", "Echo", "echoAsync", Array{"x"}}));
    engine().webViewDidClose(child);
    // The echoAsync answer comes from the worker pool, so waiting for the pool and draining the
    // run loop ensures it has been delivered before the check.
    WorkerPool::shared().waitIdle();
    runloop::drain();
    EXPECT_EQ(web().scripts.size(), 1u);
}

// The injected runtime posts the commands of one turn as one text message: a batch. Windows share the
// message handlers, so each entry's page token says where its answer goes.
TEST_F(WebViewEngineTest, ATextMessageIsABatchAnsweredPerEntryPage) {
    registerHostPlugins(classes);
    config(R"(<feature name="Echo"><param name="ios-package" value="VLMEcho"/></feature>)");
    makeHost();
    engine().uiDelegate()->setAllowNewWindows(true);
    auto& child = static_cast<FakeWebView&>(*engine().createWebView(
        web(), NavigationAction{"app://localhost/child.html", NavigationType::Other}));
    SchemeResponse named;
    // The page request's body is the window's own token.
    engine().startBridgeTask(child, SchemeRequest{"vlmbridge://localhost/page", "GET", {}, {}},
                             [&](SchemeResponse r) { named = std::move(r); });
    ASSERT_EQ(named.status, 200);
    std::string token = named.body;
    // The three entries have no token, the window's token, and an unknown token; the first and
    // last are answered on the main page that sent them.
    Array batch{Array{"Main1", "Echo", "echo", Array{1}},
                Array{"Child1", "Echo", "echo", Array{2}, token},
                Array{"Main2", "Echo", "echo", Array{3}, "unknown"}};

    // The whole batch arrives as one JSON text message on the main view.
    engine().didReceiveScriptMessage(web(), "velmora", Value(json::toJson(Value(batch))));
    runloop::drain();
    EXPECT_EQ(web().scripts,
              (std::vector<std::string>{"velmora.require('velmora/exec').nativeCallback('Main1',1,1,0, 0)",
                                        "velmora.require('velmora/exec').nativeCallback('Main2',1,3,0, 0)"}));
    EXPECT_EQ(child.scripts, (std::vector<std::string>{
                                 "velmora.require('velmora/exec').nativeCallback('Child1',1,2,0, 0)"}));
}

TEST_F(WebViewEngineTest, NoPlatformMeansNoEngine) {
    PlatformUI::install(nullptr);
    // With no platform installed the engine cannot make a web view and returns null; the fixture's
    // platform is put back afterwards.
    EXPECT_EQ(VLMWebViewEngine::initWithFrame({100, 100}), nullptr);
    PlatformUI::install(ui);
}

} // namespace
} // namespace tessarin::testing
