/*
 * Implements the kit's login, Graph calls, dialogs and app-event logging against the provider's
 * web endpoints, with one WebFacebookKit kept by installed() as the shared instance. Logins go
 * through the current SignInSheet, either as a classic token flow finished by two Graph calls or
 * as a limited code flow with PKCE whose ID token IdTokenVerifier checks. The session (access
 * token, authentication token, profile) lives in the kit's public members and is written to the
 * keychain by store() on the worker pool, newest snapshot winning. HTTP answers are posted back to
 * the run loop before they touch that state, and callbacks hold weak pointers so answers for a
 * replaced kit are dropped. App events go into an EventQueue opened on first use, whose batches
 * encodeBatch builds from a settings snapshot and hashed user data, both guarded by eventsMutex_.
 */
#include "platform/FacebookKit.h"

#include "platform/EventQueue.h"
#include "platform/HttpClient.h"
#include "platform/IdToken.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/OAuth.h"
#include "platform/RunLoop.h"
#include "platform/SignInSheet.h"
#include "platform/WorkerPool.h"
#include "values/Json.h"

#include <cctype>
#include <ctime>
#include <mutex>
#include <openssl/evp.h>

namespace tessarin {
namespace {

// The session is one JSON text under this service and account; restoreSession reads it and store
// writes or removes it.
constexpr const char* kKeychainService = "tessarin.facebook-login";
constexpr const char* kKeychainAccount = "session";

// Whole seconds since the epoch, used for event log times and token expiry dates.
double now() {
    return static_cast<double>(std::time(nullptr));
}

// Anything that is not a JSON object (invalid text, an array, a scalar, an empty string) gives
// nullopt, so callers only test for the object.
std::optional<Dict> jsonObject(const std::string& text) {
    auto parsed = json::parse(text, false);
    if (!parsed.value || !parsed.value->isDict()) return std::nullopt;
    return std::move(parsed.value->asDict());
}

// A missing parameter and an empty one both give an empty string, so callers treat them alike.
std::string param(const oauth::Params& params, std::string_view name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// A missing key and a non-string value both give an empty string.
std::string textOf(const Dict& dict, std::string_view key) {
    auto it = dict.find(key);
    return it != dict.end() && it->second.isString() ? it->second.asString() : std::string();
}

// Accepts only plain decimal digits and gives 0 for anything else, so "3600" gives 3600 while
// "-5", "12a", "1.5" and "" all give 0. Going past 1e12 also gives 0, which keeps the expiry
// arithmetic in finishClassicLogin within range.
double numberOf(const std::string& text) {
    double value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > 1e12) return 0;
    }
    return value;
}

// The provider's error text from a Graph answer, if it has one.
std::optional<std::string> graphError(const HttpResponse& response, const std::optional<Dict>& body) {
    // An "error" object counts as a failure even in a 2xx answer; an empty message is replaced by
    // the generic text. Without one, only a non-2xx status fails, so a 2xx answer whose body is
    // not JSON gets nullopt here.
    if (body) {
        auto error = body->find("error");
        if (error != body->end() && error->second.isDict()) {
            std::string message = textOf(error->second.asDict(), "message");
            return message.empty() ? "The Graph request failed." : message;
        }
    }
    if (!response.succeeded()) return "The Graph request failed.";
    return std::nullopt;
}

// User data is sent hashed: SHA-256 of the trimmed, lower-cased text.
std::string hashed(const std::string& text) {
    std::string normal;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            normal += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(normal.data(), normal.size(), digest, &length, EVP_sha256(), nullptr);
    // Each digest byte becomes two lower-case hex digits, high nibble first (0x3f gives "3f"), so
    // a 32-byte SHA-256 digest gives 64 characters.
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// enable_shared_from_this lets every asynchronous callback hold a weak pointer, so a kit released
// or replaced through install() skips its pending answers instead of being kept alive by them.
class WebFacebookKit : public FacebookKit, public std::enable_shared_from_this<WebFacebookKit> {
public:
    void restoreSession() override {
        // Runs once per kit. Later calls never reread the keychain, and state set since then is
        // not overwritten.
        if (restored_) return;
        restored_ = true;
        auto text = Keychain(kKeychainService).stringForKey(kKeychainAccount);
        auto session = jsonObject(text.value_or(""));
        // With no stored text, or text that is not a JSON object, the session stays as it is.
        if (!session) return;
        if (const Value* token = session->count("access") ? &session->at("access") : nullptr;
            token && token->isDict()) {
            const Dict& t = token->asDict();
            FacebookAccessToken access;
            access.tokenString = textOf(t, "token");
            access.userID = textOf(t, "user");
            access.expirationDate =
                t.count("expires") && t.at("expires").isNumber() ? valueAsDouble(t.at("expires")) : 0;
            access.dataAccessExpirationDate = t.count("dataExpires") && t.at("dataExpires").isNumber()
                                                  ? valueAsDouble(t.at("dataExpires"))
                                                  : 0;
            if (auto p = t.find("permissions"); p != t.end() && p->second.isArray())
                for (const auto& name : p->second.asArray())
                    if (name.isString()) access.permissions.insert(name.asString());
            // An entry without a token string is ignored, so an empty access object never becomes
            // a current token.
            if (!access.tokenString.empty()) currentAccessToken = std::move(access);
        }
        if (const Value* token = session->count("authentication") ? &session->at("authentication") : nullptr;
            token && token->isDict()) {
            // Taken as stored, even when both fields are empty.
            currentAuthenticationToken = FacebookAuthenticationToken{textOf(token->asDict(), "token"),
                                                                     textOf(token->asDict(), "nonce")};
        }
        if (const Value* profile = session->count("profile") ? &session->at("profile") : nullptr;
            profile && profile->isDict())
            currentProfile = profileFrom(profile->asDict());
    }

    void logIn(std::vector<std::string> permissions, bool limited, std::optional<std::string> nonce,
               LoginCompletion done) override {
        startLogin(std::move(permissions), limited, std::move(nonce), false, std::move(done));
    }

    // Asks again for the permissions the current token was granted, through the classic flow with
    // auth_type=reauthorize. Without a token the list is empty and the scope parameter is left
    // out.
    void reauthorizeDataAccess(LoginCompletion done) override {
        std::vector<std::string> permissions;
        if (currentAccessToken)
            permissions.assign(currentAccessToken->permissions.begin(),
                               currentAccessToken->permissions.end());
        startLogin(std::move(permissions), false, std::nullopt, true, std::move(done));
    }

    // With all three cleared, store() writes an empty session, which removes the keychain entry.
    void logOut() override {
        currentAccessToken.reset();
        currentAuthenticationToken.reset();
        currentProfile.reset();
        store();
    }

    void refreshCurrentAccessToken(std::function<void()> done) override {
        // With no token, done runs at once and nothing is requested.
        if (!currentAccessToken) return done();
        std::string token = currentAccessToken->tokenString;
        graphGet(
            "me/permissions", token,
            [weak = weak_from_this(), token, done](std::optional<Dict> body, std::optional<std::string>) {
                auto self = weak.lock();
                // The answer is applied only while the same token is still current, so a logout or
                // a new login during the request is not undone. done runs in every case, even when
                // the kit is gone.
                if (self && body && self->currentAccessToken &&
                    self->currentAccessToken->tokenString == token) {
                    // Both sets are rebuilt from the answer rather than merged, so a permission
                    // revoked since the last refresh disappears.
                    self->currentAccessToken->permissions.clear();
                    self->currentAccessToken->declinedPermissions.clear();
                    readPermissions(*body, *self->currentAccessToken);
                    self->store();
                }
                done();
            });
    }

    void loadCurrentProfile(std::function<void()> done) override {
        // Limited login's profile comes from the ID token's claims and needs no request.
        if (!currentAccessToken) return done();
        std::string token = currentAccessToken->tokenString;
        graphGet(
            "me?fields=id,first_name,last_name,name,email", token,
            [weak = weak_from_this(), token, done](std::optional<Dict> body, std::optional<std::string>) {
                auto self = weak.lock();
                // Same guard as in refreshCurrentAccessToken: an answer for a token that has since
                // changed is ignored.
                if (self && body && self->currentAccessToken &&
                    self->currentAccessToken->tokenString == token) {
                    FacebookProfile profile;
                    profile.userID = textOf(*body, "id");
                    auto optional = [&](const char* key) -> std::optional<std::string> {
                        std::string text = textOf(*body, key);
                        return text.empty() ? std::nullopt : std::optional<std::string>(text);
                    };
                    profile.firstName = optional("first_name");
                    profile.lastName = optional("last_name");
                    profile.name = optional("name");
                    profile.email = optional("email");
                    // A reply without an id keeps the old profile, though the session is still
                    // stored.
                    if (!profile.userID.empty()) self->currentProfile = std::move(profile);
                    self->store();
                }
                done();
            });
    }

    void graphRequest(std::string path, std::optional<std::string> method,
                      std::function<void(std::optional<Dict>, std::optional<std::string>)> done) override {
        // Only classic logins have an access token. After a limited login this always fails, and
        // the method defaults to GET.
        if (!currentAccessToken) return done(std::nullopt, "You are not logged in.");
        graphCall(std::move(path), method.value_or("GET"), currentAccessToken->tokenString, std::move(done));
    }

    void showDialog(std::string method, std::vector<std::pair<std::string, std::string>> parameters,
                    std::function<void(FacebookDialogResult)> done) override {
        SignInSheet* sheet = SignInSheet::current();
        // Each failure is reported through done at once with the same generic message.
        if (!sheet || appID.empty() || !HttpClient::isAllowedUrl(endpoints.dialogBase))
            return done({FacebookDialogResult::Outcome::Failed, {}, "The dialog could not be shown."});
        // The caller's parameters follow the three fixed ones and may repeat their names.
        std::vector<std::pair<std::string, std::string>> query = {
            {"app_id", appID}, {"redirect_uri", endpoints.redirectUri}, {"display", "popup"}};
        query.insert(query.end(), parameters.begin(), parameters.end());
        std::string url = oauth::withQuery(endpoints.dialogBase + "/" + method, query);
        sheet->present({url, endpoints.redirectUri}, [done = std::move(done)](SignInSheetResult result) {
            using Outcome = SignInSheetResult::Outcome;
            if (result.outcome == Outcome::Cancelled)
                return done({FacebookDialogResult::Outcome::Cancelled, {}, {}});
            if (result.outcome == Outcome::Failed)
                return done({FacebookDialogResult::Outcome::Failed, {}, result.error});
            auto params = oauth::redirectParameters(result.url);
            // A parameter named "_" is discarded, so it never reaches the results.
            params.erase("_");
            // This error code is reported as a cancellation rather than a failure; any other
            // error_code or error_message fails, with the message cut to 200 characters.
            if (param(params, "error_code") == "4201")
                return done({FacebookDialogResult::Outcome::Cancelled, {}, {}});
            if (params.contains("error_code") || params.contains("error_message"))
                return done({FacebookDialogResult::Outcome::Failed,
                             {},
                             param(params, "error_message").substr(0, 200)});
            Dict results;
            Array recipients;
            // Every parameter whose name starts with "to[" (to[0], to[1], …) goes into one "to"
            // array, and all others become string entries of the results.
            for (const auto& [name, value] : params) {
                if (name.starts_with("to["))
                    recipients.push_back(value);
                else if (name != "error_code" && name != "error_message")
                    results.emplace(name, value);
            }
            if (!recipients.empty()) results.emplace("to", std::move(recipients));
            done({FacebookDialogResult::Outcome::Completed, std::move(results), {}});
        });
    }

    void logEvent(std::string name, std::optional<double> valueToSum, Dict parameters) override {
        // The reserved keys are set with insert_or_assign, so they replace any caller parameters
        // of the same name. _logTime is whole seconds, and _valueToSum appears only when a value
        // is given.
        Dict event = std::move(parameters);
        event.insert_or_assign("_eventName", std::move(name));
        event.insert_or_assign("_logTime", static_cast<std::int64_t>(now()));
        if (valueToSum) event.insert_or_assign("_valueToSum", *valueToSum);
        enqueue(std::move(event));
    }

    void logPurchase(double amount, std::string currency, Dict parameters) override {
        // The currency replaces any fb_currency parameter, and the amount becomes the event's
        // _valueToSum.
        parameters.insert_or_assign("fb_currency", std::move(currency));
        logEvent("fb_mobile_purchase", amount, std::move(parameters));
    }

    void setUserData(Dict fields) override {
        Dict hashedFields;
        for (const auto& [key, value] : fields)
            if (value.isString() && !value.asString().empty())
                hashedFields.emplace(key, hashed(value.asString()));
        std::lock_guard lock(eventsMutex_);
        // Read by encodeBatch under the same lock, so each batch carries the user data current
        // when it is encoded, not when its events were logged.
        userData_ = std::move(hashedFields);
    }

    void clearUserData() override {
        std::lock_guard lock(eventsMutex_);
        userData_.clear();
    }

    void activateApp() override { logEvent("fb_mobile_activate_app", std::nullopt, Dict{}); }

    void fetchDeferredAppLink(
        std::function<void(std::optional<std::string>, std::optional<std::string>)> done) override {
        // Unlike graphRequest, this needs no login; it is authorised by the app id and client
        // token.
        if (appID.empty() || clientToken.empty() || !HttpClient::isAllowedUrl(endpoints.graphBase))
            return done(std::nullopt, "The application id and client token are required.");
        HttpRequest request;
        request.method = "POST";
        // The app id is form-encoded as a single pair with an empty name, and the first character
        // of that text is dropped, leaving the escaped id as a path segment.
        request.url = endpoints.graphBase + "/" + oauth::formEncode({{"", appID}}).substr(1) + "/activities";
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body =
            oauth::formEncode({{"event", "DEFERRED_APP_LINK"},
                               {"application_tracking_enabled", "1"},
                               {"advertiser_tracking_enabled", advertiserTrackingEnabled ? "1" : "0"},
                               {"access_token", appID + "|" + clientToken}});
        // The answer is capped at 64 KiB and redirects are refused, so the client token is sent to
        // the Graph host only.
        request.maxBodyBytes = 64 * 1024;
        request.maxRedirects = 0;
        HttpClient::shared().start(std::move(request), [done](HttpResponse response) {
            runloop::post([done, response = std::move(response)] {
                auto body = jsonObject(response.body);
                if (auto error = graphError(response, body)) return done(std::nullopt, *error);
                // Only the first entry of "data" is read; a missing or empty applink_url there is
                // reported as no link and no error.
                auto data = body->find("data");
                if (data != body->end() && data->second.isArray() && !data->second.asArray().empty() &&
                    data->second.asArray().front().isDict()) {
                    std::string link = textOf(data->second.asArray().front().asDict(), "applink_url");
                    if (!link.empty()) return done(link, std::nullopt);
                }
                done(std::nullopt, std::nullopt);
            });
        });
    }

    bool handleOpenURL(const std::string& url, const std::string&) override {
        // Links in the application's "fb<app id>" scheme carry a web login's answer back; the sheet reads
        // those answers itself, so nothing else here takes a URL.
        return !appID.empty() && url.rfind("fb" + appID + ":", 0) == 0;
    }

private:
    static double valueAsDouble(const Value& value) {
        // Stored numbers may come back from JSON as integers or as doubles; both are read as
        // doubles.
        return value.isInt() ? static_cast<double>(value.asInt()) : value.asDouble();
    }

    // Reads the camelCase keys that store() writes, not Graph's first_name style. Non-string
    // values are left unset.
    static FacebookProfile profileFrom(const Dict& d) {
        FacebookProfile profile;
        profile.userID = textOf(d, "id");
        auto optional = [&](const char* key) -> std::optional<std::string> {
            auto it = d.find(key);
            if (it == d.end() || !it->second.isString()) return std::nullopt;
            return it->second.asString();
        };
        profile.firstName = optional("firstName");
        profile.lastName = optional("lastName");
        profile.name = optional("name");
        profile.email = optional("email");
        return profile;
    }

    // Only entries with a non-empty "permission" count. A status of "granted" goes to the granted
    // set and any other status to the declined set.
    static void readPermissions(const Dict& body, FacebookAccessToken& token) {
        auto data = body.find("data");
        if (data == body.end() || !data->second.isArray()) return;
        for (const auto& entry : data->second.asArray()) {
            if (!entry.isDict()) continue;
            std::string name = textOf(entry.asDict(), "permission");
            std::string status = textOf(entry.asDict(), "status");
            if (name.empty()) continue;
            (status == "granted" ? token.permissions : token.declinedPermissions).insert(name);
        }
    }

    // The session as the keychain stand-in keeps it; written off the main thread, in order.
    void store() {
        Dict session;
        if (currentAccessToken) {
            Array permissions(currentAccessToken->permissions.begin(), currentAccessToken->permissions.end());
            session.emplace("access", Dict{{"token", currentAccessToken->tokenString},
                                           {"user", currentAccessToken->userID},
                                           {"expires", currentAccessToken->expirationDate},
                                           {"dataExpires", currentAccessToken->dataAccessExpirationDate},
                                           {"permissions", std::move(permissions)}});
        }
        if (currentAuthenticationToken)
            session.emplace("authentication", Dict{{"token", currentAuthenticationToken->tokenString},
                                                   {"nonce", currentAuthenticationToken->nonce}});
        if (currentProfile) {
            Dict profile{{"id", currentProfile->userID}};
            auto add = [&](const char* key, const std::optional<std::string>& value) {
                if (value) profile.emplace(key, *value);
            };
            add("firstName", currentProfile->firstName);
            add("lastName", currentProfile->lastName);
            add("name", currentProfile->name);
            add("email", currentProfile->email);
            session.emplace("profile", std::move(profile));
        }
        // An empty session becomes an empty text, which the worker turns into removing the
        // keychain entry.
        std::string text = session.empty() ? std::string() : json::toJson(session);
        // Each snapshot is numbered before it is submitted because worker tasks may run in any
        // order.
        std::uint64_t sequence = ++storeSequence_;
        WorkerPool::shared().submit([weak = weak_from_this(), sequence, text = std::move(text)] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->storeMutex_);
            // Under storeMutex_ a snapshot older than the last one written is skipped. If snapshot
            // 4 is written before snapshot 3 runs, storedSequence_ is 4 and 3 is dropped, so an
            // older session never overwrites a newer one.
            if (sequence <= self->storedSequence_) return;
            self->storedSequence_ = sequence;
            Keychain keychain(kKeychainService);
            if (text.empty())
                keychain.remove(kKeychainAccount);
            else if (!keychain.setString(text, kKeychainAccount))
                logf("FacebookKit: the session could not be stored");
        });
    }

