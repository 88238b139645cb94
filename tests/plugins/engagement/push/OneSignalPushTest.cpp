/*
 * Exercises the push plugin end to end inside a test host. Messages are injected through the
 * shared PushKit, desktop notifications go to a recording fake, dialogs go to a scripted presenter
 * and URLs go to a recording opener. Each test gets a fresh temporary container. restart() mimics
 * a new process over that same container: it waits for the worker pool, drops the host, and resets
 * the kit, the plugin's process state and the user defaults before building a new host. Commands
 * go in as JSON arrays with ids Push1, Push2 and so on, and answers() reads what was answered
 * after the position kept in seen.
 */
#include "plugins/engagement/push/OneSignalPush.h"

#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "tests/plugins/engagement/push/RecordingDesktopNotifications.h"
#include "tests/plugins/interface/dialogs/ScriptedDialogPresenter.h"
#include "tests/support/CallbackAnswer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

namespace fs = std::filesystem;
using push::PushKit;
using testing::Answer;
using testing::LoopbackHttpServer;
using testing::LoopbackReply;
using testing::RecordingDesktopNotifications;
using testing::ScriptedDialogPresenter;
using testing::TestHost;

// Claims that every URL can be opened and records each openURL call in order, so a test can
// compare exactly which URLs a click opened.
class RecordingOpener : public UrlOpener {
public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    bool canOpenURL(const std::string&) override { return true; }
    std::vector<std::string> opened;
};

// Builds a notification message whose title is "T " plus the id, which is the title tests look up
// with desktop->find. For example, notification("n1") gives
// {"type":"notification","id":"n1","title":"T n1","body":"B"}. extra is placed just before the
// closing brace, so it must begin with a comma.
std::string notification(const std::string& id, const std::string& extra = "") {
    return R"({"type":"notification","id":")" + id + R"(","title":"T )" + id + R"(","body":"B")" + extra +
           "}";
}

class PushTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in this writable array and creates a unique directory, which
        // becomes the container for the whole test.
        char pattern[] = "/tmp/push-XXXXXX";
        root = mkdtemp(pattern);
        AppContainer::setRoot(root);
        UserDefaults::resetForTesting();
        DesktopNotifications::install(desktop);
        DialogPresenter::install(presenter);
        UrlOpener::install(opener);
        restart();
    }
    void TearDown() override {
        // Background work is drained first, so that nothing queued by the plugin runs after its
        // host and kit are reset.
        WorkerPool::shared().waitIdle();
        host.reset();
        PushKit::resetShared();
        OneSignalPush::resetProcessState();
        DesktopNotifications::install(nullptr);
        DialogPresenter::install(nullptr);
        UrlOpener::install(nullptr);
        UserDefaults::resetForTesting();
        fs::remove_all(root);
    }
    // A new process: a fresh kit and plugin state over the same container.
    void restart() {
        // Same teardown order as TearDown, but the container and the installed fakes stay, which
        // is what lets state on disk carry over into the new process.
        WorkerPool::shared().waitIdle();
        host.reset();
        PushKit::resetShared();
        OneSignalPush::resetProcessState();
        UserDefaults::resetForTesting();
        host = TestHost::make(true);
        host->addPlugin<OneSignalPush>("OneSignalPush", "OneSignalPush");
        // The new host's answer log starts empty, so the read position has to start over as well.
        seen = 0;
    }
    std::string send(const std::string& action, Array arguments = {}) {
        std::string id = "Push" + std::to_string(nextId++);
        // Each command is an array of callback id, service name, action and arguments; the
        // returned id is what answers are matched against.
        host->send(json::toJson(Value(Array{id, "OneSignalPush", action, std::move(arguments)})));
        return id;
    }
    std::vector<Answer> answers() { return testing::answersSince(host->engine->scripts, seen); }
    // The only answer since the last call, to `id`, kept.
    Value only(const std::string& id) {
        // On any count other than one, the failure is recorded and null is returned, so the
        // caller's comparison fails as well. A kept callback (keepCallback 1) is required for
        // every answer this helper accepts.
        auto got = answers();
        EXPECT_EQ(got.size(), 1u);
        if (got.size() != 1) return {};
        EXPECT_EQ(got[0].callbackId, id);
        EXPECT_EQ(got[0].keepCallback, 1);
        return got[0].message;
    }
    OneSignalPush& plugin() {
        return dynamic_cast<OneSignalPush&>(*host->getCommandInstance("OneSignalPush"));
    }
    // The page's init, its answer taken.
    void start() {
        // The answer to init is read and thrown away, so that the next only() sees nothing but the
        // answer it waits for.
        send("init", {"app"});
        answers();
    }
    // Button 2 is the Allow label, as the permission test checks, so this grants notification
    // permission and discards the answers it produces.
    void allow() {
        send("requestPermission", {false});
        presenter->press(2);
        answers();
    }
    // Posting these notifications is how the plugin learns whether the app is in the foreground;
    // tests that never call this get the background path.
    void setActive(bool active) {
        NotificationCenter::defaultCenter().post(active ? AppNotification::DidBecomeActive
                                                        : AppNotification::WillResignActive);
    }

    fs::path root;
    std::shared_ptr<RecordingDesktopNotifications> desktop =
        std::make_shared<RecordingDesktopNotifications>();
    std::shared_ptr<ScriptedDialogPresenter> presenter = std::make_shared<ScriptedDialogPresenter>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<TestHost> host;
    std::size_t seen = 0;
    int nextId = 1;
};

