/*
 * Tests the attribution plugin through a test host. A loopback server stands in for the install,
 * events and validate endpoints, and a RecordingUrlOpener is installed to capture opened links.
 * SetUp points the host preference at the server and creates the plugin; TearDown resets the
 * attribution singletons, opener, defaults and keychain root so each test starts unconfigured.
 * Tests talk to the plugin through small helpers. ask waits for one answer. quietly sends, then
 * spins the run loop briefly for actions that may answer nothing. waitFor polls a callback id
 * until enough answers arrive. records flushes the kit's queue and flattens install and event
 * records in arrival order.
 */
#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "plugins/engagement/attribution/AppsFlyerAttribution.h"
#include "plugins/engagement/attribution/AppsFlyerPlugin.h"
#include "plugins/engagement/attribution/AttributionKit.h"
#include "tests/plugins/engagement/RecordingUrlOpener.h"
#include "tests/plugins/storage/PluginAnswers.h"
#include "tests/support/LoopbackHttpServer.h"
#include "values/Json.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// These are the smallest options initSdk accepts. The devKey value also serves as a marker that
// must never show up in log lines.
const Dict kOptions = dict({{"appId", "id123"}, {"devKey", "dev-secret"}});

class AttributionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid keeps parallel test processes apart, and remove_all clears leftovers from an
        // earlier run.
        root_ = fs::temp_directory_path() / ("attribution-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        AppContainer::setRoot(root_ / "container");
        // Keychain storage is moved under the test root, so anything the kit stores there is
        // deleted with the root in TearDown.
        Keychain::setStoreRoot(root_ / "keychain");
        UserDefaults::resetForTesting();
        opener_ = std::make_shared<RecordingUrlOpener>();
        UrlOpener::install(opener_);
        // This reply body is what callbacks later return as the install conversion data.
        server_.on("/v1/install", [](const LoopbackRequest&) {
            return LoopbackReply::with(200, R"({"af_status":"Organic","is_first_launch":true})",
                                       "application/json");
        });
        server_.on("/v1/events", [](const LoopbackRequest&) { return LoopbackReply::with(200, "{}"); });
        // The lambda captures this and reads validateStatus_ on each request, so a test can make
        // validation fail midway by changing the field.
        server_.on("/v1/validate",
                   [this](const LoopbackRequest&) { return LoopbackReply::with(validateStatus_, "{}"); });
        host_ = TestHost::make();
        host_->preferences.setVelmoraSetting(Value(server_.origin()), "AppsFlyerHost");
        host_->addPlugin<AppsFlyerPlugin>("AppsFlyerPlugin", "AppsFlyerPlugin");
        host_->getCommandInstance("AppsFlyerPlugin");
    }
    void TearDown() override {
        host_.reset();
        AppsFlyerAttribution::resetForTesting();
        AttributionKit::resetForTesting();
        AppsFlyerPlugin::resetForTesting();
        UrlOpener::install(nullptr);
        UserDefaults::resetForTesting();
        // The keychain root is cleared before the directory is removed.
        Keychain::setStoreRoot({});
        fs::remove_all(root_);
    }

    std::optional<Answer> ask(const std::string& action, const Array& arguments = {}) {
        // ask gives back an empty optional when no answer comes, which is why callers assert on it
        // first.
        return call(*host_, "AppsFlyerPlugin", action, arguments, 5);
    }
    // Sends and waits a moment: for actions that answer nothing.
    std::vector<Answer> quietly(const std::string& id, const std::string& action,
                                const Array& arguments = {}) {
        sendCommand(*host_, id, "AppsFlyerPlugin", action, arguments);
        // The predicate is never true, so this simply runs the loop for 0.05 to let the plugin
        // answer. An empty result afterwards means the action answered nothing.
        runloop::runUntil([] { return false; }, 0.05);
        return answersTo(*host_, id);
    }
    std::vector<Answer> waitFor(const std::string& id, std::size_t count) {
        // Returns as soon as the count is reached or at the limit of 5, whichever comes first;
        // callers check the size themselves.
        runloop::runUntil([&] { return answersTo(*host_, id).size() >= count; }, 5);
        return answersTo(*host_, id);
    }
    static Dict messageObject(const Answer& answer) {
        // Answer messages are JSON text. Non-JSON becomes an empty Dict, so comparisons fail
        // instead of throwing.
        return json::parse(answer.message.asString()).value.value_or(Value(Dict{})).asDict();
    }
    // Every record the service received, in order.
    std::vector<Dict> records() {
        // An install body counts as one record, and an events body adds each element of its events
        // array. Validate requests are ignored, and find("events") is dereferenced without a
        // check.
        AttributionKit::shared().queue().flush();
        EXPECT_TRUE(AttributionKit::shared().queue().waitUntilEmpty(5));
        std::vector<Dict> result;
        for (const LoopbackRequest& request : server_.requests()) {
            auto body = json::parse(request.body).value.value_or(Value(Dict{}));
            if (request.path == "/v1/install") result.push_back(body.asDict());
            if (request.path == "/v1/events")
                for (const Value& event : body.find("events")->asArray())
                    result.push_back(event.asDict());
        }
        return result;
    }

    fs::path root_;
    LoopbackHttpServer server_;
    int validateStatus_ = 200;
    std::shared_ptr<RecordingUrlOpener> opener_;
    std::shared_ptr<TestHost> host_;
};