    void startLogin(std::vector<std::string> permissions, bool limited, std::optional<std::string> nonce,
                    bool reauthorize, LoginCompletion done) {
        SignInSheet* sheet = SignInSheet::current();
        if (appID.empty()) return done(std::nullopt, "The Facebook application id is not set.");
        // Checked in this order (app id, then the four provider URLs, then the sheet), and each
        // failure reports through done without showing anything.
        for (const std::string* url :
             {&endpoints.dialogBase, &endpoints.graphBase, &endpoints.tokenUrl, &endpoints.keysUrl})
            if (!HttpClient::isAllowedUrl(*url))
                return done(std::nullopt, "The provider's URLs must use https.");
        if (!sheet) return done(std::nullopt, "The login could not be shown.");
        // A limited login starts its scope with "openid". Empty names and any "openid" in the list
        // are skipped, so ["email", "openid"] gives "openid,email" when limited and "email"
        // otherwise.
        std::string scope;
        if (limited) scope = "openid";
        for (const auto& permission : permissions)
            if (!permission.empty() && permission != "openid")
                scope += (scope.empty() ? "" : ",") + permission;
        // A new state and PKCE verifier per login. Both stay in the callback's capture and are
        // never stored.
        std::string state = oauth::randomToken();
        std::string verifier = oauth::randomToken();
        std::vector<std::pair<std::string, std::string>> query = {{"client_id", appID},
                                                                  {"redirect_uri", endpoints.redirectUri},
                                                                  {"state", state},
                                                                  {"scope", scope}};
        // Limited logins use the code flow with an S256 challenge and the nonce, which is an empty
        // string when none is given. Classic logins ask for the token directly in the redirect.
        if (limited) {
            query.emplace_back("response_type", "code");
            query.emplace_back("code_challenge", oauth::pkceChallenge(verifier));
            query.emplace_back("code_challenge_method", "S256");
            query.emplace_back("nonce", nonce.value_or(""));
        } else {
            query.emplace_back("response_type", "token");
            if (reauthorize) query.emplace_back("auth_type", "reauthorize");
        }
        // An empty scope, which can only happen in a classic login, is left out of the query
        // rather than sent empty.
        query.erase(
            std::remove_if(query.begin(), query.end(),
                           [](const auto& field) { return field.first == "scope" && field.second.empty(); }),
            query.end());
        std::string url = oauth::withQuery(endpoints.dialogBase + "/oauth", query);
        std::weak_ptr<WebFacebookKit> weak = weak_from_this();
        sheet->present({url, endpoints.redirectUri}, [weak, limited, state, verifier, nonce,
                                                      done](SignInSheetResult result) {
            auto self = weak.lock();
            // If the kit is gone, done is never called.
            if (!self) return;
            using Outcome = SignInSheetResult::Outcome;
            if (result.outcome == Outcome::Cancelled)
                return done(FacebookLoginResult{true, {}}, std::nullopt);
            if (result.outcome == Outcome::Failed)
                return done(std::nullopt, "The login page could not be loaded.");
            auto params = oauth::redirectParameters(result.url);
            // The user declining counts as a cancellation, not as an error.
            if (param(params, "error_reason") == "user_denied" || param(params, "error") == "access_denied")
                return done(FacebookLoginResult{true, {}}, std::nullopt);
            if (params.contains("error") || params.contains("error_code"))
                return done(std::nullopt, param(params, "error_description").empty()
                                              ? "There was a problem logging you in."
                                              : param(params, "error_description").substr(0, 200));
            // An answer whose state differs from the one sent in this request is refused before
            // its token or code is used.
            if (param(params, "state") != state)
                return done(std::nullopt, "The login answer could not be trusted.");
            if (limited)
                self->exchangeLimitedCode(param(params, "code"), verifier, nonce.value_or(""), done);
            else
                self->finishClassicLogin(params, done);
        });
    }

