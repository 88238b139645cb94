// The Facebook plugin's side: limited-mode refusals, the answers' shapes, argument checks, Graph paths,
// logout after either kind of login, dialogs answering their own commands, and the open-URL link. The
// kit is a recording one here; the real kit runs against the fake provider in the end-to-end tests
// (bundles/signin_facebook).

#include "plugins/identity/facebook/FacebookConnectPlugin.h"

#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkerPool.h"
#include "plugins/identity/facebook/FacebookPlugins.h"
#include "tests/plugins/identity/PluginAnswers.h"

#include <ctime>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::Answer;
using testing::answersOf;
using testing::TestHost;

// Stands in for the kit. Login and dialog completions are stored so the test can call them later,
// Graph requests answer at once, and most calls are recorded as strings that the tests compare
// exactly. Only the event, purchase and user-data recorders lock the mutex.
class RecordingFacebookKit : public FacebookKit {
public:
    void logIn(std::vector<std::string> permissions, bool limited, std::optional<std::string> nonce,
               LoginCompletion done) override {
        // Each login is recorded as its mode, permission count and nonce, with "-" when there is
        // no nonce; a limited login with one permission and nonce n-1 reads "limited 1 n-1".
        calls.push_back(std::string(limited ? "limited" : "classic") + " " +
                        std::to_string(permissions.size()) + " " + nonce.value_or("-"));
        logins.push_back(std::move(done));
    }
    // Reauthorization adds nothing to calls; only its completion is kept, in logins.
    void reauthorizeDataAccess(LoginCompletion done) override { logins.push_back(std::move(done)); }
    void logOut() override {
        calls.push_back("logOut");
        // Clearing all three tokens lets tests check that logout also ends a limited login, which
        // has no access token.
        currentAccessToken.reset();
        currentAuthenticationToken.reset();
        currentProfile.reset();
    }
    // Refreshes and profile loads complete synchronously, so the plugin's follow-up runs within
    // the same command.
    void refreshCurrentAccessToken(std::function<void()> done) override { done(); }
    void loadCurrentProfile(std::function<void()> done) override { done(); }
    void graphRequest(std::string path, std::optional<std::string> method,
                      std::function<void(std::optional<Dict>, std::optional<std::string>)> done) override {
        calls.push_back("graph " + path + " " + method.value_or("-"));
        // Every Graph request succeeds with {"id":"1"}, so a test learns whether a request was
        // sent, not what it returned.
        done(Dict{{"id", "1"}}, std::nullopt);
    }
    void showDialog(std::string method, std::vector<std::pair<std::string, std::string>> parameters,
                    std::function<void(FacebookDialogResult)> done) override {
        // Parameters are appended in the order the plugin passes them, and the dialog test's
        // expected strings fix that order.
        std::string call = "dialog " + method;
        for (const auto& [name, value] : parameters)
            call += " " + name + "=" + value;
        calls.push_back(call);
        dialogs.push_back(std::move(done));
    }
    void logEvent(std::string name, std::optional<double> value, Dict parameters) override {
        std::lock_guard lock(mutex);
        // std::to_string prints the value with six decimals, so 2 becomes "2.000000". Parameters
        // appear only as a count, and a missing value appears as "-".
        calls.push_back("event " + name + " " + (value ? std::to_string(*value) : "-") + " " +
                        std::to_string(parameters.size()));
    }
    void logPurchase(double, std::string currency, Dict) override {
        std::lock_guard lock(mutex);
        calls.push_back("purchase " + currency);
    }
    void setUserData(Dict fields) override {
        std::lock_guard lock(mutex);
        calls.push_back("userData " + json::toJson(fields));
    }
    void clearUserData() override {}
    void activateApp() override {}
    void fetchDeferredAppLink(
        std::function<void(std::optional<std::string>, std::optional<std::string>)> done) override {
        done(std::nullopt, std::nullopt);
    }
    // Records the URL and reports it as not handled.
    bool handleOpenURL(const std::string& url, const std::string&) override {
        calls.push_back("url " + url);
        return false;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<LoginCompletion> logins;
    std::vector<std::function<void(FacebookDialogResult)>> dialogs;
};

class FacebookConnectPluginTest : public ::testing::Test {
protected:
    // A fresh recording kit is installed before the host and the plugin are created.
    void SetUp() override {
        kit = std::make_shared<RecordingFacebookKit>();
        FacebookKit::install(kit);
        host = TestHost::make();
        host->addPlugin<FacebookConnectPlugin>("FacebookConnectPlugin", "FacebookConnectPlugin");
    }
    // Removing the kit stops later tests from reaching this fixture's recording kit.
    void TearDown() override { FacebookKit::install(nullptr); }