TEST_F(AttributionTest, InitSdkChecksItsOptionsInOrder) {
    struct Case {
        Array arguments;
        std::string error;
    };
    // appId is checked first: no arguments, null, a bare string, an empty appId or a non-string
    // appId all give the appId text. devKey is judged only after appId passes, and only its error
    // text carries the prefix.
    for (const Case& c : std::vector<Case>{
             {{}, "'appId' is missing or empty"},
             {{Value()}, "'appId' is missing or empty"},
             {{Value("id123")}, "'appId' is missing or empty"},
             {{Value(dict({{"appId", ""}, {"devKey", ""}}))}, "'appId' is missing or empty"},
             {{Value(dict({{"appId", 5}, {"devKey", "k"}}))}, "'appId' is missing or empty"},
             {{Value(dict({{"appId", "id123"}}))}, "AppsFlyer 'devKey' is missing or empty"},
             {{Value(dict({{"appId", "id123"}, {"devKey", Value()}}))},
              "AppsFlyer 'devKey' is missing or empty"},
         }) {
        auto answer = ask("initSdk", c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, ERROR);
        EXPECT_EQ(answer->message, Value(c.error));
    }
    auto ok = ask("initSdk", {Value(kOptions)});
    EXPECT_EQ(ok->status, OK);
    EXPECT_EQ(ok->message, Value("Success"));
}