    void finishClassicLogin(oauth::Params& params, const LoginCompletion& done) {
        FacebookAccessToken token;
        token.tokenString = param(params, "access_token");
        if (token.tokenString.empty()) return done(std::nullopt, "The login answer could not be trusted.");
        // expires_in is usable only as plain digits. When it is missing, malformed or 0, the token
        // gets 60 days (5,184,000 s) from now, so "3600" gives now + 3600.
        double expiresIn = numberOf(param(params, "expires_in"));
        token.expirationDate = expiresIn > 0 ? now() + expiresIn : now() + 60 * 24 * 3600;
        // Kept as sent (an absolute time), or 0 when it is missing or malformed.
        token.dataAccessExpirationDate = numberOf(param(params, "data_access_expiration_time"));
        // Two Graph calls run in sequence: first the id, then the permissions. The session changes
        // only when both succeed, so a failure leaves any earlier login in place.
        std::weak_ptr<WebFacebookKit> weak = weak_from_this();
        // The user id and the granted permissions come from Graph, which also proves the token good.
        graphGet("me?fields=id", token.tokenString,
                 [weak, token, done](std::optional<Dict> me, std::optional<std::string> error) mutable {
                     auto self = weak.lock();
                     if (!self) return;
                     if (!me || textOf(*me, "id").empty())
                         return done(std::nullopt, error.value_or("The login answer could not be trusted."));
                     token.userID = textOf(*me, "id");
                     self->graphGet(
                         "me/permissions", token.tokenString,
                         [weak, token, done](std::optional<Dict> granted,
                                             std::optional<std::string> error) mutable {
                             auto self = weak.lock();
                             if (!self) return;
                             if (!granted)
                                 return done(std::nullopt,
                                             error.value_or("There was a problem logging you in."));
                             // The new token starts with empty sets, so it holds exactly what
                             // Graph reports.
                             readPermissions(*granted, token);
                             // Classic and limited sessions exclude each other: this drops any
                             // authentication token, and a profile is kept only when it belongs to
                             // the same user.
                             self->currentAuthenticationToken.reset();
                             if (self->currentProfile && self->currentProfile->userID != token.userID)
                                 self->currentProfile.reset();
                             self->currentAccessToken = token;
                             self->store();
                             done(FacebookLoginResult{false, token.permissions}, std::nullopt);
                         });
                 });
    }