// Commands sent before init still act on the kit, so the login takes effect, but their answers are
// lost. After init, getExternalId returns the name set before it.
TEST_F(PushTest, AnswersBeforeInitAreLostButTheKitCallsHappen) {
    send("login", {"ada"});
    send("getExternalId");
    EXPECT_TRUE(answers().empty());
    auto init = send("init", {"app-1"});
    EXPECT_EQ(only(init), Value(true));
    auto id = send("getExternalId");
    EXPECT_EQ(only(id), Value("ada"));
    auto token = send("getPushSubscriptionToken");
    EXPECT_EQ(only(token), Value()); // no endpoint yet: null
}

TEST_F(PushTest, ForegroundNotificationWaitsForThePageToDecide) {
    start();
    allow();
    send("setLogLevel", {6});
    auto listener = send("addForegroundLifecycleListener");
    // In the foreground each incoming notification goes to the page's listener and is held until
    // the page decides what to do with it.
    setActive(true);
    for (const char* id : {"shown", "prevented", "proceeded"})
        PushKit::shared().receiveMessage(notification(id));
    auto got = answers();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].callbackId, listener);
    EXPECT_EQ(*got[0].message.find("notificationId"), Value("shown"));
    EXPECT_EQ(*got[0].message.find("title"), Value("T shown"));
    EXPECT_EQ(desktop->shows, 0); // held until the page decides

    send("displayNotification", {"shown"});
    // preventDefault followed by proceedWithWillDisplay keeps a notification hidden, while
    // proceedWithWillDisplay alone shows it.
    send("preventDefault", {"prevented"});
    send("proceedWithWillDisplay", {"prevented"});
    send("proceedWithWillDisplay", {"proceeded"});
    EXPECT_NE(desktop->find("T shown"), 0u);
    EXPECT_EQ(desktop->find("T prevented"), 0u);
    EXPECT_NE(desktop->find("T proceeded"), 0u);

    // The capture starts here, so the count covers only the three commands with an unknown id,
    // each of which logs once and answers nothing.
    LogCapture log;
    for (const char* action : {"preventDefault", "displayNotification", "proceedWithWillDisplay"})
        send(action, {"unknown"});
    EXPECT_EQ(
        log.count("OneSignal (objc): could not find notification will display event for notification with "
                  "id: unknown"),
        3u);
    EXPECT_TRUE(answers().empty());
}

TEST_F(PushTest, WithoutForegroundListenerAnIncomingEventIsCachedAndHeld) {
    start();
    allow();
    // The event is built by hand and passed straight to the plugin, skipping message decoding, so
    // that the no-listener path can be checked on its own.
    auto kit = std::make_shared<push::WillDisplayEvent>(PushKit::shared(),
                                                        push::PushNotification{"n1", "T", "B", {}, {}});
    plugin().onWillDisplay(kit);
    EXPECT_TRUE(answers().empty());
    // With no listener, the event is prevented and cached, so a later displayNotification with the
    // same id can still show it.
    EXPECT_TRUE(kit->prevented());
    EXPECT_EQ(desktop->shows, 0);
    send("displayNotification", {"n1"});
    EXPECT_EQ(desktop->shows, 1);
}