TEST_F(AttributionTest, TheInstallGoesOnceAndItsAnswerIsTheConversionData) {
    LogCapture log;
    Dict options = kOptions;
    options["onInstallConversionDataListener"] = true;
    // The listener flag makes the initSdk callback receive the install reply. keepCallback is set
    // so that later answers can reuse the same id.
    sendCommand(*host_, "conversion", "AppsFlyerPlugin", "initSdk", {Value(options)});
    auto answers = waitFor("conversion", 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].keepCallback);
    EXPECT_EQ(messageObject(answers[0]),
              dict({{"status", "success"},
                    {"type", "onInstallConversionDataLoaded"},
                    {"data", dict({{"af_status", "Organic"}, {"is_first_launch", true}})}}));

    // Only one install record is sent. It carries the app id, the kit's UID, a 36-character event
    // id, and no idfa. The dev key travels only in a request header and never in log lines.
    std::vector<Dict> sent = records();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("kind"), Value("install"));
    EXPECT_EQ(sent[0].at("app_id"), Value("id123"));
    EXPECT_EQ(sent[0].at("uid"), Value(AttributionKit::shared().appsFlyerUID()));
    EXPECT_EQ(sent[0].count("idfa"), 0u); // tracking not authorised
    EXPECT_EQ(sent[0].at("event_id").asString().size(), 36u);
    EXPECT_EQ(server_.requests().at(0).headers.at("x-dev-key"), "dev-secret");
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("dev-secret"), std::string::npos) << line;

    // A second initSdk (a reloaded page) and a focus change moments later record nothing new; the
    // activation is observed once.
    int bridgeSet = 0;
    // The observer counts kBridgeIsSet posts. Resetting the count after the second initSdk means
    // only the activation's posts are counted. Exactly one post, with still one record, shows that
    // neither the re-init nor the activation resends the install.
    ObserverToken counting = NotificationCenter::defaultCenter().addObserver(
        AppsFlyerAttribution::kBridgeIsSet, nullptr, [&](const Notification&) { ++bridgeSet; });
    EXPECT_EQ(ask("initSdk", {Value(kOptions)})->message, Value("Success"));
    bridgeSet = 0;
    NotificationCenter::defaultCenter().post(AppNotification::DidBecomeActive);
    EXPECT_EQ(bridgeSet, 1);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(AttributionTest, ConversionDataThatArrivesBeforeItsListenerWaitsForIt) {
    // The install left by an earlier run is answered while the page is still starting.
    AttributionKit::shared().start();
    ASSERT_TRUE(AttributionKit::shared().queue().waitUntilEmpty(5));
    runloop::runUntil([] { return false; }, 0.05);
    Dict options = kOptions;
    options["onInstallConversionDataListener"] = true;
    sendCommand(*host_, "late", "AppsFlyerPlugin", "initSdk", {Value(options)});
    auto answers = waitFor("late", 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(messageObject(answers[0]).at("type"), Value("onInstallConversionDataLoaded"));
}

TEST_F(AttributionTest, AUrlOpenedBeforeInitSdkReachesTheAttributionAndDeepLinkCallbacksAfterIt) {
    LogCapture log;
    // The URL is handled before initSdk and before either callback is registered. Registration
    // answers nothing at once; both callbacks are served only after initSdk.
    AppsFlyerAttribution::shared().handleOpenUrl("myapp://offer?deep_link_value=42&c=spring", {});
    quietly("open", "registerOnAppOpenAttribution");
    quietly("deep", "registerDeepLink");
    Dict options = kOptions;
    options["onDeepLinkListener"] = true;
    EXPECT_EQ(ask("initSdk", {Value(options)})->message, Value("Success"));
    EXPECT_TRUE(log.contains("AppsFlyer Debug: handle deep link"));

    auto opened = waitFor("open", 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].keepCallback);
    // Query parameters arrive as strings next to the full link. The deep-link answer adds
    // is_deferred and the FOUND status.
    Dict data = dict(
        {{"deep_link_value", "42"}, {"c", "spring"}, {"link", "myapp://offer?deep_link_value=42&c=spring"}});
    EXPECT_EQ(messageObject(opened[0]),
              dict({{"status", "success"}, {"type", "onAppOpenAttribution"}, {"data", data}}));
    auto deep = waitFor("deep", 1);
    ASSERT_EQ(deep.size(), 1u);
    data["is_deferred"] = false;
    EXPECT_EQ(messageObject(deep[0]), dict({{"status", "success"},
                                            {"type", "onDeepLinkListener"},
                                            {"deepLinkStatus", "FOUND"},
                                            {"data", data}}));

    // A link without a deep link still reaches the callback, as an OK result that says so.
    quietly("page", "handleOpenUrl", {Value("myapp://plain path%20kept")});
    deep = waitFor("deep", 2);
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[1].status, OK);
    EXPECT_EQ(messageObject(deep[1]), dict({{"status", "failure"},
                                            {"type", "onDeepLinkListener"},
                                            {"deepLinkStatus", "NOT_FOUND"},
                                            {"data", "deep link not found"}}));
    EXPECT_EQ(messageObject(waitFor("open", 2)[1]).at("data").asDict().at("link"),
              Value("myapp://plain%20path%20kept"));
}

