// The Apple sign-in plugin's side: options to the kit's request, the kit's outcomes to the page's
// dictionaries, and each request answering its own command. The kit here is a recording one; the real
// kit signs in against the fake provider in the end-to-end tests (bundles/signin_apple).

#include "plugins/identity/apple/SignInWithApple.h"

#include "tests/plugins/identity/PluginAnswers.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

using testing::answersOf;
using testing::sendCommand;
using testing::TestHost;

// Keeps each request's scopes and completion instead of signing in. A test can then complete the
// requests later, in any order, by calling done.
class RecordingAppleKit : public AppleIdProvider {
public:
    struct Request {
        std::optional<std::vector<AppleIdScope>> scopes;
        std::function<void(AppleIdOutcome)> done;
    };
    void performRequest(const AppleIdConfiguration& configuration,
                        std::optional<std::vector<AppleIdScope>> scopes,
                        std::function<void(AppleIdOutcome)> done) override {
        // Overwritten on every request, so it holds only the configuration of the latest one.
        lastConfiguration = configuration;
        requests.push_back({std::move(scopes), std::move(done)});
    }
    AppleIdConfiguration lastConfiguration;
    std::vector<Request> requests;
};

class SignInWithAppleTest : public ::testing::Test {
protected:
    // The plugin is set up with a service id and a redirect URI through the host's settings. The
    // service id reappears in the request's configuration.
    void SetUp() override {
        kit = std::make_shared<RecordingAppleKit>();
        AppleIdProvider::install(kit);
        host = TestHost::make();
        host->addPlugin<SignInWithApple>("SignInWithApple", "SignInWithApple");
        host->preferences.setVelmoraSetting("org.example.service", "AppleServiceId");
        host->preferences.setVelmoraSetting("https://example.test/cb", "AppleRedirectURI");
    }
    // Uninstalls the kit so that later tests do not see it.
    void TearDown() override { AppleIdProvider::install(nullptr); }

    std::shared_ptr<RecordingAppleKit> kit;
    std::shared_ptr<TestHost> host;
};

// Code 0 maps to FullName and 1 to Email, in the order given. Unknown codes (7, -1), strings, null
// and dictionaries are dropped, and 1.0 counts as 1. A requestedScopes that is not a list yields
// an empty list. Only missing options give nullopt, whether the key is absent or the options are
// not a dictionary.
TEST_F(SignInWithAppleTest, ScopeCodesBecomeTheRequestsScopes) {
    using S = AppleIdScope;
    struct Case {
        const char* options;
        std::optional<std::vector<S>> scopes;
    } cases[] = {
        {R"({"requestedScopes":[0,1]})", std::vector<S>{S::FullName, S::Email}},
        {R"({"requestedScopes":[1,7,0]})", std::vector<S>{S::Email, S::FullName}},
        {R"({"requestedScopes":[]})", std::vector<S>{}},
        {R"({"requestedScopes":["0",null,{},1.0,-1]})", std::vector<S>{S::Email}},
        {R"({"requestedScopes":"0"})", std::vector<S>{}},
        {R"({})", std::nullopt},
        {R"("not a dictionary")", std::nullopt},
    };
    for (const auto& c : cases) {
        // Clearing requests means exactly one request per signin must appear.
        kit->requests.clear();
        sendCommand(*host, "cb", "SignInWithApple", "signin", Array{*json::parse(c.options).value});
        ASSERT_EQ(kit->requests.size(), 1u) << c.options;
        EXPECT_EQ(kit->requests[0].scopes, c.scopes) << c.options;
    }
    // The configuration carries the service id from the settings and a fixed key URL.
    EXPECT_EQ(kit->lastConfiguration.serviceId, "org.example.service");
    EXPECT_EQ(kit->lastConfiguration.keysUrl, "https://appleid.apple.com/auth/keys");
}

TEST_F(SignInWithAppleTest, OutcomesReachThePageInTheirShapes) {
    AppleIdCredential bare;
    AppleIdCredential named;
    named.user = "u1";
    named.email = "a@example.test";
    named.identityToken = "t";
    named.authorizationCode = "c";
    named.fullName = AppleIdNameComponents{};
    named.fullName->givenName = "Ada";
    // The copy takes named's fullName, and then only phonetic's phoneticRepresentation pointer is
    // replaced. named keeps no phonetic part and serialises it as {}.
    AppleIdCredential phonetic = named;
    phonetic.fullName->phoneticRepresentation = std::make_shared<AppleIdNameComponents>();
    phonetic.fullName->phoneticRepresentation->familyName = "ラブレス";

    struct Case {
        AppleIdOutcome outcome;
        int status;
        std::string message;
    } cases[] = {
        {bare, 1,
         R"({"authorizationCode":"","email":"","fullName":{},"identityToken":"","state":"","user":""})"},
        {named, 1,
         R"({"authorizationCode":"c","email":"a@example.test","fullName":{"familyName":"","givenName":"Ada","middleName":"","namePrefix":"","nameSuffix":"","nickname":"","phoneticRepresentation":{}},"identityToken":"t","state":"","user":"u1"})"},
        {phonetic, 1,
         std::string(
             R"({"authorizationCode":"c","email":"a@example.test","fullName":{"familyName":"","givenName":"Ada","middleName":"","namePrefix":"","nameSuffix":"","nickname":"","phoneticRepresentation":)") +
             R"({"familyName":"ラブレス","givenName":"","middleName":"","namePrefix":"","nameSuffix":"","nickname":""}},"identityToken":"t","state":"","user":"u1"})"},
        {AppleIdError{1001, "cancelled", ""}, 9,
         R"({"code":"1001","error":"ASAUTHORIZATION_ERROR","localizedDescription":"cancelled","localizedFailureReason":""})"},
        {AppleIdError{0, "", "why"}, 9,
         R"({"code":"","error":"ASAUTHORIZATION_ERROR","localizedDescription":"","localizedFailureReason":"why"})"},
    };
    int n = 0;
    for (auto& c : cases) {
        // Distinct ids cb0, cb1 and so on let each answer be matched to its own round.
        std::string id = "cb" + std::to_string(n++);
        sendCommand(*host, id, "SignInWithApple", "signin", Array{Dict{}});
        // Completes the request made just above with this case's outcome.
        kit->requests.back().done(c.outcome);
        auto answers = answersOf(*host);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().callbackId, id);
        EXPECT_EQ(answers.back().status, c.status);
        EXPECT_EQ(json::toJson(answers.back().message), c.message);
    }
}

// The requests are completed in reverse order. Answers follow completion order, but each one still
// carries the callback id of the command that made it.
TEST_F(SignInWithAppleTest, EachRequestAnswersItsOwnCommand) {
    sendCommand(*host, "first", "SignInWithApple", "signin", Array{Dict{}});
    sendCommand(*host, "second", "SignInWithApple", "signin", Array{Dict{}});
    ASSERT_EQ(kit->requests.size(), 2u);
    AppleIdCredential credential;
    credential.user = "u2";
    kit->requests[1].done(credential);
    kit->requests[0].done(AppleIdError{1001, "The sign-in was cancelled.", ""});
    auto answers = answersOf(*host);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].callbackId, "second");
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_EQ(answers[1].callbackId, "first");
    EXPECT_EQ(answers[1].status, 9);
}

} // namespace
} // namespace tessarin
