/*
 * Drives the analytics plugin through a test host against a loopback HTTP server, then checks the
 * JSON batches the plugin posts. Each test gets a fresh temporary root holding the app container
 * and an app bundle whose plist supplies the app id. SetUp registers a 204 reply on the collect
 * path, and start() builds a host whose preferences point the plugin at that server. The long
 * batch interval means nothing is posted until bodies() flushes the kit's queue. Tests call
 * actions through ok(), which demands an OK answer with no message, then read the posted bodies or
 * their flattened events.
 */
#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "plugins/engagement/analytics/AnalyticsKit.h"
#include "plugins/engagement/analytics/FirebaseAnalyticsPlugin.h"
#include "tests/plugins/storage/PluginAnswers.h"
#include "tests/support/LoopbackHttpServer.h"
#include "values/Json.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the directory name keeps separate test processes apart, and remove_all clears
        // anything left by an earlier crashed run before the container root points into it.
        root_ = fs::temp_directory_path() / ("analytics-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        AppContainer::setRoot(root_ / "container");
        // Resetting before setting the identifier means persisted settings from another test, such
        // as disabled collection, cannot leak into this one.
        UserDefaults::resetForTesting();
        UserDefaults::setApplicationIdentifier("com.example.shop");
        fs::create_directories(root_ / "Shop.app");
        // The plist must exist before start() builds the Bundle, because bodies() expects every
        // request's query to carry the app id read from it.
        std::ofstream(root_ / "Shop.app" / "GoogleService-Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>GOOGLE_APP_ID</key><string>1:123:ios:abc</string></dict></plist>";
        // A later server_.on for the same path replaces this handler, which is how a test switches
        // the service to 503 and back.
        server_.on("/mp/collect", [](const LoopbackRequest&) { return LoopbackReply::with(204, ""); });
        start();
    }
    void TearDown() override {
        // Teardown follows the same order as start(): the host holding the plugin goes before the
        // kit is reset, and the directory goes last because the container lives inside it.
        host_.reset();
        AnalyticsKit::resetForTesting();
        UserDefaults::resetForTesting();
        fs::remove_all(root_);
    }

    // A new page on a fresh kit, as after a restart of the shell.
    void start() {
        // Only the host and kit are rebuilt; UserDefaults and the container files stay, which lets
        // a test check that stored choices and ids survive a restart.
        host_.reset();
        AnalyticsKit::resetForTesting();
        host_ = TestHost::make(
            false, Bundle(root_ / "Shop.app", dict({{"CFBundleIdentifier", "com.example.shop"}})));
        host_->preferences.setVelmoraSetting(Value(server_.origin() + "/"), "FirebaseAnalyticsEndpoint");
        host_->preferences.setVelmoraSetting(Value("s3cret"), "FirebaseAnalyticsApiSecret");
        // With a 600-second batch interval, events stay queued until bodies() flushes them, so
        // batch sizes do not depend on timing.
        host_->preferences.setVelmoraSetting(Value("600"), "FirebaseAnalyticsBatchSeconds"); // sent on flush
        host_->addPlugin<FirebaseAnalyticsPlugin>("FirebaseAnalytics", "FirebaseAnalyticsPlugin");
        // Asking for the instance creates the plugin now, so it is set up before the first action
        // is sent.
        host_->getCommandInstance("FirebaseAnalytics");
    }

    // An ASSERT failure here only leaves this helper, so the test keeps running; the action name
    // is streamed into each message to identify the failing call.
    void ok(const std::string& action, const Array& arguments = {}) {
        auto answer = call(*host_, "FirebaseAnalytics", action, arguments);
        ASSERT_TRUE(answer) << action;
        EXPECT_EQ(answer->status, OK) << action;
        EXPECT_TRUE(answer->message.isNull()) << action;
    }

    AnalyticsKit& kit() { return *AnalyticsKit::defaultInstance(); }

    // Every request body the server received.
    std::vector<Dict> bodies() {
        kit().queue().flush();
        // The wait is bounded at 10, so a stuck queue fails the expectation instead of hanging the
        // test.
        EXPECT_TRUE(kit().queue().waitUntilEmpty(10));
        std::vector<Dict> result;
        for (const auto& request : server_.requests()) {
            // The app id from the plist, percent-encoded, and the API secret from preferences
            // travel in the query string and never in the body.
            EXPECT_EQ(request.query, "firebase_app_id=1%3A123%3Aios%3Aabc&api_secret=s3cret");
            // A body that fails to parse becomes an empty Dict, so the size and content checks
            // below report the problem instead of the parse throwing.
            result.push_back(json::parse(request.body).value.value_or(Value(Dict{})).asDict());
        }
        return result;
    }
    // Concatenates the events arrays of all bodies in arrival order, so indices run across batch
    // boundaries; at() throws if a body has no events key.
    static std::vector<Value> events(const std::vector<Dict>& bodies) {
        std::vector<Value> all;
        for (const Dict& body : bodies)
            for (const Value& event : body.at("events").asArray())
                all.push_back(event);
        return all;
    }

    fs::path root_;
    LoopbackHttpServer server_;
    std::shared_ptr<TestHost> host_;
};