TEST_F(AttributionTest, EventsAnswerWhenStoredAndBadArgumentsGetTheirTexts) {
    ask("initSdk", {Value(kOptions)});
    const Value values(dict({{"price", 9.5}, {"huge", std::string(1 << 20, 'x')}}));
    struct Case {
        Array arguments;
        int status;
        std::string message;
    };
    // The values check comes before the name check: an empty name with missing or non-dictionary
    // values gets the values text. The name text appears only when values is a dictionary. A valid
    // event answers with its own name.
    for (const Case& c : std::vector<Case>{
             {{Value(""), values}, ERROR, "Event name is illegal"},
             {{Value(), values}, ERROR, "Event name is illegal"},
             {{Value("")}, ERROR, "Event Values are illegal"},
             {{}, ERROR, "Event Values are illegal"},
             {{Value("purchase")}, ERROR, "Event Values are illegal"},
             {{Value("purchase"), Value("text")}, ERROR, "Event Values are illegal"},
             {{Value("purchase"), values}, OK, "purchase"},
         }) {
        auto answer = ask("logEvent", c.arguments);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->message, Value(c.message));
    }
    // Stopped, nothing is queued; e-mails and phone numbers leave hashed.
    quietly("stop", "Stop", {Value(true)});
    EXPECT_EQ(ask("logEvent", {Value("late"), Value(Dict{})})->status, ERROR);
    quietly("go", "Stop", {Value(false)});
    EXPECT_EQ(ask("setUserEmails", {Value(Array{Value("a@example.org")})})->message, Value("success"));
    EXPECT_EQ(ask("setPhoneNumber", {Value("+15550100")})->message, Value("success"));
    EXPECT_EQ(ask("logEvent", {Value("after"), Value(Dict{})})->status, OK);

    std::vector<Dict> sent = records();
    ASSERT_EQ(sent.size(), 3u); // install, purchase, after
    EXPECT_EQ(sent[1].at("name"), Value("purchase"));
    // The 1 MiB value is forwarded in full, with no length limit applied.
    EXPECT_EQ(sent[1].at("values").find("huge")->asString().size(), std::size_t{1} << 20);
    EXPECT_EQ(sent[2].at("user_emails_sha256"), Value(Array{Value(AttributionKit::sha256("a@example.org"))}));
    EXPECT_EQ(sent[2].at("phone_sha256"), Value(AttributionKit::sha256("+15550100")));
    for (const LoopbackRequest& request : server_.requests()) {
        EXPECT_EQ(request.body.find("a@example.org"), std::string::npos);
        EXPECT_EQ(request.body.find("+15550100"), std::string::npos);
    }
}