    void exchangeLimitedCode(const std::string& code, const std::string& verifier, const std::string& nonce,
                             const LoginCompletion& done) {
        // The code, PKCE verifier and nonce all come from startLogin's callback for this one
        // login.
        if (code.empty()) return done(std::nullopt, "The login answer could not be trusted.");
        HttpRequest request;
        request.method = "POST";
        request.url = endpoints.tokenUrl;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = oauth::formEncode({{"client_id", appID},
                                          {"redirect_uri", endpoints.redirectUri},
                                          {"code", code},
                                          {"code_verifier", verifier}});
        // No redirects, and at most 64 KiB of answer.
        request.maxBodyBytes = 64 * 1024;
        request.maxRedirects = 0;
        std::weak_ptr<WebFacebookKit> weak = weak_from_this();
        HttpClient::shared().start(std::move(request), [weak, nonce, done](HttpResponse response) {
            runloop::post([weak, nonce, done, response = std::move(response)] {
                auto self = weak.lock();
                if (!self) return;
                auto body = jsonObject(response.body);
                std::string token = body ? textOf(*body, "id_token") : std::string();
                // A non-2xx answer, a body that is not JSON or a missing id_token all end the
                // login with the same generic error.
                if (!response.succeeded() || token.empty())
                    return done(std::nullopt, "There was a problem logging you in.");
                idtoken::Expectations expected;
                // The token must come from the configured issuer, be meant for this app id and
                // carry the nonce sent with the login; otherwise v.claims is empty.
                expected.issuers = {self->endpoints.issuer};
                expected.audience = self->appID;
                expected.nonce = nonce;
                idtoken::IdTokenVerifier::shared().verify(
                    token, self->endpoints.keysUrl, expected,
                    [weak, token, nonce, done](idtoken::Verification v) {
                        // The verifier's answer is posted back to the run loop before the session
                        // is changed.
                        runloop::post([weak, token, nonce, done, v = std::move(v)] {
                            auto self = weak.lock();
                            if (!self) return;
                            if (!v.claims) {
                                logf("FacebookKit: ID token refused: {}", v.error);
                                return done(std::nullopt, "The login answer could not be trusted.");
                            }
                            FacebookProfile profile;
                            profile.userID = idtoken::claimText(*v.claims, "sub");
                            if (auto name = idtoken::claimText(*v.claims, "name"); !name.empty())
                                profile.name = name;
                            if (auto email = idtoken::claimText(*v.claims, "email"); !email.empty())
                                profile.email = email;
                            // A limited login leaves no access token; the verified ID token and
                            // its claims (sub, name, email) make up the session.
                            self->currentAccessToken.reset();
                            self->currentAuthenticationToken = FacebookAuthenticationToken{token, nonce};
                            self->currentProfile = std::move(profile);
                            self->store();
                            done(FacebookLoginResult{false, {}}, std::nullopt);
                        });
                    });
            });
        });
    }

