/*
 * Tests the plugin bridge against a TestHost that has an Echo plugin registered. Each test drives
 * Echo through the command queue, direct script messages, the command delegate or the notification
 * center. It then reads the scripts recorded by the fake engine, which are mostly nativeCallback
 * calls carrying the callback id, the status, the message and a keep-callback flag. The global
 * gHost mirrors the fixture's host so a plugin method can count those scripts. SetUp sets gHost
 * and TearDown clears it, so Echo::scriptsSeen is usable only while a test runs.
 */
#include "bridge/VLMNotifications.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "tests/support/TestHost.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::TestHost;

// A test plugin whose actions answer at once, on a later run-loop turn, or from a background task,
// and whose lifecycle hooks only count calls or store what they receive.
class Echo : public VLMPlugin {
public:
    explicit Echo(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
        : VLMPlugin(engine) {
        registerAction("echo", &Echo::echo);
        registerAction("later", &Echo::later);
        registerAction("fromBackground", &Echo::fromBackground);
        // "nothing" sends a null result straight through the delegate;
        // AnAbsentResultStillCallsBackWithStatusZero expects that to arrive as status 0 with a
        // null message.
        registerAction("nothing", [this](const VLMInvokedUrlCommand& c) {
            commandDelegate()->sendPluginResult(nullptr, c.callbackIdOrEmpty());
        });
    }
    void pluginInitialize() override { ++initializations; }
    void onReset() override { ++resets; }
    void onAppTerminate() override { ++terminations; }
    // The notification's object must hold a std::string, otherwise std::any_cast throws
    // std::bad_any_cast.
    void handleOpenURL(const Notification& n) override { openedURL = std::any_cast<std::string>(n.object); }

    void echo(const VLMInvokedUrlCommand& c) {
        sendPluginResult(VLMPluginResult(OK, c.argumentAtIndex(0)), c);
        // Counted right after sending. When the action runs inside batch dispatch the script is
        // already recorded, so this is 1; from a direct script message it is still 0.
        sentDuringAction = scriptsSeen();
    }
    void later(const VLMInvokedUrlCommand& c) {
        // Capturing shared_from_this keeps the plugin alive until the posted task runs, so the
        // answer always goes out on a later turn of the run loop.
        runloop::post([self = shared_from_this(), c] {
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "later"), c);
        });
    }
    void fromBackground(const VLMInvokedUrlCommand& c) {
        // Sends 20 results with keepCallback set, so the page keeps the callback registered after
        // each one; the test expects them on the main thread in the order 0 to 19.
        commandDelegate()->runInBackground([self = shared_from_this(), c] {
            for (int i = 0; i < 20; ++i) {
                auto result = VLMPluginResult::resultWithStatusMessageAsInt(OK, i);
                result.setKeepCallbackAsBool(true);
                self->sendPluginResult(result, c);
            }
        });
    }
    std::size_t scriptsSeen() const;

    int initializations = 0, resets = 0, terminations = 0;
    std::size_t sentDuringAction = 0;
    std::string openedURL;
    std::shared_ptr<TestHost> host;
};

// Read by Echo::scriptsSeen, which has no pointer to the host of its own.
std::shared_ptr<TestHost> gHost;
// Dereferences gHost, so calling it outside SetUp/TearDown crashes.
std::size_t Echo::scriptsSeen() const {
    return gHost->engine->scripts.size();
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        gHost = host = TestHost::make();
        host->addPlugin<Echo>("Echo", "EchoPlugin");
    }
    void TearDown() override { gHost.reset(); }
    // Looks the plugin up as "echo" although it was added as "Echo", which relies on
    // case-insensitive service names.
    std::shared_ptr<Echo> echo() { return std::static_pointer_cast<Echo>(host->getCommandInstance("echo")); }
    std::shared_ptr<TestHost> host;
};