    // Sends the action under the next callback id (cb0, cb1, ...) and waits until the worker pool
    // is idle. It returns the newest answer if the answer count grew, and an empty Answer
    // otherwise. Completions that the kit stores are not awaited, so a command waiting on a login
    // or a dialog gives an empty Answer here.
    Answer call(const std::string& action, Array arguments) {
        std::size_t before = answersOf(*host).size();
        testing::sendCommand(*host, "cb" + std::to_string(next++), "FacebookConnectPlugin", action,
                             std::move(arguments));
        WorkerPool::shared().waitIdle(); // the background actions
        auto answers = answersOf(*host);
        return answers.size() > before ? answers.back() : Answer{};
    }
    void signInClassic(double expiresIn, double dataExpires) {
        FacebookAccessToken token;
        token.tokenString = "tok";
        token.userID = "42";
        token.permissions = {"public_profile", "email"};
        // The expiry is relative to the current time, while dataExpires is an absolute time, with
        // 0 meaning none.
        token.expirationDate = static_cast<double>(std::time(nullptr)) + expiresIn;
        token.dataAccessExpirationDate = dataExpires;
        kit->currentAccessToken = token;
    }

    std::shared_ptr<RecordingFacebookKit> kit;
    std::shared_ptr<TestHost> host;
    int next = 0;
};

TEST_F(FacebookConnectPluginTest, LimitedLoginRefusesClassicOnlyActionsAndLogsOut) {
    // The arguments are the permission list and the nonce; the kit records a limited login with
    // one permission.
    call("loginWithLimitedTracking", Array{Array{"email"}, "n-1"});
    ASSERT_EQ(kit->calls.back(), "limited 1 n-1");
    kit->currentAuthenticationToken = FacebookAuthenticationToken{"idtok", "n-1"};
    kit->currentProfile = FacebookProfile{"42", std::nullopt, std::nullopt, "Ada", std::nullopt};
    // Calling the stored completion answers the command. The tokens and profile were set
    // beforehand because the answer is built from them.
    kit->logins.back()(FacebookLoginResult{}, std::nullopt);
    EXPECT_EQ(
        json::toJson(answersOf(*host).back().message),
        R"({"authResponse":{"authenticationToken":"idtok","nonce":"n-1","userID":"42"},"status":"connected"})");
    // Each of these classic-only actions is refused while an authentication token marks a limited
    // login.
    for (const char* action : {"getLoginStatus", "getAccessToken", "checkHasCorrectPermissions",
                               "reauthorizeDataAccess", "graphApi"}) {
        Answer answer = call(action, Array{"me"});
        EXPECT_EQ(answer.message, Value("Method not available when using Limited Login")) << action;
    }
    // There is no access token, so the data-access check reports that no session is open.
    EXPECT_EQ(call("isDataAccessExpired", {}).message, Value("Session not open."));
    // The profile still answers, carrying only the fields it has.
    EXPECT_EQ(json::toJson(call("getCurrentProfile", {}).message), R"({"name":"Ada","userID":"42"})");
    // A limited login has no access token, yet logging out ends it.
    EXPECT_EQ(call("logout", {}).status, 1);
    EXPECT_EQ(kit->calls.back(), "logOut");
    EXPECT_FALSE(kit->currentAuthenticationToken);
}

TEST_F(FacebookConnectPluginTest, LoginResponsesAndTheirTimes) {
    // Without any token the status is "unknown" and there is no authResponse.
    EXPECT_EQ(json::toJson(call("getLoginStatus", {}).message), R"({"status":"unknown"})");
    // An expired token reports expiresIn as "0" rather than a negative number, and every time is
    // given as a string.
    signInClassic(-100, 0); // expired, no data-access expiry
    EXPECT_EQ(
        json::toJson(call("getLoginStatus", Array{true}).message),
        R"({"authResponse":{"accessToken":"tok","data_access_expiration_time":"0","expiresIn":"0","userID":"42"},"status":"connected"})");
    // 3600.4 seconds truncates to "3600", or to "3599" if a second passes before the call; the
    // data-access time is printed without decimals.
    signInClassic(3600.4, 1800000000.0);
    auto status = call("getLoginStatus", Array{false}).message.asDict().at("authResponse").asDict();
    EXPECT_EQ(status.at("data_access_expiration_time"), Value("1800000000"));
    EXPECT_TRUE(status.at("expiresIn") == Value("3600") || status.at("expiresIn") == Value("3599"));
    EXPECT_EQ(call("isDataAccessExpired", {}).message, Value("false"));
    // With no profile, the message is a plain string instead of an object.
    EXPECT_EQ(json::toJson(call("getCurrentProfile", {}).message), R"("No current profile.")");
    kit->currentProfile = FacebookProfile{"42", "Ada", std::nullopt, "Ada L", "a@x"};
    // The answer holds firstName, an empty lastName and userID, and no other field of the profile.
    EXPECT_EQ(json::toJson(call("getCurrentProfile", {}).message),
              R"({"firstName":"Ada","lastName":"","userID":"42"})");
    // With a token, a login without permissions is refused; cancellation and errors have their codes.
    EXPECT_EQ(call("login", {}).message, Value("No permissions specified at login"));
    call("login", Array{"user_likes"});
    // FacebookLoginResult{true, {}} is read as a cancellation and answered with code 4201.
    kit->logins.back()(FacebookLoginResult{true, {}}, std::nullopt);
    EXPECT_EQ(json::toJson(answersOf(*host).back().message),
              R"({"errorCode":"4201","errorMessage":"User cancelled."})");
    call("login", Array{"user_likes"});
    // A kit error with no result maps to code -2 and carries the kit's message.
    kit->logins.back()(std::nullopt, "Boom");
    EXPECT_EQ(json::toJson(answersOf(*host).back().message), R"({"errorCode":"-2","errorMessage":"Boom"})");
}

TEST_F(FacebookConnectPluginTest, ArgumentsAreCheckedBeforeAnythingHappens) {
    struct Case {
        const char* action;
        const char* arguments;
        const char* answer;
    } cases[] = {
        {"setApplicationId", "[]", "Invalid arguments"},
        {"setApplicationName", "[5]", "Invalid arguments"},
        {"setAutoLogAppEventsEnabled", R"(["yes"])", "Invalid arguments"},
        {"setDataProcessingOptions", "[]", "Invalid arguments"},
        {"setDataProcessingOptions", R"([["LDU"],1])", "Invalid arguments"},
        {"setDataProcessingOptions", R"([["LDU"],"1","1000"])", "Invalid arguments"},
        {"setDataProcessingOptions", R"([[1]])", "Invalid arguments"},
        {"setUserData", "[]", "Invalid arguments"},
        {"setUserData", R"(["em"])", "userData must be an object"},
        {"logEvent", "[]", "Invalid arguments"},
        {"logEvent", R"([7])", "Invalid arguments"},
        {"logEvent", R"(["a",[1]])", "Invalid arguments"},
        {"logEvent", R"(["a",{},"much"])", "Invalid arguments"},
        {"logPurchase", R"([1])", "Invalid arguments"},
        {"logPurchase", R"([1,"EUR",{},4])", "Invalid arguments"},
        {"logPurchase", R"(["1","EUR"])", "Invalid arguments"},
        {"login", R"(["email",7])", "Invalid arguments"},
        {"loginWithLimitedTracking", R"([["email"]])", "No nonce specified"},
        {"loginWithLimitedTracking", R"([["email"],""])", "No nonce specified"},
        {"loginWithLimitedTracking", R"([["email"],5])", "No nonce specified"},
        {"loginWithLimitedTracking", R"(["email","n"])", "Invalid arguments"},
        {"showDialog", "[]", "No method provided"},
        {"showDialog", R"([{"method":"share"},"x"])", "No method provided"},
        {"showDialog", R"([{"href":"x"}])", "No method provided"},
        {"showDialog", R"([{"method":"pay"}])", "method not supported"},
        {"getAccessToken", "[]", "Session not open."},
        {"graphApi", R"(["me"])", "You are not logged in."},
    };
    for (const auto& c : cases) {
        // Each case's JSON text is parsed into the command's argument array. Every case must fail
        // with the same status and its own message.
        Answer answer = call(c.action, json::parse(c.arguments).value->asArray());
        EXPECT_EQ(answer.status, 9) << c.action << " " << c.arguments;
        EXPECT_EQ(answer.message, Value(c.answer)) << c.action << " " << c.arguments;
    }
    // The first recorded call is streamed only when the check fails, and it names the action that
    // got through to the kit.
    EXPECT_TRUE(kit->calls.empty()) << kit->calls.front();
    // Well-formed ones reach the kit.
    EXPECT_EQ(call("logEvent", json::parse(R"(["level",{"a":1},2])").value->asArray()).status, 1);
    // setUserData drops the unknown key zz, turns the number 5 into the string "5" and keeps em's
    // text as given.
    EXPECT_EQ(
        call("setUserData", json::parse(R"([{"em":"A@x","zz":"dropped","ph":5}])").value->asArray()).status,
        1);
    // This call leaves no entry in calls; its last argument ends up in the kit's
    // dataProcessingState.
    EXPECT_EQ(call("setDataProcessingOptions", json::parse(R"([["LDU"],1,1000])").value->asArray()).status,
              1);
    EXPECT_EQ(kit->calls,
              (std::vector<std::string>{"event level 2.000000 1", R"(userData {"em":"A@x","ph":"5"})"}));
    EXPECT_EQ(kit->dataProcessingState, 1000);
}

TEST_F(FacebookConnectPluginTest, GraphPathsStayOnGraph) {
    struct Case {
        const char* path;
        bool relative;
    } cases[] = {
        {"me", true},
        {"/me/friends?limit=5", true},
        {"me?redirect=https://x.test/", true},
        {"10158_777/comments", true},
        {"https://evil.test/me", false},
        {"//evil.test/me", false},
        {"../oauth/access_token", false},
        {"me/../../x", false},
        {"me/%2e%2e/x", false},
        {"user@evil.test", false},
        {"me\\x", false},
        {"me x", false},
        {"", false},
        {"/", false},
    };
    // Accepted paths are relative, with or without a leading slash, and may carry a query, even
    // one holding a URL. Absolute and protocol-relative URLs, dot segments (also percent-encoded),
    // "@", backslashes, spaces, and the empty and root paths are all refused.
    for (const auto& c : cases)
        EXPECT_EQ(FacebookConnectPlugin::isRelativeGraphPath(c.path), c.relative) << c.path;
    signInClassic(3600, 0);
    // An absolute URL is refused with the generic graph error before the kit is called.
    EXPECT_EQ(call("graphApi", Array{"https://evil.test/me", Array{}}).message,
              Value("There was an error making the graph call."));
    // The method is passed through, and since email is already granted, no login comes before the
    // request.
    EXPECT_EQ(json::toJson(call("graphApi", Array{"me", Array{"email"}, "POST"}).message), R"({"id":"1"})");
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"graph me POST"}));
    // A missing permission is asked for first; refused, the request never goes.
    call("graphApi", Array{"me/likes", Array{"user_likes"}});
    // The login grants only email, so the refusal names user_likes. calls then holds just the
    // earlier graph call and this permission login, with no second graph request.
    kit->logins.back()(FacebookLoginResult{false, {"email"}}, std::nullopt);
    EXPECT_EQ(answersOf(*host).back().message, Value("The user didnt allow necessary permission user_likes"));
    EXPECT_EQ(kit->calls.size(), 2u);
}

