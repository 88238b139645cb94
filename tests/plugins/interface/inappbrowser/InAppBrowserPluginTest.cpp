// The in-app browser plugin with its screen logic, over a scripted screen and data store: targets,
// events and their order, beforeload, injections and messages, closing and hiding, clearing.

#include "bridge/VLMNotifications.h"
#include "platform/Log.h"
#include "platform/StatusBarStyle.h"
#include "platform/UrlOpener.h"
#include "plugins/interface/inappbrowser/VLMWKInAppBrowser.h"
#include "tests/plugins/interface/dialogs/ScriptedDialogPresenter.h"
#include "tests/plugins/interface/inappbrowser/ScriptedInAppBrowser.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::Answer;
using testing::ScriptedBrowserUI;
using testing::TestHost;

// Records every URL it is handed. accepts decides what canOpenURL returns, so a test can make a
// URL that nobody takes.
class RecordingOpener : public UrlOpener {
public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    bool canOpenURL(const std::string&) override { return accepts; }
    std::vector<std::string> opened;
    bool accepts = true;
};

class InAppBrowserTest : public ::testing::Test {
public:
    // The doubles are installed and the status bar style reset before the host is made. The
    // bundle's display name becomes the title of page dialogs.
    void SetUp() override {
        InAppBrowserUI::install(ui);
        UrlOpener::install(opener);
        DialogPresenter::install(presenter);
        statusbar::setStyle(StatusBarStyle::Default);
        host =
            TestHost::make(false, Bundle("/nonexistent", {{"CFBundleDisplayName", Value("Tessarin Demo")}}));
        host->addPlugin<VLMWKInAppBrowser>("InAppBrowser", "VLMWKInAppBrowser");
        host->engine->loadRequest("app://localhost/index.html");
    }
    void TearDown() override {
        // The host goes first, and the run loop is drained while the doubles are still installed;
        // only then are they removed.
        host.reset();
        runloop::drain();
        InAppBrowserUI::install(nullptr);
        UrlOpener::install(nullptr);
        DialogPresenter::install(nullptr);
    }

    // The plugin instance added under the InAppBrowser service, so tests can call it directly.
    VLMWKInAppBrowser& plugin() {
        return static_cast<VLMWKInAppBrowser&>(*host->getCommandInstance("InAppBrowser"));
    }
    void send(const std::string& id, const std::string& action, Array arguments = {}) {
        testing::sendCommand(*host, id, "InAppBrowser", action, arguments);
        // Commands may queue work on the run loop, so draining lets each send finish before the
        // test looks at the result.
        runloop::drain();
    }
    // Opens in the browser under callback "open" and lets it present itself.
    testing::ScriptedBrowserScreen& openBrowser(const std::string& url, const std::string& features = "") {
        // Every browser is opened under callback id open, so events() finds all its events in one
        // place.
        send("open", "open", {url, "_blank", features});
        // ui->last is the screen the scripted UI created most recently.
        EXPECT_NE(ui->last, nullptr);
        return *ui->last;
    }
    std::vector<Answer> answers(const std::string& id) {
        // The run loop is drained first so that queued answers are written before they are read.
        runloop::drain();
        return testing::answersTo(*host, id);
    }
    // The events on the open callback (its plain OK answers left out), in order.
    std::vector<Answer> events() {
        std::vector<Answer> out;
        for (auto& answer : answers("open"))
            if (answer.message.isDict()) out.push_back(std::move(answer));
        return out;
    }
    std::vector<std::string> eventTypes() {
        std::vector<std::string> types;
        for (const auto& event : events())
            types.push_back(event.message.asDict().at("type").asString());
        return types;
    }
    Answer lastEvent() { return events().back(); }

    std::shared_ptr<ScriptedBrowserUI> ui = std::make_shared<ScriptedBrowserUI>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<testing::ScriptedDialogPresenter> presenter =
        std::make_shared<testing::ScriptedDialogPresenter>();
    std::shared_ptr<TestHost> host;
    LogCapture log;
};