TEST_F(PluginTest, ServiceNamesAreCaseInsensitiveAndInstancesAreShared) {
    auto a = host->getCommandInstance("Echo");
    auto b = host->getCommandInstance("ECHO");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Two lookups under different case still give one initialization, because the instance is
    // created once and then shared.
    EXPECT_EQ(echo()->initializations, 1);
    EXPECT_EQ(a->viewController(), host);
    EXPECT_EQ(a->commandDelegate(), host->delegate);
    EXPECT_EQ(a->webView(), host->engine->engineWebView());
}

TEST_F(PluginTest, MissingClassIsLoggedAndQualifiedNameIsTheFallback) {
    LogCapture log;
    // Maps a service to a class that was never registered, so the lookup has to fail and log.
    host->registry.pluginsMap["ghost"] = "GhostPlugin";
    EXPECT_FALSE(host->getCommandInstance("Ghost"));
    EXPECT_TRUE(log.contains("VLMPlugin class GhostPlugin (pluginName: Ghost) does not exist."));

    // A second host whose bundle executable is "Tessarin" has the class registered only as
    // "Tessarin.Qualified". The mapping to plain "Qualified" is still expected to resolve through
    // that qualified name.
    auto qualifiedHost =
        TestHost::make(false, Bundle("/nonexistent", Dict{{"CFBundleExecutable", "Tessarin"}}));
    qualifiedHost->classes.add<Echo>("Tessarin.Qualified");
    qualifiedHost->registry.pluginsMap["q"] = "Qualified";
    ASSERT_TRUE(qualifiedHost->getCommandInstance("q"));
    EXPECT_TRUE(qualifiedHost->registry.pluginObjects.contains("Qualified")) << "kept under the mapped name";
}

TEST_F(PluginTest, AResultSentDuringDispatchIsEvaluatedBeforeTheActionReturns) {
    // A batch is a JSON array of [callbackId, service, action, args] entries; the argument carries
    // escaped quotes to check that they are re-escaped in the answer.
    host->queue->enqueueCommandBatch(R"([["Echo1","Echo","echo",["say \"hi\""]]])");
    host->queue->executePending();
    EXPECT_EQ(echo()->sentDuringAction, 1u);
    EXPECT_EQ(host->callbacks().at(0),
              R"(velmora.require('velmora/exec').nativeCallback('Echo1',1,"say \"hi\"",0, 0))");
}

TEST_F(PluginTest, AResultSentOutsideDispatchIsEvaluatedOnALaterTurn) {
    // A script message runs outside the batch loop, so even the direct answer waits for the loop.
    host->send(R"(["Echo2","Echo","echo",[1]])");
    EXPECT_EQ(echo()->sentDuringAction, 0u);
    host->send(R"(["Later1","Echo","later",[]])");
    // Two answers are expected: Echo2's, which waits for the loop, and Later1's, which is posted
    // by the action.
    ASSERT_TRUE(runloop::runUntil([&] { return host->callbacks().size() == 2; }, 2));
    EXPECT_EQ(host->callbacks()[1],
              R"(velmora.require('velmora/exec').nativeCallback('Later1',1,"later",0, 0))");
}

TEST_F(PluginTest, BackgroundSendsArriveInOrderOnTheMainThread) {
    host->send(R"(["Bg","Echo","fromBackground",[]])");
    ASSERT_TRUE(runloop::runUntil([&] { return host->callbacks().size() == 20; }, 5));
    // Checks position as well as content: result i must be the i-th callback and carry keep flag
    // 1.
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(
            host->callbacks()[static_cast<std::size_t>(i)].find("'Bg',1," + std::to_string(i) + ",1, 0"),
            std::string::npos);
}

