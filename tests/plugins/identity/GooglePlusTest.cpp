// The Google sign-in plugin's side: the configure step (client id from REVERSED_CLIENT_ID, which kit
// values each option sets, what stays set), redirect forwarding, the answers' shapes, and each flow
// answering its own command. The kit is a recording one here; the real kit signs in against the fake
// provider in the end-to-end tests (bundles/signin_google).

#include "plugins/identity/google/GooglePlus.h"

#include "bridge/VLMNotifications.h"
#include "tests/plugins/identity/PluginAnswers.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::answersOf;
using testing::sendCommand;
using testing::TestHost;

// Stands in for the sign-in kit and records each call in calls. signIn and restorePreviousSignIn
// hand out flow ids 1, 2, 3 in call order, so a test can end a chosen flow by its number.
// handleURL accepts every URL.
class RecordingGoogleKit : public GoogleSignIn {
public:
    GoogleFlowId signIn() override { return started("signIn"); }
    GoogleFlowId restorePreviousSignIn() override { return started("restore"); }
    void signOut() override { calls.push_back("signOut"); }
    void disconnect() override { calls.push_back("disconnect"); }
    bool handleURL(const std::string& url) override {
        calls.push_back("handleURL " + url);
        return true;
    }
    // Ends a flow through delegate(), the way the kit would report it. It passes either a user or
    // an error, and the plugin answers the command that started that flow.
    void finish(GoogleFlowId flow, std::optional<GoogleUser> user, std::optional<std::string> error) {
        delegate()->didSignIn(flow, user, error);
    }
    // Calls presentSignInView with an empty callback. The redirect test shows the plugin then
    // reports isSigningIn as true.
    void present() {
        delegate()->presentSignInView([] {});
    }
    std::vector<std::string> calls;

private:
    // last starts at 0 and is incremented before it is returned, so the first flow is 1 and no
    // flow is ever 0.
    GoogleFlowId started(const char* what) {
        calls.push_back(what);
        return ++last;
    }
    GoogleFlowId last = 0;
};

Dict urlTypes(Array types) {
    return Dict{{"CFBundleURLTypes", std::move(types)}};
}

// With nullopt the CFBundleURLSchemes key is left out entirely. An empty Array still adds the key
// with no schemes, and the cases tell these two apart.
Dict urlType(const char* name, std::optional<Array> schemes) {
    Dict type{{"CFBundleURLName", name}};
    if (schemes) type.emplace("CFBundleURLSchemes", *schemes);
    return type;
}

class GooglePlusTest : public ::testing::Test {
protected:
    // Installs the recording kit first, then builds the host. The default Info has a single
    // REVERSED_CLIENT_ID entry, whose scheme the redirect test matches exactly.
    void SetUp() override {
        kit = std::make_shared<RecordingGoogleKit>();
        GoogleSignIn::install(kit);
        useInfo(urlTypes({urlType("REVERSED_CLIENT_ID", Array{"com.googleusercontent.apps.42-abc"})}));
    }
    // Uninstalls the kit so that later tests do not run against this recording one.
    void TearDown() override { GoogleSignIn::install(nullptr); }
    // Replaces the whole host, with a bundle at a path that does not exist and the given Info.
    // Each call therefore gets a fresh GooglePlus, and the earlier host and plugin are dropped.
    void useInfo(Dict info) {
        host = TestHost::make(false, Bundle("/nonexistent", std::move(info)));
        host->addPlugin<GooglePlus>("GooglePlus", "GooglePlus");
    }
    // A dynamic_cast to a reference throws std::bad_cast if the instance is not a GooglePlus.
    GooglePlus& plugin() { return dynamic_cast<GooglePlus&>(*host->getCommandInstance("GooglePlus")); }

    std::shared_ptr<RecordingGoogleKit> kit;
    std::shared_ptr<TestHost> host;
};

// The id is the first scheme of the first REVERSED_CLIENT_ID entry that has schemes, with its
// dot-separated pieces reversed. For example, "a.b.c" becomes "c.b.a", while the later "d.e" and
// the scheme-less entry are skipped.
TEST_F(GooglePlusTest, ClientIdComesFromTheFirstReversedClientIdWithSchemes) {
    struct Case {
        const char* what;
        Dict info;
        std::optional<std::string> clientId;
    } cases[] = {
        {"second entry has the schemes",
         urlTypes({urlType("OTHER", Array{"x.y"}), urlType("REVERSED_CLIENT_ID", std::nullopt),
                   urlType("REVERSED_CLIENT_ID", Array{"a.b.c", "d.e"})}),
         "c.b.a"},
        {"one piece", urlTypes({urlType("REVERSED_CLIENT_ID", Array{"single"})}), "single"},
        {"empty schemes only", urlTypes({urlType("REVERSED_CLIENT_ID", Array{})}), std::nullopt},
        {"no URL types", Dict{}, std::nullopt},
        {"types not a list", Dict{{"CFBundleURLTypes", "REVERSED_CLIENT_ID"}}, std::nullopt},
    };
    for (auto& c : cases) {
        useInfo(c.info);
        // Clearing the client id stops a value left by the previous case from passing this case's
        // check.
        kit->setClientID("");
        sendCommand(*host, "cb", "GooglePlus", "login", Array{Dict{}});
        sendCommand(*host, "avail", "GooglePlus", "isAvailable", Array{});
        auto answers = answersOf(*host);
        ASSERT_FALSE(answers.empty()) << c.what;
        // isAvailable answers true whether or not a client id was found, and its answer is always
        // the last.
        EXPECT_EQ(json::toJson(answers.back().message), "true") << c.what;
        if (c.clientId) {
            EXPECT_EQ(kit->values().clientID, *c.clientId) << c.what;
        } else {
            // With no usable scheme, login fails at once with status 9 and its message, and
            // isAvailable's answer follows.
            ASSERT_EQ(answers.size(), 2u) << c.what;
            EXPECT_EQ(answers[0].status, 9);
            EXPECT_EQ(answers[0].message.asString(),
                      "Could not find REVERSED_CLIENT_ID url scheme in app .plist");
        }
    }
}