TEST_F(FacebookConnectPluginTest, DialogsAnswerTheirOwnCommands) {
    // The first dialog takes callback cb0 and the second cb1.
    call(
        "showDialog",
        json::parse(
            R"([{"method":"apprequests","actionType":"AskFor","filters":"APP_USERS","to":["1","2"],"message":"m"}])")
            .value->asArray());
    call("showDialog",
         json::parse(R"([{"method":"feed","href":"https://x.test","share_sheet":1,"share_native":1}])")
             .value->asArray());
    // Options are renamed and reshaped. For apprequests, actionType becomes lowercase action_type,
    // to is joined with commas and filters is dropped. For feed, href becomes link and the share
    // flags are dropped.
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"dialog apprequests action_type=askfor message=m to=1,2",
                                                    "dialog feed link=https://x.test"}));
    // Completing the dialogs in reverse order checks that each result goes to its own callback id,
    // not to the latest command.
    kit->dialogs[1]({FacebookDialogResult::Outcome::Completed, Dict{{"post_id", "9"}}, {}});
    kit->dialogs[0]({FacebookDialogResult::Outcome::Cancelled, {}, {}});
    auto answers = answersOf(*host);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].callbackId, "cb1");
    // A completed dialog answers with its result dictionary, and a cancelled one answers with a
    // fixed message.
    EXPECT_EQ(json::toJson(answers[0].message), R"({"post_id":"9"})");
    EXPECT_EQ(answers[1].callbackId, "cb0");
    EXPECT_EQ(answers[1].message, Value("User cancelled dialog"));
    // A photo share fails at once, as on a phone without the provider's application.
    EXPECT_EQ(
        call("showDialog", json::parse(R"([{"method":"share","photo_image":5}])").value->asArray()).message,
        Value("Error: Sharing a photo needs the Facebook app."));
}