TEST_F(PluginTest, CallbackIdsAreValidatedBeforeSending) {
    LogCapture log;
    struct Case {
        std::string id;
        bool sent;
        bool logged;
    } cases[] = {
        {std::string(100, 'a'), true, false},
        {std::string(101, 'a'), false, true},
        {"Echo.1_-x", true, false},
        {"a$b", false, true},
        {"a b", false, true},
        {"x');alert(1);('", false, true},
        {"INVALID", false, false},
    };
    for (const auto& c : cases) {
        log.clear();
        std::size_t before = host->engine->scripts.size();
        host->delegate->sendPluginResult(VLMPluginResult::resultWithStatus(OK), c.id);
        // Sending outside dispatch is asynchronous, so the loop is drained before the script count
        // is compared.
        runloop::drain();
        EXPECT_EQ(host->engine->scripts.size() > before, c.sent) << c.id;
        EXPECT_EQ(log.contains("Invalid callback id received by sendPluginResult"), c.logged) << c.id;
    }
}

TEST_F(PluginTest, AnAbsentResultStillCallsBackWithStatusZero) {
    host->send(R"(["N1","Echo","nothing",[]])");
    ASSERT_TRUE(runloop::runUntil([&] { return !host->callbacks().empty(); }, 2));
    EXPECT_EQ(host->callbacks()[0], "velmora.require('velmora/exec').nativeCallback('N1',0,null,0, 0)");
}

TEST_F(PluginTest, EvalJsWrapsTheScriptAndQueuesTheReturnedBatch) {
    // Primes the fake engine with the batch it hands back when the wrapped script runs. The echo
    // command inside it must then execute and produce the callback.
    host->engine->queueBatch(R"([["E3","Echo","echo",["from page"]]])");
    host->delegate->evalJs("doSomething()");
    ASSERT_TRUE(runloop::runUntil([&] { return host->callbacks().size() == 1; }, 2));
    EXPECT_EQ(host->engine->scripts[0],
              "try{velmora.require('velmora/"
              "exec').nativeEvalAndFetch(function(){doSomething()})}catch(e){console.log("
              "'exception nativeEvalAndFetch : '+e);};");
    EXPECT_NE(host->callbacks()[0].find("\"from page\""), std::string::npos);
}

TEST_F(PluginTest, NotificationsReachTheHooks) {
    auto plugin = echo();
    int otherWebView = 0;
    // Any pointer other than the host's web view counts as another view; resets are filtered on
    // the view pointer.
    NotificationCenter::defaultCenter().post(VLMPluginResetNotification, &otherWebView);
    EXPECT_EQ(plugin->resets, 0) << "filtered on its own web view";
    NotificationCenter::defaultCenter().post(VLMPluginResetNotification, host->engine->engineWebView());
    EXPECT_EQ(plugin->resets, 1);
    NotificationCenter::defaultCenter().post(AppNotification::WillTerminate);
    EXPECT_EQ(plugin->terminations, 1);
    NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLNotification, nullptr,
                                             std::string("app://open"));
    EXPECT_EQ(plugin->openedURL, "app://open");

    // After disposal, plugins no longer point to their controller or delegate.
    host->registry.disposeAll();
    EXPECT_FALSE(plugin->viewController());
    EXPECT_FALSE(plugin->commandDelegate());
}

// Only files under www are found. A missing name and "../secret.txt", which exists one level above
// www, both give an empty result.
TEST(CommandDelegate, PathForResourceSearchesTheWwwFolder) {
    auto root = std::filesystem::temp_directory_path() / "tessarin-bundle-test";
    std::filesystem::create_directories(root / "www/img");
    std::ofstream(root / "www/index.html") << "x";
    std::ofstream(root / "www/img/a.png") << "x";
    std::ofstream(root / "secret.txt") << "x";
    auto host = TestHost::make(false, Bundle(root, {}));
    EXPECT_EQ(host->delegate->pathForResource("index.html"), root / "www/index.html");
    EXPECT_EQ(host->delegate->pathForResource("img/a.png"), root / "www/img/a.png");
    EXPECT_FALSE(host->delegate->pathForResource("missing.html"));
    EXPECT_FALSE(host->delegate->pathForResource("../secret.txt"));
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace tessarin