    // The shared path for every Graph GET; the token is sent as a bearer header, never in the URL.
    void graphGet(const std::string& path, const std::string& token,
                  std::function<void(std::optional<Dict>, std::optional<std::string>)> done) {
        graphCall(path, "GET", token, std::move(done));
    }

    void graphCall(std::string path, std::string method, const std::string& token,
                   std::function<void(std::optional<Dict>, std::optional<std::string>)> done) {
        // Leading slashes are removed, so "/me" and "me" give the same URL.
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        HttpRequest request;
        request.method = method;
        request.url = endpoints.graphBase + "/" + path;
        request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
        // 4 MiB answer limit and a 30-second time-out.
        request.maxBodyBytes = 4 << 20;
        request.maxRedirects = 0; // the token goes to Graph only
        request.timeoutSeconds = 30;
        // The answer is posted to the run loop, so done and any kit state it touches run there
        // rather than on the HTTP client's thread.
        HttpClient::shared().start(std::move(request), [done](HttpResponse response) {
            runloop::post([done, response = std::move(response)] {
                auto body = jsonObject(response.body);
                // Errors reported by Graph come first; a 2xx answer that is not a JSON object is
                // reported with its own message.
                if (auto error = graphError(response, body)) return done(std::nullopt, *error);
                if (!body) return done(std::nullopt, "There was an error making the graph call.");
                done(std::move(body), std::nullopt);
            });
        });
    }