TEST_F(GooglePlusTest, OptionsSetKitValuesThatStaySet) {
    // Each call parses the JSON text and sends it as the only argument of trySilentLogin.
    auto login = [&](const char* options) {
        sendCommand(*host, "cb", "GooglePlus", "trySilentLogin", Array{*json::parse(options).value});
    };
    login(R"({"scopes":"a b","webClientId":"web","offline":true,"hostedDomain":"x.test","loginHint":"h"})");
    EXPECT_EQ(kit->values().scopes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kit->values().serverClientID, "web");
    EXPECT_EQ(kit->values().hostedDomain, "x.test");
    EXPECT_EQ(kit->values().loginHint, "h");
    // Absent options leave scopes, server client id and domain as they were; the hint is cleared.
    login(R"({"webClientId":"other","offline":false,"scopes":5})");
    EXPECT_EQ(kit->values().scopes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(kit->values().serverClientID, "web");
    EXPECT_EQ(kit->values().hostedDomain, "x.test");
    EXPECT_EQ(kit->values().loginHint, std::nullopt);
    // offline true without a webClientId keeps the earlier "web"; a missing key does not clear it.
    login(R"({"offline":true})");
    EXPECT_EQ(kit->values().serverClientID, "web");
    // trySilentLogin reaches the kit only through restorePreviousSignIn, never signIn, once per
    // call.
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"restore", "restore", "restore"}));
}

// The two logins get flows 1 and 2. Finishing them separately proves that each answer goes to the
// callback id of its own command.
TEST_F(GooglePlusTest, EachFlowAnswersItsOwnCommandInTheSuccessShape) {
    sendCommand(*host, "first", "GooglePlus", "login", Array{Dict{}});
    sendCommand(*host, "second", "GooglePlus", "login", Array{Dict{}});
    GoogleUser user;
    user.email = "e";
    user.userId = "u";
    user.displayName = "D";
    // An error alone makes the answer the plain error string.
    kit->finish(1, std::nullopt, "The sign-in was cancelled.");
    kit->finish(2, user, std::nullopt);
    auto answers = answersOf(*host);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].callbackId, "first");
    EXPECT_EQ(answers[0].message.asString(), "The sign-in was cancelled.");
    EXPECT_EQ(answers[1].callbackId, "second");
    // Fields the user lacks come out as null for names and image, and as empty strings for tokens
    // and serverAuthCode.
    EXPECT_EQ(
        json::toJson(answers[1].message),
        R"({"accessToken":"","displayName":"D","email":"e","familyName":null,"givenName":null,"idToken":"",)"
        R"("imageUrl":null,"refreshToken":"","serverAuthCode":"","userId":"u"})");
}

// A redirect reaches handleURL only while the sign-in view is shown, only when its scheme matches
// exactly, and only once per sign-in.
TEST_F(GooglePlusTest, RedirectsReachTheKitOnlyWhileSigningInInTheExactScheme) {
    sendCommand(*host, "cb", "GooglePlus", "login", Array{Dict{}});
    auto post = [](const std::string& url) {
        NotificationCenter::defaultCenter().post(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification,
                                                 nullptr, Dict{{"url", url}});
    };
    post("com.googleusercontent.apps.42-abc:/oauth2redirect?code=1"); // not signing in yet: ignored
    kit->present();
    EXPECT_TRUE(plugin().isSigningIn());
    post("COM.googleusercontent.apps.42-abc:/oauth2redirect?code=2"); // letter case differs: ignored
    post("other:/x");
    // The first exact match while signing in is forwarded, and it also ends the signing-in state,
    // so code=4 is dropped.
    post("com.googleusercontent.apps.42-abc:/oauth2redirect?code=3");
    post("com.googleusercontent.apps.42-abc:/oauth2redirect?code=4"); // no longer signing in
    EXPECT_EQ(kit->calls,
              (std::vector<std::string>{
                  "signIn", "handleURL com.googleusercontent.apps.42-abc:/oauth2redirect?code=3"}));
    EXPECT_FALSE(plugin().isSigningIn());
}

// logout and disconnect each answer immediately with a fixed string and call the kit once.
TEST_F(GooglePlusTest, LogoutAndDisconnectAnswerAtOnce) {
    sendCommand(*host, "out", "GooglePlus", "logout", Array{});
    sendCommand(*host, "off", "GooglePlus", "disconnect", Array{});
    // An unknown action gets no answer, which is why only two answers are expected.
    sendCommand(*host, "none", "GooglePlus", "share_unused", Array{1});
    auto answers = answersOf(*host);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].message.asString(), "logged out");
    EXPECT_EQ(answers[1].message.asString(), "disconnected");
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"signOut", "disconnect"}));
}

} // namespace
} // namespace tessarin