TEST_F(InAppBrowserTest, OpenWithoutATextUrlAnswersIncorrectNumberOfArguments) {
    // None of these has text as its first argument: empty, null, a number, a dict or a list.
    const Array cases[] = {{}, {nullptr}, {42}, {Dict{}}, {Array{"https://x.test/"}}};
    int n = 0;
    for (const Array& arguments : cases) {
        std::string id = "bad" + std::to_string(n++);
        send(id, "open", arguments);
        auto got = answers(id);
        ASSERT_EQ(got.size(), 1u) << id;
        EXPECT_EQ(got[0].status, ERROR);
        EXPECT_EQ(got[0].message, Value("incorrect number of arguments"));
        // The callback is kept even on this error.
        EXPECT_TRUE(got[0].keepCallback);
    }
    // No screen is created for any of them.
    EXPECT_EQ(ui->created, 0);
}

TEST_F(InAppBrowserTest, TargetsChooseWhereTheUrlOpens) {
    send("a", "open", {"other.html"}); // "_self" by default, resolved against the host page
    EXPECT_EQ(host->engine->URL(), "app://localhost/other.html");
    send("b", "open", {"https://example.test/doc", "_system"});
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.test/doc"});
    // A URL on this store host goes to the opener even with target _blank, so no screen is made.
    send("c", "open", {"https://apps.apple.com/app/id1", "_blank"});
    EXPECT_EQ(opener->opened.back(), "https://apps.apple.com/app/id1");
    EXPECT_EQ(ui->created, 0);

    // A URL nobody takes: the open-URL notification, then one more try.
    opener->accepts = false;
    std::vector<std::string> notified;
    // Records the URL that the open-URL notification carries as its object.
    auto token = NotificationCenter::defaultCenter().addObserver(
        VLMPluginHandleOpenURLNotification, nullptr,
        [&](const Notification& n) { notified.push_back(std::any_cast<std::string>(n.object)); });
    send("d", "open", {"nothing:here", "_system"});
    EXPECT_EQ(notified, std::vector<std::string>{"nothing:here"});
    // After the notification, the URL still goes to the opener.
    EXPECT_EQ(opener->opened.back(), "nothing:here");

    auto& screen = openBrowser("page.html");
    // page.html resolves against the host page, just as it does with _self.
    EXPECT_EQ(screen.loads, std::vector<std::string>{"app://localhost/page.html"});
    EXPECT_TRUE(screen.presented);
    // Every open answered OK with the callback kept, however it was handled.
    for (const char* id : {"a", "b", "c", "d", "open"}) {
        ASSERT_FALSE(answers(id).empty()) << id;
        EXPECT_EQ(answers(id)[0].status, OK);
        EXPECT_TRUE(answers(id)[0].keepCallback);
    }
}

TEST_F(InAppBrowserTest, ALoadReportsStartAndStopThenCloseExitsOnce) {
    auto& screen = openBrowser("https://example.test/a");
    // Opening registers exactly one script message handler, velmora_iab, which the injections
    // report through.
    EXPECT_EQ(ui->settings.scriptMessageHandlers, std::vector<std::string>{"velmora_iab"});
    EXPECT_EQ(screen.address, "Loading...");
    // navigate returns whether the screen allowed the load; once it is allowed, the address bar
    // shows the URL.
    ASSERT_TRUE(screen.navigate("https://example.test/a"));
    EXPECT_EQ(screen.address, "https://example.test/a");
    // A failed load sets the address to Load Error, logs the code and message, and reports
    // loaderror with that code and the last URL.
    screen.client.didFailNavigation(
        {-1003, "A server with the specified hostname could not be found.", true, false, ""});
    EXPECT_EQ(screen.address, "Load Error");
    // A load a decision stopped did not fail.
    screen.client.didFailNavigation({102, "Frame load interrupted", true, true, ""});

    // exit is the only event without keepCallback, so the open callback ends there.
    send("x", "close");
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"loadstart", "loadstop", "loaderror", "exit"}));
    auto events = this->events();
    EXPECT_EQ(events[1].message.asDict().at("url"), Value("https://example.test/a"));
    EXPECT_EQ(events[2].status, ERROR);
    EXPECT_EQ(events[2].message.asDict().at("code"), Value(-1003));
    EXPECT_EQ(events[2].message.asDict().at("url"), Value("https://example.test/a"));
    EXPECT_FALSE(events.back().keepCallback);
    EXPECT_TRUE(events[1].keepCallback);
    // live counts screens that have not yet been released; zero means the screen is gone.
    EXPECT_EQ(ui->live, 0);
    EXPECT_TRUE(log.contains("webView:didFailProvisionalNavigation - -1003: A server"));

    // The second close finds no browser, so it only logs and sends no second exit.
    send("y", "close");
    EXPECT_TRUE(log.contains("IAB.close() called but it was already closed."));
    EXPECT_EQ(eventTypes().size(), 4u);
}