    void enqueue(Dict event) {
        std::unique_lock lock(eventsMutex_);
        // The queue is opened on first use. If opening throws, the failure is logged and this
        // event is lost, and the next event tries again because queue_ is still empty.
        if (!queue_) {
            try {
                std::weak_ptr<WebFacebookKit> weak = weak_from_this();
                EventQueueOptions options;
                options.name = "FacebookKit app events";
                options.file = EventQueue::defaultFile("facebook-app-events");
                queue_ = EventQueue::open(std::move(options), [weak](const std::vector<QueuedEvent>& events) {
                    auto self = weak.lock();
                    return self ? self->encodeBatch(events) : std::nullopt;
                });
            } catch (const std::exception& error) {
                logf("FacebookKit: app events cannot be queued: {}", error.what());
                return;
            }
        }
        // The settings are copied under the lock on every enqueue, so the queue thread reads a
        // consistent copy rather than the kit's public fields. Changing them affects batches only
        // after the next event is logged.
        eventSettings_ = {appID, clientToken, endpoints.graphBase, advertiserTrackingEnabled};
        // Not under the lock: a full queue makes enqueue wait for its thread, which takes the lock to
        // encode the next batch. The queue lives as long as the kit.
        EventQueue* queue = queue_.get();
        lock.unlock();
        queue->enqueue(json::toJson(event));
    }