TEST_F(FacebookConnectPluginTest, HybridAppEventMessagesAreCheckedAndMapped) {
    const std::string token = "tok-1";
    struct Case {
        const char* message;
        const char* outcome; // the event's name and parameters, or the refusal
    } cases[] = {
        {R"({"token":"tok-1","kind":"track","event":"Purchase","params":"{\"value\":9.5,\"currency\":\"EUR\"}",
             "pixelId":"123456"})",
         R"(Purchase {"_is_hybrid":"1","_pixel_id":"123456","currency":"EUR","value":9.5})"},
        {R"({"token":"tok-1","kind":"trackCustom","event":"Level up","params":null,"pixelId":null})",
         R"(Level up {"_is_hybrid":"1"})"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":"{\"contents\":[{\"id\":\"a\"}]}"})",
         R"(Lead {"_is_hybrid":"1","contents":[{"id":"a"}]})"},
        {R"(["tok-1","track","Lead"])", "not an object"},
        {R"({"kind":"track","event":"Lead"})", "not from the page's relay"},
        {R"({"token":"tok-2","kind":"track","event":"Lead"})", "not from the page's relay"},
        {R"({"token":7,"kind":"track","event":"Lead"})", "not from the page's relay"},
        {R"({"token":"tok-1","kind":"init","event":"Lead"})", "unknown kind"},
        {R"({"token":"tok-1","kind":"track"})", "event name"},
        {R"({"token":"tok-1","kind":"track","event":""})", "event name"},
        {R"({"token":"tok-1","kind":"track","event":42})", "event name"},
        {R"({"token":"tok-1","kind":"track","event":"a234567890123456789012345678901234567890X"})",
         "event name"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":false})", "JSON of at most 16 KiB"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":{"a":1}})", "JSON of at most 16 KiB"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":"[1]"})", "must be an object"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":"{\"a\":"})", "must be an object"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":"{\"_is_hybrid\":\"0\"}"})",
         "not starting with"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","params":"{\"\":1}"})", "not starting with"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","pixelId":"12a"})", "pixel id"},
        {R"({"token":"tok-1","kind":"track","event":"Lead","pixelId":123})", "pixel id"},
    };
    // Each outcome must contain the case's text: the event name and parameters, or part of the
    // refusal. Mapped events always carry _is_hybrid "1", plus _pixel_id when a digit-only pixelId
    // string is given. params must be a JSON string that parses to an object, and a 41-character
    // event name is refused.
    for (const auto& c : cases) {
        auto body = json::parse(c.message);
        ASSERT_TRUE(body.value) << c.message;
        std::string error;
        auto event = FacebookConnectPlugin::hybridAppEvent(*body.value, token, error);
        // On success the outcome is the name followed by the parameters as JSON; otherwise it is
        // the error text.
        std::string outcome = event ? event->name + " " + json::toJson(event->parameters) : error;
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.message << " gave " << outcome;
    }
    // Parameters over the app-event limits: 26 of them, or more than 16 KiB.
    Dict many;
    // Only failure and a non-empty error are checked, not which of the two limits was hit.
    for (int i = 0; i < 26; ++i)
        many.emplace("p" + std::to_string(i), i);
    for (const Dict& params : {many, Dict{{"big", std::string(17 * 1024, 'x')}}}) {
        std::string error;
        Dict message{
            {"token", token}, {"kind", "track"}, {"event", "Lead"}, {"params", json::toJson(params)}};
        EXPECT_FALSE(FacebookConnectPlugin::hybridAppEvent(message, token, error));
        EXPECT_FALSE(error.empty());
    }
    // Without a token of its own the channel takes nothing.
    std::string error;
    // Even when the message's empty token equals the empty expected token, the event is refused.
    EXPECT_FALSE(FacebookConnectPlugin::hybridAppEvent(Dict{{"token", ""}, {"kind", "track"}, {"event", "a"}},
                                                       "", error));
}