TEST_F(InAppBrowserTest, EveryWayOfClosingEndsInExactlyOneExit) {
    // A features string to open with, and a way to make the browser go away.
    struct Case {
        const char* name;
        const char* features;
        std::function<void(InAppBrowserTest&, testing::ScriptedBrowserScreen&)> close;
    };
    const Case cases[] = {
        {"close", "", [](auto& t, auto&) { t.send("c", "close"); }},
        {"close twice", "",
         [](auto& t, auto&) {
             // Both closes are sent before the run loop drains, so the second arrives while the
             // first is still pending.
             testing::sendCommand(*t.host, "c1", "InAppBrowser", "close");
             testing::sendCommand(*t.host, "c2", "InAppBrowser", "close");
             runloop::drain();
         }},
        {"close button", "",
         [](auto&, auto& s) {
             s.client.toolbarItemPressed(BrowserToolbarItemKind::Close);
             runloop::drain();
         }},
        {"sheet swiped away", "presentationstyle=pagesheet",
         [](auto&, auto& s) {
             // A sheet dismissed by the user: the client hears presentationWillDismiss before the
             // screen dismisses itself.
             s.client.presentationWillDismiss();
             s.dismiss(true);
             runloop::drain();
         }},
        {"hidden, then close", "hidden=yes", [](auto& t, auto&) { t.send("c", "close"); }},
        {"hide, then close", "",
         [](auto& t, auto&) {
             t.send("h", "hide");
             t.send("c", "close");
         }},
        {"hidden, then host reload", "hidden=yes",
         [](auto& t, auto&) {
             // onReset is called when the host page reloads; the browser closes even while it is
             // hidden.
             t.plugin().onReset();
             runloop::drain();
         }},
        {"host reload", "",
         [](auto& t, auto&) {
             t.plugin().onReset();
             runloop::drain();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the host's scripts empties its answer log, so each case sees only its own
        // events.
        host->engine->scripts.clear();
        auto& screen = openBrowser("https://example.test/", c.features);
        c.close(*this, screen);
        EXPECT_EQ(eventTypes(), std::vector<std::string>{"exit"});
        EXPECT_EQ(ui->live, 0);
        EXPECT_EQ(plugin().inAppBrowserViewController(), nullptr);
        // Nothing lingers: a later hide finds no browser and no second exit comes.
        send("later", "hide");
        EXPECT_EQ(eventTypes().size(), 1u);
        EXPECT_EQ(statusbar::style(), StatusBarStyle::Default);
    }
}

TEST_F(InAppBrowserTest, HideAndShowKeepTheBrowserAndRestoreTheStatusBar) {
    // Sets the style that the browser applies while it is on screen.
    host->preferences.setVelmoraSetting(Value("lightcontent"), "InAppBrowserStatusBarStyle");
    auto& screen = openBrowser("https://example.test/");
    EXPECT_EQ(statusbar::style(), StatusBarStyle::LightContent);
    send("h", "hide");
    EXPECT_FALSE(screen.presented);
    // Hiding puts the host's style back.
    EXPECT_EQ(statusbar::style(), StatusBarStyle::Default);
    send("h2", "hide");
    EXPECT_TRUE(log.contains("Tried to hide IAB while already hidden"));
    send("s", "show");
    EXPECT_TRUE(screen.presented);
    EXPECT_EQ(statusbar::style(), StatusBarStyle::LightContent);
    send("s2", "show");
    EXPECT_TRUE(log.contains("Tried to show IAB while already shown"));
    EXPECT_TRUE(eventTypes().empty());
    // Hiding keeps the page running; closing lets it go before the screen goes away.
    EXPECT_EQ(screen.releases, 0);
    bool releasedWhileShown = false;
    // Records whether the screen was still presented at the moment the page was released.
    screen.released = [&] { releasedWhileShown = screen.presented; };
    send("c", "close");
    EXPECT_TRUE(releasedWhileShown);
    EXPECT_EQ(statusbar::style(), StatusBarStyle::Default);
}

TEST_F(InAppBrowserTest, BeforeloadHoldsTopLevelNavigationsUntilAllowed) {
    // With beforeload=get, top-level GET navigations are held and reported.
    auto& screen = openBrowser("https://example.test/one", "beforeload=get");
    // The first load is held too: navigate returns false, and beforeload carries the URL.
    EXPECT_FALSE(screen.navigate("https://example.test/one"));
    EXPECT_EQ(eventTypes(), std::vector<std::string>{"beforeload"});
    EXPECT_EQ(lastEvent().message.asDict().at("url"), Value("https://example.test/one"));
    // Not a GET, a frame's load, a frame's link: not held and not reported.
    EXPECT_TRUE(screen.client.decidePolicyForNavigation(
        {"https://example.test/form", "https://example.test/form", "POST", false, true}));
    EXPECT_TRUE(screen.client.decidePolicyForNavigation(
        {"https://ads.test/frame", "https://example.test/one", "GET", false, true}));
    EXPECT_TRUE(screen.client.decidePolicyForNavigation(
        {"https://ads.test/f2", "https://ads.test/f2", "GET", false, false}));
    // None of the three is held or gives a beforeload; only one loadstart is added.
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"beforeload", "loadstart"}));

    // loadAfterBeforeload loads the held URL. That navigation is let through once, and the next
    // URL is held again.
    send("l", "loadAfterBeforeload", {"https://example.test/one"});
    EXPECT_EQ(screen.loads.back(), "https://example.test/one");
    EXPECT_TRUE(screen.navigate("https://example.test/one"));
    EXPECT_FALSE(screen.navigate("https://example.test/two"));
    EXPECT_EQ(eventTypes(),
              (std::vector<std::string>{"beforeload", "loadstart", "loadstart", "loadstop", "beforeload"}));

    // "no" holds like "yes": every method.
    send("c", "close");
    host->engine->scripts.clear();
    // beforeload=no parses to "yes", which holds every method, POST included.
    auto& other = openBrowser("https://example.test/", "beforeload=no");
    EXPECT_FALSE(other.client.decidePolicyForNavigation(
        {"https://example.test/p", "https://example.test/p", "POST", false, true}));
    EXPECT_EQ(eventTypes(), std::vector<std::string>{"beforeload"});

    // "post": every navigation reports the error and goes ahead.
    send("c", "close");
    host->engine->scripts.clear();
    // With beforeload=post, each navigation reports a loaderror whose code is the text -1, then
    // goes ahead with loadstart and loadstop.
    auto& posting = openBrowser("https://example.test/", "beforeload=post");
    EXPECT_TRUE(posting.navigate("https://example.test/q"));
    ASSERT_EQ(eventTypes(), (std::vector<std::string>{"loaderror", "loadstart", "loadstop"}));
    EXPECT_EQ(events()[0].message,
              Value(Dict{{"type", Value("loaderror")},
                         {"url", Value("https://example.test/q")},
                         {"code", Value("-1")},
                         {"message", Value("beforeload doesn't yet support POST requests")}}));
}