TEST_F(AttributionTest, PurchasesInviteLinksAndSettingsAnswerAsDocumented) {
    ask("initSdk", {Value(kOptions)});
    // Validation answers a null argument with its own text. A valid purchase succeeds, and once
    // the validate endpoint answers 500, validation answers ERROR with that status in the text.
    EXPECT_EQ(ask("validateAndLogInAppPurchase", {Value()})->message, Value("No purchase parameters found"));
    Dict purchase = dict(
        {{"productIdentifier", "gold"}, {"price", "1.99"}, {"currency", "EUR"}, {"transactionId", "t1"}});
    EXPECT_EQ(ask("validateAndLogInAppPurchase", {Value(purchase)})->message,
              Value("In-App Purchase Validation success"));
    validateStatus_ = 500;
    auto refused = ask("validateAndLogInAppPurchase", {Value(purchase)});
    EXPECT_EQ(refused->status, ERROR);
    EXPECT_EQ(refused->message, Value("The server returned a 500 error"));

    EXPECT_EQ(ask("generateInviteLink", {Value()})->message,
              Value("Invite link options must be a dictionary"));
    quietly("template", "setAppInviteOneLinkID", {Value("AbCd")});
    // The link is built from the brand domain and the OneLink ID set just before. The pid and
    // af_channel come from channel, the empty campaign is left out, and userParams are appended
    // with the space escaped as %20.
    auto link = ask("generateInviteLink", {Value(dict({{"channel", "mail"},
                                                       {"campaign", ""},
                                                       {"brandDomain", "go.example.org"},
                                                       {"userParams", dict({{"ref", "a b"}})}}))});
    EXPECT_EQ(link->message,
              Value("https://go.example.org/AbCd?pid=af_app_invites&af_channel=mail&ref=a%20b"));
    // Cross promotion opens exactly one URL through the installed opener.
    quietly("promo", "logCrossPromotionAndOpenStore", {Value("id999"), Value("spring")});
    EXPECT_EQ(opener_->openedURLs().size(), 1u);

    struct Case {
        const char* action;
        Array arguments;
        std::optional<std::pair<int, Value>> answer; // nothing: no answer at all
    };
    const auto ok = [](Value message) {
        return std::optional(std::pair(static_cast<int>(OK), std::move(message)));
    };
    // A nullopt answer means the action must stay silent through quietly's short wait. Several
    // setters ignore bad arguments without answering, while setOneLinkCustomDomains answers ERROR
    // for an empty or missing array.
    for (const Case& c : std::vector<Case>{
             {"setSharingFilter", {Value(Array{})}, std::nullopt},
             {"setSharingFilter", {Value(Array{Value("p")})}, ok(Value())},
             {"setSharingFilterForAllPartners", {}, ok(Value())},
             {"disableCollectASA", {Value("not a boolean")}, ok(Value())},
             {"setDisableAdvertisingIdentifier", {Value(true)}, ok(Value())},
             {"setOneLinkCustomDomains",
              {Value(Array{})},
              std::pair(static_cast<int>(ERROR), Value("no domains in the domains array"))},
             {"setOneLinkCustomDomains",
              {},
              std::pair(static_cast<int>(ERROR), Value("no domains in the domains array"))},
             {"setOneLinkCustomDomains", {Value(Array{Value("go.example.org")})}, ok(Value("success"))},
             {"setUseReceiptValidationSandbox", {Value(false)}, ok(Value("Sandbox set to false"))},
             {"setUseReceiptValidationSandbox", {Value(true)}, ok(Value("Sandbox set to true"))},
             {"setPhoneNumber", {Value(5)}, std::nullopt},
             {"setUserEmails", {Value(Array{})}, std::nullopt},
             {"getSdkVersion", {}, ok(Value("6.14.3"))},
             {"setConsentData", {Value()}, std::nullopt},
             {"setHost", {Value(), Value()}, std::nullopt},
             {"setPartnerData", {Value(1)}, std::nullopt},
             {"sendPushNotificationData", {Value("x")}, std::nullopt},
             {"anonymizeUser", {Value("yes")}, std::nullopt},
             {"logCrossPromotionImpression", {Value(""), Value(), Value()}, std::nullopt},
         }) {
        // The total answer count so far is appended, so repeated actions still get distinct
        // callback ids.
        std::string id = std::string("s-") + c.action + std::to_string(answersOf(*host_).size());
        // The comma expression sends the command first and then yields id to waitFor. Actions that
        // answer are given the full wait, not quietly's short spin.
        auto answers =
            c.answer ? waitFor((sendCommand(*host_, id, "AppsFlyerPlugin", c.action, c.arguments), id), 1)
                     : quietly(id, c.action, c.arguments);
        if (!c.answer) {
            EXPECT_TRUE(answers.empty()) << c.action;
            continue;
        }
        ASSERT_EQ(answers.size(), 1u) << c.action;
        EXPECT_EQ(answers[0].status, c.answer->first) << c.action;
        EXPECT_EQ(answers[0].message, c.answer->second) << c.action;
    }
}

TEST(AttributionHelpers, TokensAndUrlEscapes) {
    struct Token {
        const char* text;
        std::optional<std::string> bytes;
    };
    // tokenBytes reads hex pairs in either case, with spaces allowed between them. A trailing odd
    // digit is ignored, as "0A0b0" shows, and empty input gives empty bytes. Non-hex characters or
    // a hyphen give nullopt.
    for (const Token& t : {Token{"0a 0b", std::string("\x0a\x0b")}, Token{"0A0b0", std::string("\x0a\x0b")},
                           Token{"", std::string()}, Token{"0g", std::nullopt}, Token{"zz", std::nullopt},
                           Token{"0a-0b", std::nullopt}})
        EXPECT_EQ(AppsFlyerPlugin::tokenBytes(t.text), t.bytes) << t.text;
    // A space becomes %20 and an existing %20 is kept. é is percent-encoded as its UTF-8 bytes,
    // while the scheme separator, ?, =, &, brackets and # pass through unchanged.
    EXPECT_EQ(AppsFlyerPlugin::escapeForUrl("myapp://a b%20c?q=é&x=[1]#f"),
              "myapp://a%20b%20c?q=%C3%A9&x=[1]#f");
}

} // namespace
} // namespace tessarin::testing
