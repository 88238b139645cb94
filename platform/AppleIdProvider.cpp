/*
 * Runs Sign in with Apple through the sign-in sheet. performRequest checks the configuration,
 * builds the authorize URL with a fresh state and nonce, and shows the sheet; finish reads the
 * answer from the posted form or the redirect URL, checks its state and required fields, and
 * passes the ID token to the shared verifier with the issuer, service id and nonce it must carry.
 * The verifier's answer is posted to the run loop before `done` runs, and the token's "sub" claim
 * becomes the credential's user.
 */
#include "platform/AppleIdProvider.h"

#include "platform/HttpClient.h"
#include "platform/IdToken.h"
#include "platform/Log.h"
#include "platform/OAuth.h"
#include "platform/RunLoop.h"
#include "platform/SignInSheet.h"
#include "values/Json.h"

namespace tessarin {
namespace {

AppleIdError failure(long code, std::string description, std::string reason = {}) {
    return AppleIdError{code, std::move(description), std::move(reason)};
}

AppleIdError invalidResponse(std::string reason) {
    return failure(1002, "The sign-in answer could not be trusted.", std::move(reason));
}

// The first authorization's "user" field: {"name": {"firstName", "lastName"}, "email"}.
void readUserField(const std::string& text, AppleIdCredential& credential) {
    auto parsed = json::parse(text, false);
    // Missing or non-string fields stay unset; text that is not a JSON object leaves the
    // credential as it was.
    if (!parsed.value || !parsed.value->isDict()) return;
    if (const Value* email = parsed.value->find("email"); email && email->isString())
        credential.email = email->asString();
    const Value* name = parsed.value->find("name");
    if (!name || !name->isDict()) return;
    AppleIdNameComponents components;
    if (const Value* given = name->find("firstName"); given && given->isString())
        components.givenName = given->asString();
    if (const Value* middle = name->find("middleName"); middle && middle->isString())
        components.middleName = middle->asString();
    if (const Value* family = name->find("lastName"); family && family->isString())
        components.familyName = family->asString();
    // Any "name" object sets fullName, even when none of its parts are strings.
    credential.fullName = std::move(components);
}

class WebAppleIdProvider : public AppleIdProvider {
public:
    void performRequest(const AppleIdConfiguration& configuration,
                        std::optional<std::vector<AppleIdScope>> scopes,
                        std::function<void(AppleIdOutcome)> done) override {
        SignInSheet* sheet = SignInSheet::current();
        // Configuration errors (1000) are reported before a missing sheet (1004), though the sheet
        // is fetched first.
        if (configuration.serviceId.empty() || configuration.redirectUri.empty())
            return done(failure(1000, "Sign in with Apple is not set up.",
                                "The AppleServiceId and AppleRedirectURI preferences are required."));
        // Each of the three provider URLs must pass HttpClient::isAllowedUrl; one failure ends the
        // request.
        for (const std::string* url :
             {&configuration.authorizeUrl, &configuration.keysUrl, &configuration.redirectUri})
            if (!HttpClient::isAllowedUrl(*url))
                return done(failure(1000, "Sign in with Apple is not set up.",
                                    "Provider URLs must use https (plain http only on this machine)."));
        if (!sheet) return done(failure(1004, "The sign-in could not be shown."));

        std::string scopeText;
        // Absent scopes and an empty list are the same: no scope parameter and a fragment answer.
        // Example: {FullName, Email} gives "name email" and a form_post answer.
        for (AppleIdScope scope : scopes.value_or(std::vector<AppleIdScope>{})) {
            if (!scopeText.empty()) scopeText += ' ';
            scopeText += scope == AppleIdScope::FullName ? "name" : "email";
        }
        // The state ties the answer to this request and is compared in finish; the nonce must come
        // back inside the ID token and is checked by the verifier.
        std::string state = oauth::randomToken();
        std::string nonce = oauth::randomToken();
        std::vector<std::pair<std::string, std::string>> query = {
            {"client_id", configuration.serviceId},
            {"redirect_uri", configuration.redirectUri},
            {"response_type", "code id_token"},
            {"state", state},
            {"nonce", nonce},
            // The provider answers scoped requests only by form post.
            {"response_mode", scopeText.empty() ? "fragment" : "form_post"},
        };
        if (!scopeText.empty()) query.emplace_back("scope", scopeText);
        std::string url = oauth::withQuery(configuration.authorizeUrl, query);

        // The lambda copies the configuration, state and nonce because the sheet answers after
        // performRequest has returned.
        sheet->present({url, configuration.redirectUri},
                       [configuration, state, nonce, done = std::move(done)](SignInSheetResult result) {
                           finish(configuration, state, nonce, std::move(result), done);
                       });
    }

private:
    static void finish(const AppleIdConfiguration& configuration, const std::string& state,
                       const std::string& nonce, SignInSheetResult result,
                       const std::function<void(AppleIdOutcome)>& done) {
        using Outcome = SignInSheetResult::Outcome;
        if (result.outcome == Outcome::Cancelled) return done(failure(1001, "The sign-in was cancelled."));
        if (result.outcome == Outcome::Failed)
            return done(failure(1004, "The sign-in page could not be loaded.", result.error));
        oauth::Params params;
        // Posted form fields, if any, are used instead of the redirect URL's parameters.
        if (!result.form.empty())
            params.insert(result.form.begin(), result.form.end());
        else
            params = oauth::redirectParameters(result.url);
        // A missing parameter reads as an empty string, so a missing state fails the comparison
        // below.
        auto field = [&](std::string_view name) {
            auto it = params.find(name);
            return it == params.end() ? std::string() : it->second;
        };
        if (std::string error = field("error"); !error.empty()) {
            // The provider's user_cancelled_authorize error counts as a cancel (1001); any other
            // error is a failure whose reason keeps at most 200 characters of the error text.
            if (error == "user_cancelled_authorize") return done(failure(1001, "The sign-in was cancelled."));
            return done(failure(1004, "The sign-in failed.", error.substr(0, 200)));
        }
        if (field("state") != state)
            return done(invalidResponse("The answer's state does not match the request."));
        std::string code = field("code");
        std::string token = field("id_token");
        // Both the code and the ID token are required; the "user" field is optional.
        if (code.empty() || token.empty())
            return done(invalidResponse("The answer lacks the code or the ID token."));

        AppleIdCredential credential;
        credential.authorizationCode = code;
        credential.identityToken = token;
        if (std::string user = field("user"); !user.empty()) readUserField(user, credential);

        idtoken::Expectations expected;
        // The token must name the configured issuer, have the service id as its audience and carry
        // this request's nonce.
        expected.issuers = {configuration.issuer};
        expected.audience = configuration.serviceId;
        expected.nonce = nonce;
        idtoken::IdTokenVerifier::shared().verify(
            token, configuration.keysUrl, expected,
            [credential = std::move(credential), done](idtoken::Verification verification) mutable {
                // Posting through the run loop keeps `done` off whatever thread the verifier
                // answers on.
                runloop::post([credential = std::move(credential), done,
                               verification = std::move(verification)]() mutable {
                    if (!verification.claims) {
                        logf("AppleIdProvider: ID token refused: {}", verification.error);
                        return done(invalidResponse("The ID token was refused: " + verification.error + "."));
                    }
                    // The credential's user is the token's subject claim, so it is set only after
                    // verification succeeds.
                    credential.user = idtoken::claimText(*verification.claims, "sub");
                    done(std::move(credential));
                });
            });
    }
};

std::shared_ptr<AppleIdProvider>& installed() {
    // Created on first use, so a kit installed before any request replaces the web one.
    static std::shared_ptr<AppleIdProvider> provider = std::make_shared<WebAppleIdProvider>();
    return provider;
}

} // namespace

std::shared_ptr<AppleIdProvider> AppleIdProvider::shared() {
    return installed();
}

void AppleIdProvider::install(std::shared_ptr<AppleIdProvider> provider) {
    // Installing null restores a new web kit rather than leaving none.
    installed() = provider ? std::move(provider) : std::make_shared<WebAppleIdProvider>();
}

} // namespace tessarin