    // One batch to Graph's activities endpoint, authorised by the client token (queue thread).
    std::optional<HttpRequest> encodeBatch(const std::vector<QueuedEvent>& events) {
        // Runs on the queue's thread under the same lock as enqueue and setUserData.
        std::lock_guard lock(eventsMutex_);
        const EventSettings& s = eventSettings_;
        // Returning nullopt keeps the batch queued, so events logged before the app id, client
        // token or Graph URL are set are sent once a later event has stored usable settings.
        if (s.appID.empty() || s.clientToken.empty() || !HttpClient::isAllowedUrl(s.graphBase))
            return std::nullopt;
        std::string list = "[";
        // Each payload is a JSON object from logEvent, joined into a JSON array: payloads {a} and
        // {b} give "[{a},{b}]". The comma test works because the text is just "[" (size 1) until
        // the first payload is added.
        for (const auto& event : events)
            list += (list.size() > 1 ? "," : "") + event.payload;
        list += "]";
        HttpRequest request;
        request.method = "POST";
        request.url = s.graphBase + "/" + oauth::formEncode({{"", s.appID}}).substr(1) + "/activities";
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        std::vector<std::pair<std::string, std::string>> form = {
            {"event", "CUSTOM_APP_EVENTS"},
            {"custom_events", list},
            {"application_tracking_enabled", "1"},
            {"advertiser_tracking_enabled", s.advertiserTracking ? "1" : "0"},
            {"access_token", s.appID + "|" + s.clientToken}};
        // The hashed user data goes as a JSON object in "ud" only when there is some.
        if (!userData_.empty()) form.emplace_back("ud", json::toJson(userData_));
        request.body = oauth::formEncode(form);
        return request;
    }