TEST_F(AnalyticsTest, EventsGoInBatchesOfTwentyFiveWithUserAndDefaults) {
    LogCapture log;
    ok("setUserId", {Value("u-7")});
    ok("setUserProperty", {Value("plan"), Value("gold")});
    ok("setDefaultEventParameters", {Value(dict({{"store", "north"}, {"level", 1}}))});
    for (int i = 0; i < 30; ++i)
        ok("logEvent", {Value("tap"), Value(dict({{"n", i}, {"level", 9}, {"gone", Value()}}))});
    ok("setCurrentScreen", {Value("Lesson")});

    std::vector<Dict> sent = bodies();
    // The 30 taps plus one screen_view make 31 events, which arrive as a batch of 25 followed by
    // one of 6.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("events").asArray().size(), 25u);
    std::vector<Value> all = events(sent);
    ASSERT_EQ(all.size(), 31u);
    // The fourth tap keeps its own level 9 over the default 1, loses the null "gone" parameter,
    // and gains store from the defaults.
    EXPECT_EQ(all[3],
              Value(dict({{"name", "tap"}, {"params", dict({{"n", 3}, {"level", 9}, {"store", "north"}})}})));
    EXPECT_EQ(all[30],
              Value(dict({{"name", "screen_view"},
                          {"params", dict({{"screen_name", "Lesson"}, {"level", 1}, {"store", "north"}})}})));
    // Every batch repeats the instance id as 32 lowercase hex digits, the user id, and each user
    // property wrapped as {"value": ...}.
    for (const Dict& body : sent) {
        EXPECT_TRUE(std::regex_match(body.at("app_instance_id").asString(), std::regex("[0-9a-f]{32}")));
        EXPECT_EQ(body.at("user_id"), Value("u-7"));
        EXPECT_EQ(body.at("user_properties"), Value(dict({{"plan", dict({{"value", "gold"}})}})));
    }
    // No captured log line may contain the API secret.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(AnalyticsTest, ScreenViewWithoutDefaultsHasOnlyTheScreenName) {
    ok("setCurrentScreen", {Value("Lesson")});
    EXPECT_EQ(events(bodies()),
              (std::vector<Value>{
                  Value(dict({{"name", "screen_view"}, {"params", dict({{"screen_name", "Lesson"}})}}))}));
}

TEST_F(AnalyticsTest, UnusableArgumentsAreSkippedAndAnsweredOK) {
    LogCapture log;
    const Value null;
    struct Case {
        const char* action;
        Array arguments;
    };
    for (const Case& c : std::vector<Case>{
             {"logEvent", {}},
             {"logEvent", {null, null}},
             {"logEvent", {Value(5), Value(Dict{})}},
             {"logEvent", {Value("ok_name"), Value("not a dictionary")}},
             {"setUserId", {Value(Array{})}},
             {"setUserProperty", {}},
             {"setUserProperty", {Value(3), Value("x")}},
             {"setEnabled", {}},
             {"setEnabled", {Value("yes")}},
             {"setCurrentScreen", {null}},
             {"setDefaultEventParameters", {Value(7)}},
         })
        ok(c.action, c.arguments);
    // Each of the eleven malformed calls logs one "skipped" line yet still answers OK. The count
    // is taken before the null calls below, and none of the skipped logEvent calls reaches the
    // server.
    EXPECT_EQ(log.count("skipped"), 11u);
    ok("logEvent", {Value("no_params"), null}); // null parameters mean none
    ok("setUserId", {null});
    ok("setDefaultEventParameters", {null});
    // Only the event with null parameters is sent, and its params are an empty dictionary.
    EXPECT_EQ(events(bodies()),
              (std::vector<Value>{Value(dict({{"name", "no_params"}, {"params", Dict{}}}))}));
}