TEST_F(InAppBrowserTest, StoreLinksAndNewWindowsStayOutOfTheEventStream) {
    auto& screen = openBrowser("https://example.test/");
    // The itms-apps link goes to the opener, the screen stops loading, and nothing is reported.
    EXPECT_FALSE(screen.client.decidePolicyForNavigation(
        {"itms-apps://apps.test/app/1", "itms-apps://apps.test/app/1", "GET", false, true}));
    EXPECT_EQ(opener->opened, std::vector<std::string>{"itms-apps://apps.test/app/1"});
    EXPECT_EQ(screen.stops, 1);
    EXPECT_TRUE(eventTypes().empty());
    // A link for a new window loads in this view instead.
    EXPECT_FALSE(screen.client.decidePolicyForNavigation(
        {"https://example.test/new", "https://example.test/new", "GET", true, true}));
    // The new-window request is refused and loaded in this view instead.
    EXPECT_EQ(screen.loads.back(), "https://example.test/new");
    // Its start is reported once, by the load it becomes.
    EXPECT_TRUE(eventTypes().empty());
    EXPECT_TRUE(screen.navigate("https://example.test/new"));
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"loadstart", "loadstop"}));
}

TEST_F(InAppBrowserTest, InjectionsAnswerOnceAndOnlyTheirOwnCallback) {
    auto& screen = openBrowser("https://example.test/");
    send("inj", "injectScriptCode", {"1+2"});
    // The bridge function first, then the wrapped source.
    ASSERT_EQ(screen.scripts.size(), 1u);
    // The bridge and the wrapped code run as one script joined by ";\n", with the source quoted as
    // a string literal.
    EXPECT_EQ(screen.scripts[0],
              iab::bridgeScript() + ";\n_vlmMessageHandler('inj',JSON.stringify([eval(\"1+2\")]));");
    // With callback id INVALID no wrapper is used, so after the bridge the source runs as given.
    testing::sendCommand(*host, "INVALID", "InAppBrowser", "injectStyleCode", {"body{}"});
    testing::sendCommand(*host, "INVALID", "InAppBrowser", "injectScriptCode", {"2"});
    runloop::drain();
    EXPECT_EQ(screen.scripts.back(), iab::bridgeScript() + ";\n2");

    struct Case {
        Value body;
        std::string answeredId; // "" when nothing may be answered
        int status;
        Value message;
    };
    // Messages are matched by id against pending injections, and each id is answered once and then
    // forgotten. Ids that are not pending, not text or missing give no answer. d is JSON text, and
    // the array it holds becomes the answer.
    const Case cases[] = {
        {Dict{{"id", Value("inj")}, {"d", Value("[3]")}}, "inj", OK, Array{3}},
        {Dict{{"id", Value("inj")}, {"d", Value("[4]")}}, "", 0, {}},  // answered already
        {Dict{{"id", Value("open")}, {"d", Value("[1]")}}, "", 0, {}}, // the host page's callback
        {Dict{{"id", Value("ghost")}}, "", 0, {}},                     // never injected
        {Dict{{"id", Value(7)}, {"d", Value("[1]")}}, "", 0, {}},
        {Dict{{"d", Value("[1]")}}, "", 0, {}},
    };
    for (const auto& c : cases) {
        std::size_t before = testing::answersOf(*host).size();
        // The count taken before the message shows whether it added an answer.
        screen.client.didReceiveScriptMessage("velmora_iab", c.body);
        runloop::drain();
        auto all = testing::answersOf(*host);
        if (c.answeredId.empty()) {
            EXPECT_EQ(all.size(), before) << json::toJson(c.body);
            continue;
        }
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().callbackId, c.answeredId);
        EXPECT_EQ(all.back().status, c.status);
        EXPECT_EQ(all.back().message, c.message);
        EXPECT_FALSE(all.back().keepCallback);
    }
    // When the open id's message is dropped, the log names it.
    EXPECT_TRUE(log.contains("dropped a message for callback id \"open\""));

    // Files and style code with a callback answer an empty array; "d" that is no JSON array is an error.
    send("f1", "injectScriptFile", {"https://example.test/a.js"});
    send("f2", "injectStyleFile", {"https://example.test/a.css"});
    // A message without d makes the file injection answer an empty array.
    screen.client.didReceiveScriptMessage("velmora_iab", Dict{{"id", Value("f1")}});
    // A d that parses to an object instead of an array answers JSON_ERROR.
    screen.client.didReceiveScriptMessage("velmora_iab",
                                          Dict{{"id", Value("f2")}, {"d", Value("{\"a\":1}")}});
    runloop::drain();
    EXPECT_EQ(answers("f1").back().message, Value(Array{}));
    EXPECT_EQ(answers("f2").back().status, JSON_ERROR);
}