TEST_F(PushTest, BackgroundNotificationShowsAtOnceAndItsClicksReachTheDelegateThenThePage) {
    std::vector<std::string> order;
    // The handler is set before init, so the test can check that the kit's delegate sees a click
    // before the page's listener gets its answer.
    PushKit::shared().setOpenedHandler(
        [&](const Dict& data) { order.push_back("delegate " + json::toJson(data)); });
    start();
    allow();
    auto clicks = send("addNotificationClickListener");
    PushKit::shared().receiveMessage(
        notification("n1", R"(,"data":{"uri":"demo://x"},"buttons":[{"id":"reply","text":"Reply"}])"));
    auto id = desktop->find("T n1");
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(desktop->open[id].quiet);
    // The message's one button is the second action; index 0 holds another entry added alongside
    // it.
    ASSERT_EQ(desktop->open[id].actions.size(), 2u);
    EXPECT_EQ(desktop->open[id].actions[1], (std::pair<std::string, std::string>{"reply", "Reply"}));
    // click removes the notification from the fake before it reports the action, so the
    // notification is gone for any later click.
    desktop->click(id, "reply");
    ASSERT_EQ(order, std::vector<std::string>{R"(delegate {"uri":"demo://x"})"});
    Value click = only(clicks);
    EXPECT_EQ(*click.find("result"), Value(dict({{"actionId", "reply"}})));
    EXPECT_EQ(*click.find("notification")->find("notificationId"), Value("n1"));

    // A second click on the same (gone) notification, and one on a notification the kit never showed.
    desktop->onAction(id, "default");
    desktop->onAction(999, "default");
    EXPECT_TRUE(answers().empty());
}

TEST_F(PushTest, PendingClicksReachTheListenerOnceBothInitAndListenerExist) {
    // A click that started the shell: kept through launch, sent by init to the listener.
    PushKit::shared().initialize(std::nullopt,
                                 Dict{{"remoteNotification", dict({{"notificationId", "launch"}})}});
    auto clicks = send("addNotificationClickListener");
    EXPECT_TRUE(answers().empty());
    send("init", {"app"});
    auto got = answers();
    // Two answers come back: the held click to the listener first, then the answer to init itself.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].callbackId, clicks);
    EXPECT_EQ(*got[0].message.find("notification")->find("notificationId"), Value("launch"));

    // A click after init, before the page (after a reload) listens again: adding the listener delivers it.
    OneSignalPush::resetProcessState();
    send("init", {"app"});
    answers();
    // A click with no listener registered is held and not answered until a listener is added.
    plugin().onClick(dict({{"notification", dict({{"notificationId", "later"}})}}));
    EXPECT_TRUE(answers().empty());
    auto again = send("addNotificationClickListener");
    EXPECT_EQ(*only(again).find("notification")->find("notificationId"), Value("later"));
}

TEST_F(PushTest, ObserversGetChangesWithNullForEmptyIdentifiers) {
    start();
    auto subscription = send("addPushSubscriptionObserver");
    auto user = send("addUserStateObserver");
    send("addPermissionObserver");
    // A later add replaces the id: events go to the newest listener.
    auto permission = send("addPermissionObserver");
    auto request = send("requestPermission", {false});
    presenter->press(2);
    auto got = answers();
    // Only the newest permission observer is answered, and its change arrives before the answer to
    // the request that caused it.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].callbackId, permission);
    EXPECT_EQ(got[0].message, Value(true));
    EXPECT_EQ(got[1].callbackId, request);

    // The first token yields a change whose previous token is null and not opted in, and whose
    // current token is set and opted in.
    PushKit::shared().setPushToken("https://push.example/ep1", {});
    Value change = only(subscription);
    EXPECT_EQ(*change.find("previous")->find("token"), Value());
    EXPECT_EQ(*change.find("previous")->find("optedIn"), Value(false));
    EXPECT_EQ(*change.find("current")->find("token"), Value("https://push.example/ep1"));
    EXPECT_EQ(*change.find("current")->find("optedIn"), Value(true));
    send("optOutPushSubscription");
    EXPECT_EQ(*only(subscription).find("current")->find("optedIn"), Value(false));

    send("login", {"ada"});
    Value state = only(user);
    EXPECT_EQ(*state.find("current")->find("externalId"), Value("ada"));
    // The other user id is only checked to be a string, because its value is generated.
    EXPECT_TRUE(state.find("current")->find("onesignalId")->isString());
    send("logout");
    EXPECT_EQ(*only(user).find("current")->find("externalId"), Value());
}

TEST_F(PushTest, PermissionIsAskedOnceKeptAcrossRestartsAndAskedAgainOnlyWithFallback) {
    start();
    auto can = send("canRequestPermission");
    EXPECT_EQ(only(can), Value(true));
    // Without permission an incoming notification is not shown at all.
    PushKit::shared().receiveMessage(notification("early"));
    EXPECT_EQ(desktop->shows, 0); // nothing without permission

    auto request = send("requestPermission", {false});
    ASSERT_NE(presenter->showing(), nullptr);
    EXPECT_EQ(presenter->showing()->buttonLabels, (std::vector<std::string>{"Don't Allow", "Allow"}));
    // Button 1 is Don't Allow, so the request answers false.
    presenter->press(1);
    EXPECT_EQ(only(request), Value(false));

    // The refusal is stored in the container, so after the restart it is read back and no second
    // prompt appears.
    restart();
    start();
    auto native = send("permissionNative");
    EXPECT_EQ(only(native), Value(1));
    send("requestPermission", {false});
    EXPECT_EQ(presenter->showing(), nullptr); // denied stays denied
    answers();
    // Passing true asks to fall back to settings, and that path prompts again even after a
    // refusal.
    send("requestPermission", {true});
    ASSERT_NE(presenter->showing(), nullptr); // the settings fallback asks again
    presenter->press(2);
    answers();
    auto granted = send("getPermissionInternal");
    EXPECT_EQ(only(granted), Value(true));
}

// Provisional authorisation grants without a dialog, and its notifications are shown with the
// quiet flag set.
TEST_F(PushTest, ProvisionalAuthorisationShowsQuietlyWithoutAPrompt) {
    start();
    auto id = send("registerForProvisionalAuthorization");
    EXPECT_EQ(only(id), Value(true));
    EXPECT_EQ(presenter->showing(), nullptr);
    auto native = send("permissionNative");
    EXPECT_EQ(only(native), Value(3));
    PushKit::shared().receiveMessage(notification("quiet"));
    auto shown = desktop->find("T quiet");
    ASSERT_NE(shown, 0u);
    EXPECT_TRUE(desktop->open[shown].quiet);
}

TEST_F(PushTest, CommandsChangeTheKitAndWrongKindsAreSkipped) {
    start();
    send("addTags", {dict({{"a", "1"}, {"b", 2}, {"c", true}, {"d", "x"}})});
    send("removeTags", {"b", "c", "d"});
    auto tags = send("getTags");
    // Removing b, c and d leaves only a, so getTags answers with that one pair.
    EXPECT_EQ(only(tags), Value(dict({{"a", "1"}})));
    // The last setting wins, so after true and then false the kit reports false.
    send("setProvidesNotificationSettingsView", {true});
    send("setProvidesNotificationSettingsView", {false});
    EXPECT_FALSE(PushKit::shared().providesNotificationSettingsView());
    send("setPaused", {true});
    auto paused = send("isPaused");
    EXPECT_EQ(only(paused), Value(true));

    struct Bad {
        const char* action;
        Array arguments;
    };
    // Every entry gives the right action a wrong count or wrong kind of argument, and each must
    // log "<action> skipped" and change nothing.
    const Bad cases[] = {
        {"addTags", {"no dictionary"}},
        {"addTags", {dict({{"k", Array{}}})}},
        {"addTags", {}},
        {"removeTags", {"a", 3}},
        {"addAliases", {dict({{"l", 1}})}},
        {"removeAliases", {Array{}}},
        {"addOutcomeWithValue", {"o", "many"}},
        {"addOutcomeWithValue", {"o"}},
        {"addOutcome", {4}},
        {"login", {}},
        {"login", {dict({})}},
        {"setLanguage", {7}},
        {"setLogLevel", {"loud"}},
        {"setPaused", {"yes"}},
        {"setLocationShared", {}},
        {"addTriggers", {Array{}}},
        {"removeTriggers", {"k"}},
        {"removeTriggers", {Array{1}}},
        {"preventDefault", {1}},
        {"enterLiveActivity", {"a"}},
        {"exitLiveActivity", {}},
        {"setPushToStartToken", {1, 2}},
        {"startDefaultLiveActivity", {"a", "b", "c"}},
        {"setupDefaultLiveActivity", {"x"}},
        {"requestPermission", {"x"}},
        {"init", {5}},
        {"addEmail", {Null{}}},
        {"setPrivacyConsentGiven", {"x"}},
    };
    for (const auto& bad : cases) {
        // A new capture for each command makes each check see only that command's log.
        LogCapture log;
        send(bad.action, bad.arguments);
        EXPECT_TRUE(log.contains(std::string("OneSignalPush: ") + bad.action + " skipped")) << bad.action;
    }
    // The checks after the loop confirm that no skipped command prompted, answered, or changed the
    // tags or the paused flag.
    EXPECT_EQ(presenter->showing(), nullptr);
    EXPECT_TRUE(answers().empty());
    auto after = send("getTags");
    EXPECT_EQ(only(after), Value(dict({{"a", "1"}})));
    auto stillPaused = send("isPaused");
    EXPECT_EQ(only(stillPaused), Value(true));
}

TEST_F(PushTest, LiveActivitiesAnswerTheirOutcomesAndUpdateOneResidentNotification) {
    start();
    allow();
    auto enter = send("enterLiveActivity", {"match", "tok"});
    EXPECT_EQ(only(enter), Value(dict({{"success", true}})));
    // Exiting an activity that was never entered gets an answer with status 9 rather than success,
    // and its callback is still kept.
    auto badExit = send("exitLiveActivity", {"other"});
    auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].callbackId, badExit);
    EXPECT_EQ(got[0].status, 9);
    EXPECT_EQ(got[0].keepCallback, 1);

    // Updates to the same activity replace one resident notification, so after two updates the
    // fake holds a single entry carrying the latest title.
    PushKit::shared().receiveMessage(R"({"type":"liveActivity","activityId":"match","title":"1:0"})");
    PushKit::shared().receiveMessage(R"({"type":"liveActivity","activityId":"match","title":"2:0"})");
    ASSERT_EQ(desktop->open.size(), 1u);
    EXPECT_EQ(desktop->open.begin()->second.title, "2:0");
    EXPECT_TRUE(desktop->open.begin()->second.resident);
    // Exiting the activity closes its resident notification.
    auto exit = send("exitLiveActivity", {"match"});
    EXPECT_EQ(only(exit), Value(dict({{"success", true}})));
    EXPECT_TRUE(desktop->open.empty());

    LogCapture log;
    // An empty activity type and the name given here are both refused with the same log line, one
    // line each.
    send("setPushToStartToken", {"", "t"});
    send("removePushToStartToken", {"Never"});
    EXPECT_EQ(log.count("activityType must be the name of your ActivityAttributes struct"), 2u);
}

TEST_F(PushTest, InAppMessagesWaitForTheirTriggersAndReportTheirLifecycle) {
    start();
    std::map<std::string, std::string> ids;
    for (const char* action : {"setInAppMessageClickHandler", "setOnWillDisplayInAppMessageHandler",
                               "setOnDidDisplayInAppMessageHandler", "setOnWillDismissInAppMessageHandler",
                               "setOnDidDismissInAppMessageHandler"})
        ids[action] = send(action);
    PushKit::shared().receiveMessage(
        R"({"type":"inAppMessage","id":"m1","content":"Sale","triggers":{"level":5},)"
        R"("buttons":[{"id":"go","text":"Go","url":"https://example.com/sale","urlTarget":"browser"}]})");
    // The message needs trigger level 5: level 4 does not show it, level 5 while paused does not
    // show it, and unpausing then shows it.
    EXPECT_EQ(presenter->showing(), nullptr);
    send("addTriggers", {dict({{"level", 4}})});
    EXPECT_EQ(presenter->showing(), nullptr);
    send("setPaused", {true});
    send("addTriggers", {dict({{"level", 5}})});
    EXPECT_EQ(presenter->showing(), nullptr);
    send("setPaused", {false});
    ASSERT_NE(presenter->showing(), nullptr);
    EXPECT_EQ(presenter->showing()->message, "Sale");
    // Pressing the button reports the whole lifecycle in order: will display, did display, click,
    // will dismiss, did dismiss. Because urlTarget is browser, the button's URL also goes to the
    // opener.
    presenter->press(1);
    auto got = answers();
    std::vector<std::string> order;
    for (const auto& answer : got)
        order.push_back(answer.callbackId);
    EXPECT_EQ(order, (std::vector<std::string>{ids["setOnWillDisplayInAppMessageHandler"],
                                               ids["setOnDidDisplayInAppMessageHandler"],
                                               ids["setInAppMessageClickHandler"],
                                               ids["setOnWillDismissInAppMessageHandler"],
                                               ids["setOnDidDismissInAppMessageHandler"]}));
    EXPECT_EQ(*got[2].message.find("result"), Value(dict({{"actionId", "go"},
                                                          {"urlTarget", "browser"},
                                                          {"closingMessage", true},
                                                          {"url", "https://example.com/sale"}})));
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/sale"});
}

TEST_F(PushTest, BadAndReplayedMessagesAreDroppedAndFloodsShowEach) {
    start();
    allow();
    LogCapture log;
    // Each entry fails a different check: not JSON, not an object, no id, no title or body, an id
    // of the wrong kind, an unknown type, and a title that is too long. All of them are dropped
    // and logged.
    const std::string bad[] = {"",
                               "{",
                               "[]",
                               R"({"type":"notification"})",
                               R"({"type":"notification","id":"x"})",
                               R"({"type":"notification","id":1,"title":"t"})",
                               R"({"type":"alien","id":"x"})",
                               R"({"type":"notification","id":"big","title":")" + std::string(5000, 'a') +
                                   "\"}"};
    for (const auto& text : bad)
        PushKit::shared().receiveMessage(text);
    EXPECT_EQ(log.count("message dropped"), std::size(bad));
    EXPECT_EQ(desktop->shows, 0);
    PushKit::shared().receiveMessage(notification("once"));
    // A repeated id is shown only once.
    PushKit::shared().receiveMessage(notification("once"));
    EXPECT_EQ(desktop->shows, 1);
    restart();
    start();
    // The ids already seen are kept on disk, so the repeat is still dropped after a restart.
    PushKit::shared().receiveMessage(notification("once")); // remembered across restarts
    EXPECT_EQ(desktop->shows, 1);
    // Each of 500 distinct ids is shown; none is dropped as a flood, so the count goes from 1 to
    // 501.
    for (int i = 0; i < 500; ++i)
        PushKit::shared().receiveMessage(notification("flood" + std::to_string(i)));
    EXPECT_EQ(desktop->shows, 501);
    PushKit::shared().receiveMessage(R"({"type":"liveActivity","activityId":"a","title":"resident"})");
    // Clearing closes what this process showed, the resident live activity included. The
    // notification shown before the restart stays open in the fake.
    send("clearAllNotifications");
    ASSERT_EQ(desktop->open.size(), 1u); // only the one the previous process showed
    EXPECT_EQ(desktop->open.begin()->second.title, "T once");
}

TEST_F(PushTest, ChangesReachThePushServiceAfterItWasDownAndOnlyWithConsent) {
    LoopbackHttpServer server;
    std::atomic<int> calls{0};
    server.on("/apps/app/changes", [&](const testing::LoopbackRequest&) {
        // The first two requests get 503 and later ones 200, so the change has to be retried twice
        // before it is delivered, which makes three requests in all.
        return LoopbackReply::with(++calls <= 2 ? 503 : 200, "{}");
    });
    // Points the push service at the loopback server before init, so that changes are sent there.
    host->preferences.setVelmoraSetting(server.origin(), "PushServiceURL");
    send("init", {"app"});
    send("addTags", {dict({{"level", "7"}})});
    PushKit::shared().setPushToken("https://push.example/ep", dict({{"auth", "a"}}));
    ASSERT_TRUE(PushKit::shared().service().waitUntilSent(20));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The tags and the subscription are expected in the same delivered change.
    EXPECT_NE(requests.back().body.find(R"("tags":{"level":"7"})"), std::string::npos);
    // The first subscription has no previous token: a null the change keeps.
    EXPECT_NE(requests.back().body.find(
                  R"({"endpoint":"https://push.example/ep","keys":{"auth":"a"},"token":null})"),
              std::string::npos);

    // Once consent is required, the next change waits in the queue: no new request is made and one
    // change stays pending.
    send("setPrivacyConsentRequired", {true});
    send("addTags", {dict({{"secret", "1"}})});
    // The loop runs for a fixed 0.3 with a condition that is never true, which gives a wrongly
    // sent request time to reach the server.
    runloop::runUntil([] { return false; }, 0.3);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(PushKit::shared().service().pending(), 1u);
    // Giving consent releases the queued change, so the last request must contain the tag added
    // while it was held.
    send("setPrivacyConsentGiven", {true});
    ASSERT_TRUE(PushKit::shared().service().waitUntilSent(20));
    EXPECT_NE(server.requests().back().body.find("secret"), std::string::npos);
}

} // namespace
} // namespace tessarin