    // A copy of what encodeBatch needs, so it never reads the kit's public members from the
    // queue's thread.
    struct EventSettings {
        std::string appID, clientToken, graphBase;
        bool advertiserTracking = false;
    };

    // Only read and written by restoreSession.
    bool restored_ = false;
    // Serialises the keychain writes submitted by store() and guards storedSequence_.
    std::mutex storeMutex_;
    // storeSequence_ numbers each snapshot as store() builds it; storedSequence_ is the newest one
    // written.
    std::uint64_t storeSequence_ = 0, storedSequence_ = 0;
    // Guards queue_, eventSettings_ and userData_.
    std::mutex eventsMutex_;
    std::unique_ptr<EventQueue> queue_;
    EventSettings eventSettings_;
    Dict userData_;
};

// The static is created on first use. Its initialisation is thread-safe, and it starts out as the
// web kit.
std::shared_ptr<FacebookKit>& installed() {
    static std::shared_ptr<FacebookKit> kit = std::make_shared<WebFacebookKit>();
    return kit;
}

} // namespace

// Returns a copy of the pointer, so a caller keeps its kit even after install() replaces it.
std::shared_ptr<FacebookKit> FacebookKit::shared() {
    return installed();
}

void FacebookKit::install(std::shared_ptr<FacebookKit> kit) {
    // Passing null puts back a new web kit, without the session and queue of the one before it.
    installed() = kit ? std::move(kit) : std::make_shared<WebFacebookKit>();
}

} // namespace tessarin