TEST_F(InAppBrowserTest, PageMessagesOfAnyKind) {
    auto& screen = openBrowser("https://example.test/");
    // 100000 unclosed brackets: text that does not parse.
    std::string deep(100000, '[');
    // 8 << 20 is 8388608 characters in one JSON string.
    std::string huge = "\"" + std::string(8 << 20, 'x') + "\"";
    const Value bodies[] = {Value("{\"hello\":[1,2]}"),
                            Value("not json"),
                            Value(12),
                            Value(),
                            Value(Array{1}),
                            Value(deep),
                            Value(huge),
                            Value("\"\u2028\"")};
    for (const Value& body : bodies)
        screen.client.didReceiveScriptMessage("velmora_iab", body);
    screen.client.didReceiveScriptMessage("velmora", Value("{\"other\":1}")); // another handler: ignored
    runloop::drain();
    // Only text bodies that parse as JSON give message events: the object, the large string and
    // the line-separator string. Invalid text, the brackets, a number, null and a list give none,
    // and neither does the message on the other handler.
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"message", "message", "message"}));
    auto events = this->events();
    EXPECT_EQ(events[0].message.asDict().at("data"), Value(Dict{{"hello", Value(Array{1, 2})}}));
    // The large string arrives whole.
    EXPECT_EQ(events[1].message.asDict().at("data").asString().size(), 8u << 20);
    EXPECT_EQ(events[2].message.asDict().at("data"), Value("\u2028"));
}