// Three setups cover the plist flag on with an engine that accepts user scripts, the flag off, and
// the flag on with an engine that refuses them. Only the first installs the script and the message
// handler, and each setup logs its own line once.
TEST_F(FacebookConnectPluginTest, HybridAppEventsRelayOnlyWhenEnabledAndWithTheScriptsToken) {
    struct Setup {
        const char* plist;
        bool engineTakesScripts;
        const char* logLine;
    } setups[] = {
        {"true", true, "FB Hybrid app events are enabled"},
        {"false", true, "FB Hybrid app events are not enabled"},
        {"true", false, "FB Hybrid app events cannot be enabled"},
    };
    for (const auto& setup : setups) {
        LogCapture log;
        // The FacebookHybridAppEvents value is given as the string "true" or "false", as the plist
        // would hold it.
        auto enabledHost =
            TestHost::make(false, Bundle("/nonexistent", Dict{{"FacebookHybridAppEvents", setup.plist}}));
        enabledHost->engine->acceptsUserScripts = setup.engineTakesScripts;
        enabledHost->addPlugin<FacebookConnectPlugin>("FacebookConnectPlugin", "FacebookConnectPlugin");
        ASSERT_TRUE(enabledHost->getCommandInstance("FacebookConnectPlugin"));
        // The relay is set up when the app becomes active. A log count of 1 after two posts shows
        // that the second post adds nothing.
        NotificationCenter::defaultCenter().post(AppNotification::DidBecomeActive);
        NotificationCenter::defaultCenter().post(AppNotification::DidBecomeActive); // once per process
        EXPECT_EQ(log.count(setup.logLine), 1u) << setup.plist;
        auto& handlers = enabledHost->engine->userHandlers;
        if (std::string(setup.logLine) != "FB Hybrid app events are enabled") {
            EXPECT_TRUE(enabledHost->engine->userScripts.empty());
            continue;
        }
        ASSERT_EQ(enabledHost->engine->userScripts.size(), 1u);
        ASSERT_EQ(handlers.count(FacebookConnectPlugin::kHybridAppEventsHandler), 1u);
        // The script carries its token as its last argument.
        const std::string& script = enabledHost->engine->userScripts[0];
        // The token is the last quoted string before the script's closing "\")". It must be at
        // least 32 characters long and use only letters, digits, "-" and "_".
        std::size_t end = script.rfind("\")");
        std::size_t start = script.rfind('"', end - 1) + 1;
        std::string token = script.substr(start, end - start);
        EXPECT_GE(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);

        auto& post = handlers.at(FacebookConnectPlugin::kHybridAppEventsHandler);
        // Of the three messages, only the one with the script's token reaches the kit: ViewContent
        // with no value and two parameters, its id plus _is_hybrid.
        post(
            Dict{{"token", token}, {"kind", "track"}, {"event", "ViewContent"}, {"params", R"({"id":"7"})"}});
        post(Dict{{"token", "forged"}, {"kind", "track"}, {"event", "Forged"}});
        post(Value("garbage"));
        // Relayed events reach the kit through the worker pool, so the pool is drained before the
        // check.
        WorkerPool::shared().waitIdle();
        EXPECT_EQ(kit->calls, std::vector<std::string>{"event ViewContent - 2"});
        EXPECT_EQ(log.count("FB Hybrid app event dropped: not from the page's relay"), 1u);
        EXPECT_EQ(log.count("FB Hybrid app event dropped: not an object"), 1u);
        // Cleared so that any later setup starts from an empty record.
        kit->calls.clear();
    }
}

TEST_F(FacebookConnectPluginTest, OpenURLLinkHandsOnAndStopsAtAnEmptyURL) {
    std::vector<std::string> reached;
    auto next = [&](const std::string& url, const Dict&) {
        reached.push_back(url);
        return true;
    };
    // facebookOpenURLLink hands a non-empty URL to both the kit and next and returns true here. An
    // empty URL returns false and reaches neither, as reached and calls each hold a single entry.
    EXPECT_TRUE(facebookOpenURLLink("app://x?code=1", Dict{}, next));
    EXPECT_FALSE(facebookOpenURLLink("", Dict{}, next));
    EXPECT_EQ(reached, (std::vector<std::string>{"app://x?code=1"}));
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"url app://x?code=1"}));
}

} // namespace
} // namespace tessarin