TEST_F(AnalyticsTest, EventsAndPropertiesBeyondTheProtocolsLimitsAreDropped) {
    LogCapture log;
    Dict many;
    for (int i = 0; i < 26; ++i)
        many["p" + std::to_string(i)] = i;
    struct Case {
        std::string name;
        Dict parameters;
    };
    // Each of these twelve events is dropped. Examples: a name of 41 characters, a leading digit,
    // a space, reserved or firebase_-prefixed names, 26 parameters, a 101-character or 1 MiB
    // value, an underscore-prefixed key, and nested dictionary or array values.
    for (const Case& c : std::vector<Case>{
             {"", {}},
             {"1st", {}},
             {std::string(41, 'a'), {}},
             {"first_open", {}},
             {"firebase_thing", {}},
             {"with space", {}},
             {"ok", many},
             {"ok", dict({{"text", std::string(101, 'x')}})},
             {"ok", dict({{"huge", std::string(1 << 20, 'x')}})},
             {"ok", dict({{"_private", 1}})},
             {"ok", dict({{"nested", dict({{"a", 1}})}})},
             {"ok", dict({{"list", Array{Value(1)}}})},
         })
        ok("logEvent", {Value(c.name), Value(c.parameters)});
    EXPECT_EQ(log.count("Analytics: dropped event"), 12u);
    // Dropped in turn: a 30-character property name, a 37-character value, and the user_id name.
    ok("setUserProperty", {Value("this_name_is_far_too_long_here"), Value("x")});
    ok("setUserProperty", {Value("plan"), Value(std::string(37, 'x'))});
    ok("setUserProperty", {Value("user_id"), Value("x")});
    EXPECT_EQ(log.count("Analytics: dropped user property"), 3u);

    // Limits are counted in characters, not bytes; booleans go as numbers.
    ok("logEvent",
       {Value("ok"), Value(dict({{"text", std::string(100, 'x')}, {"flag", true}, {"word", "é"}}))});
    // An items array of dictionaries is accepted on purchase, unlike the plain list parameter that
    // was dropped above, so exactly these two events are sent.
    ok("logEvent", {Value("purchase"), Value(dict({{"items", Array{Value(dict({{"item_id", "sku1"}}))}}}))});
    std::vector<Value> all = events(bodies());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].find("params")->find("flag")->asInt(), 1);
}

TEST_F(AnalyticsTest, DisabledCollectionPersistsAndResetStartsAFreshInstance) {
    // The disabled flag outlives start(): events sent while it is off are neither posted nor left
    // in the queue.
    ok("setEnabled", {Value(false)});
    ok("logEvent", {Value("while_off")});
    start(); // a restart keeps the choice
    EXPECT_FALSE(kit().isEnabled());
    ok("logEvent", {Value("still_off")});
    // sync lets queued work finish before the server's request list and the queue stats are read.
    kit().queue().sync();
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(kit().queue().stats().queued, 0u);

    // Events wait while the service is down; a reset drops them with the user's data.
    server_.on("/mp/collect", [](const LoopbackRequest&) { return LoopbackReply::with(503, ""); });
    ok("setEnabled", {Value(true)});
    ok("setUserId", {Value("u-1")});
    ok("logEvent", {Value("queued")});
    std::string before = kit().appInstanceId();
    ok("resetAnalyticsData");
    kit().queue().sync();
    EXPECT_EQ(kit().queue().stats().queued, 0u);
    EXPECT_NE(kit().appInstanceId(), before);

    server_.on("/mp/collect", [](const LoopbackRequest&) { return LoopbackReply::with(204, ""); });
    start();
    ok("logEvent", {Value("after")});
    // After a restart with the service back up, the new event carries the regenerated id and no
    // user_id, because the reset cleared it.
    Dict last = bodies().back();
    EXPECT_EQ(last.at("app_instance_id").asString(), kit().appInstanceId());
    EXPECT_EQ(last.count("user_id"), 0u);
}

} // namespace
} // namespace tessarin::testing