TEST_F(InAppBrowserTest, ClearingEndsBeforeTheFirstRequest) {
    auto& store = ui->store;
    // The last field marks a session cookie, and clearsessioncache removes only those.
    store.cookies = {{"keep", "1", "example.test", "/", false}, {"session", "2", "example.test", "/", true}};
    send("open", "open", {"https://example.test/", "_blank", "clearsessioncache=yes"});
    // The browser is created only after the store finishes, so its first request never sees the
    // cookies being removed.
    EXPECT_EQ(ui->created, 0); // nothing loads while cookies are being deleted
    store.finishAll();
    runloop::drain();
    ASSERT_NE(ui->last, nullptr);
    EXPECT_EQ(ui->last->loads, std::vector<std::string>{"https://example.test/"});
    ASSERT_EQ(store.cookies.size(), 1u);
    EXPECT_EQ(store.cookies[0].name, "keep");

    // cleardata removes all website data. The reused screen loads only once the store finishes.
    send("open", "open", {"https://example.test/b", "_blank", "cleardata=yes,clearcache=yes"});
    EXPECT_EQ(ui->last->loads.size(), 1u);
    store.finishAll();
    runloop::drain();
    EXPECT_EQ(ui->last->loads.back(), "https://example.test/b");
    // One removal for the whole data store.
    EXPECT_EQ(store.removals, 1);
    EXPECT_TRUE(log.contains("Removed all WKWebView data"));
    EXPECT_EQ(ui->created, 1); // the open browser is reused
}

TEST_F(InAppBrowserTest, ToolbarOptionsShapeTheScreen) {
    auto& screen = openBrowser("file:///tmp/offline.html",
                               "toolbarposition=top,toolbar=no,hidenavigationbuttons=yes,lefttoright=yes,"
                               "closebuttoncaption=Close,toolbarcolor=#102030,toolbartranslucent=no,"
                               "navigationbuttoncolor=#ffffff,transitionstyle=FlipHorizontal,"
                               "presentationstyle=formsheet");
    // A file URL is loaded as a file load, which the scripted screen records with a file-load:
    // prefix.
    EXPECT_EQ(screen.loads, std::vector<std::string>{"file-load:file:///tmp/offline.html"});
    EXPECT_EQ(screen.bars.toolbar, false);
    EXPECT_EQ(screen.presentation, BrowserPresentation::FormSheet);
    EXPECT_EQ(screen.transition, BrowserTransition::FlipHorizontal);
    // Each pair of hex digits of #102030 over 255.
    EXPECT_EQ(screen.barTint, (Rgba{0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 1}));
    EXPECT_FALSE(screen.translucent);
    // hidenavigationbuttons leaves the close button and a flexible space, and lefttoright puts
    // close second.
    ASSERT_EQ(screen.items.size(), 2u);
    EXPECT_EQ(screen.items[1].title, "Close");
    // Without closebuttoncolor the close button gets the default tint.
    EXPECT_EQ(screen.items[1].tint, (Rgba{60 / 255.0, 136 / 255.0, 230 / 255.0, 1}));

    // Showing the toolbar again at the top: the web view moves below it and keeps clear of the label.
    log.clear();
    // An open while a browser is open reuses the screen and applies the new options, so the
    // toolbar shows again at the top, with the location bar.
    send("open", "open", {"https://example.test/", "_blank", "toolbarposition=top,closebuttoncolor=blue"});
    EXPECT_TRUE(screen.bars.toolbar && screen.bars.toolbarAtTop && screen.bars.locationBar);
    // The same frame as the layout table's top-toolbar row: 480 minus 44 minus 21 leaves 415.
    EXPECT_TRUE(log.contains("Setting the WebView's frame to {{0, 44}, {320, 415}}"));
    // A colour text that is no colour gives no tint.
    EXPECT_EQ(screen.items[0].tint, std::nullopt);
    // The caption falls back to Done, and in the default order close comes first.
    EXPECT_EQ(screen.items[0].title, "Done");

    // Back and forward follow the web view.
    send("c", "close");
    auto& fresh = openBrowser("https://example.test/");
    // back is what the scripted web view reports about going back; the toolbar reads it again
    // after the next navigation.
    fresh.back = true;
    fresh.navigate("https://example.test/2");
    bool backEnabled = false;
    for (const auto& item : fresh.items)
        if (item.kind == BrowserToolbarItemKind::Back) backEnabled = item.enabled;
    EXPECT_TRUE(backEnabled);
}

TEST_F(InAppBrowserTest, PageDialogsTitledWithTheDisplayNameAndNoneWhileHidden) {
    auto& screen = openBrowser("https://example.test/");
    std::optional<ScriptDialogAnswer> answer;
    // The page's prompt becomes a dialog titled with the bundle's display name, with OK and Cancel
    // and the page's default text.
    screen.client.runScriptDialog({ScriptDialogKind::Prompt, "Name?", "Ada"},
                                  [&](ScriptDialogAnswer a) { answer = std::move(a); });
    ASSERT_NE(presenter->showing(), nullptr);
    EXPECT_EQ(presenter->showing()->title, "Tessarin Demo");
    EXPECT_EQ(presenter->showing()->buttonLabels, (std::vector<std::string>{"OK", "Cancel"}));
    presenter->press(1, "Grace");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "Grace");

    send("h", "hide");
    answer.reset();
    // While the browser is hidden no dialog is shown, and the page's confirm is answered at once
    // as not confirmed.
    screen.client.runScriptDialog({ScriptDialogKind::Confirm, "Sure?", ""},
                                  [&](ScriptDialogAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->confirmed);
    EXPECT_EQ(presenter->showing(), nullptr);
    EXPECT_TRUE(log.contains("dismissed: the browser is hidden"));
}

TEST_F(InAppBrowserTest, ActionsWithoutABrowserOnlyLog) {
    // With no browser, each action only logs, and close answers nothing.
    send("a", "close");
    send("b", "show");
    send("c", "hide");
    send("d", "loadAfterBeforeload", {"https://example.test/"});
    send("e", "injectScriptCode", {"1"});
    for (const char* line :
         {"IAB.close() called but it was already closed.", "Tried to show IAB after it was closed.",
          "Tried to hide IAB after it was closed.",
          "unexpected loadAfterBeforeload called without feature beforeload=get|post",
          "Tried to invoke loadAfterBeforeload on IAB after it was closed."})
        EXPECT_TRUE(log.contains(line)) << line;
    openBrowser("https://example.test/", "beforeload=get");
    // A null URL is ignored with a log line, even with beforeload on.
    send("f", "loadAfterBeforeload", {nullptr});
    EXPECT_TRUE(log.contains("loadAfterBeforeload called with nil argument, ignoring."));
    EXPECT_TRUE(testing::answersTo(*host, "a").empty());
}

TEST_F(InAppBrowserTest, TextThatIsNoUrlEndsInLoadError) {
    // The host page's URL is emptied, so the text has nothing to resolve against.
    host->engine->loadRequest("");
    send("open", "open", {"no url at all", "_blank"});
    EXPECT_EQ(ui->created, 0);
    // No screen is made, and loaderror is the only event.
    EXPECT_EQ(eventTypes(), std::vector<std::string>{"loaderror"});
}

} // namespace
} // namespace tessarin
