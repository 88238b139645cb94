/*
 * Runs Google sign-in in the system browser with a loopback redirect, as an OpenID Connect code
 * flow with PKCE, a state value and a nonce. Each flow goes signIn or restorePreviousSignIn, then
 * requestTokens, tokensArrived (ID token checks), fetchProfile and finally finish, which makes the
 * single delegate call. Results come back on the run loop and are dropped once their flow id is no
 * longer the current one. Only one flow is live at a time: starting a new one cancels the old.
 * SessionStore keeps the refresh token that later restores and disconnect rely on.
 */
#include "platform/GoogleSignIn.h"

#include "platform/HttpClient.h"
#include "platform/IdToken.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/OAuth.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "platform/WorkerPool.h"
#include "values/Json.h"

#include <libsoup/soup.h>
#include <mutex>

namespace tessarin {
namespace {

constexpr const char* kKeychainService = "tessarin.google-signin";
constexpr const char* kKeychainAccount = "session";
constexpr const char* kCancelled = "The sign-in was cancelled.";
constexpr const char* kNoPreviousSignIn = "The user has not signed in before or they have since signed out.";

// Yields a value only when the body parses as a JSON object; arrays, scalars and bad JSON all give
// nullopt.
std::optional<Dict> jsonBody(const HttpResponse& response) {
    auto parsed = json::parse(response.body, false);
    if (!parsed.value || !parsed.value->isDict()) return std::nullopt;
    return std::move(parsed.value->asDict());
}

// Missing keys, values that are not strings, and empty strings all count as absent, so callers can
// use value_or for defaults.
std::optional<std::string> text(const Dict& dict, std::string_view key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.isString() || it->second.asString().empty()) return std::nullopt;
    return it->second.asString();
}

// Profile photos are sized by a "=s<pixels>" suffix.
std::string pictureAt120(std::string url) {
    auto equals = url.rfind('=');
    auto slash = url.rfind('/');
    if (equals != std::string::npos && (slash == std::string::npos || equals > slash) &&
        equals + 1 < url.size() && url[equals + 1] == 's')
        url.resize(equals);
    return url + "=s120";
}

// The signed-in session ({"client": id, "refresh": token}) in the keychain stand-in. Reads and changes
// happen at once in memory; writes reach the store in order on the worker pool, so that signing out
// never holds the main thread on the disk.
class SessionStore {
public:
    // The token is tied to the client id it was issued for. After the app's client id changes, no
    // refresh token is returned.
    std::optional<std::string> refreshToken(const std::string& clientId) {
        std::lock_guard lock(mutex_);
        // The stored session is read lazily, on the first read or write, and only once.
        load();
        if (!session_ || session_->first != clientId) return std::nullopt;
        return session_->second;
    }
    void set(std::optional<std::pair<std::string, std::string>> session) {
        std::lock_guard lock(mutex_);
        load();
        session_ = std::move(session);
        // Each state gets a rising sequence number, so worker tasks that run out of order cannot
        // overwrite a newer state with an older one.
        std::uint64_t sequence = ++sequence_;
        std::string text =
            session_ ? json::toJson(Dict{{"client", session_->first}, {"refresh", session_->second}})
                     : std::string();
        // The text is captured now, under mutex_, so the task writes exactly the state that set()
        // produced even if session_ changes again later.
        WorkerPool::shared().submit([this, sequence, text = std::move(text)] {
            std::lock_guard lock(writeMutex_);
            // For example, if set(A) gets sequence 1 and set(none) gets 2, and task 2 runs first,
            // task 1 then returns here and the sign-out stays stored.
            if (sequence <= written_) return; // a later state is already stored
            written_ = sequence;
            Keychain store(kKeychainService);
            // An empty text stands for "no session" and removes the entry instead of storing an
            // empty value.
            if (text.empty())
                store.remove(kKeychainAccount);
            else if (!store.setString(text, kKeychainAccount))
                logf("GoogleSignIn: the session could not be stored");
        });
    }

private:
    // A stored session with a non-string client, or with a missing or empty refresh token, is
    // ignored, leaving no session.
    void load() {
        if (loaded_) return;
        loaded_ = true;
        auto text = Keychain(kKeychainService).stringForKey(kKeychainAccount);
        auto parsed = json::parse(text.value_or(""), false);
        if (!parsed.value || !parsed.value->isDict()) return;
        const Value* client = parsed.value->find("client");
        const Value* refresh = parsed.value->find("refresh");
        if (client && client->isString() && refresh && refresh->isString() && !refresh->asString().empty())
            session_.emplace(client->asString(), refresh->asString());
    }
    // mutex_ guards the in-memory state. writeMutex_ guards written_ and serialises the store
    // writes on the worker pool.
    std::mutex mutex_, writeMutex_;
    bool loaded_ = false;
    std::optional<std::pair<std::string, std::string>> session_;
    std::uint64_t sequence_ = 0, written_ = 0;
};

class LoopbackGoogleSignIn : public GoogleSignIn, public std::enable_shared_from_this<LoopbackGoogleSignIn> {
public:
    ~LoopbackGoogleSignIn() override { stopServer(); }

    // The returned id is always the new flow's. Failures are reported through finishLater, so the
    // delegate hears of them after this call has returned.
    GoogleFlowId signIn() override {
        GoogleFlowId id = beginFlow();
        if (auto problem = configurationProblem()) {
            finishLater(id, std::nullopt, *problem);
            return id;
        }
        UrlOpener* opener = UrlOpener::current();
        GError* error = nullptr;
        // Port 0 asks the system for any free port. The real port is read back from the server's
        // URIs below.
        server_ = soup_server_new("server-header", "", nullptr);
        if (!opener || !soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            logf("GoogleSignIn: no loopback listener: {}", error ? error->message : "no URL opener");
            g_clear_error(&error);
            stopServer();
            finishLater(id, std::nullopt, "The sign-in could not start.");
            return id;
        }
        GSList* uris = soup_server_get_uris(server_);
        int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        soup_server_add_handler(server_, "/", &LoopbackGoogleSignIn::onRedirect, this, nullptr);

        // The redirect goes to this loopback listener. The code exchange must later send the same
        // value.
        flow_.redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/";
        flow_.verifier = oauth::randomToken();
        flow_.state = oauth::randomToken();
        flow_.nonce = oauth::randomToken();
        flow_.hostedDomain = values_.hostedDomain;
        // The base scopes are always requested. Extra scopes that are empty or repeat a base scope
        // are skipped; repeats among the extras themselves are kept.
        std::string scope = "openid email profile";
        for (const auto& extra : values_.scopes)
            if (!extra.empty() && extra != "openid" && extra != "email" && extra != "profile")
                scope += " " + extra;
        std::vector<std::pair<std::string, std::string>> query = {
            {"client_id", values_.clientID},
            {"redirect_uri", flow_.redirectUri},
            {"response_type", "code"},
            {"scope", scope},
            {"state", flow_.state},
            {"nonce", flow_.nonce},
            {"code_challenge", oauth::pkceChallenge(flow_.verifier)},
            {"code_challenge_method", "S256"},
            {"access_type", "offline"},
        };
        if (values_.loginHint) query.emplace_back("login_hint", *values_.loginHint);
        if (values_.hostedDomain) query.emplace_back("hd", *values_.hostedDomain);
        std::weak_ptr<LoopbackGoogleSignIn> weak = weak_from_this();
        // The timeout is at least one second. The callback clears timer before finish runs, so
        // finish does not remove a source that is being dispatched and is removed by its
        // G_SOURCE_REMOVE return anyway.
        flow_.timer = g_timeout_add_seconds(
            static_cast<guint>(std::max(1.0, values_.endpoints.timeoutSeconds)),
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<LoopbackGoogleSignIn*>(data);
                self->flow_.timer = 0;
                logf("GoogleSignIn: the browser did not come back in time");
                self->finish(self->flow_.id, std::nullopt, "The sign-in timed out.");
                return G_SOURCE_REMOVE;
            },
            this);
        if (auto d = delegate())
            d->presentSignInView([weak, id] {
                if (auto self = weak.lock(); self && self->flow_.id == id)
                    self->finish(id, std::nullopt, kCancelled);
            });
        opener->openURL(oauth::withQuery(values_.endpoints.authorizeUrl, query));
        return id;
    }

    GoogleFlowId restorePreviousSignIn() override {
        GoogleFlowId id = beginFlow();
        if (auto problem = configurationProblem()) {
            finishLater(id, std::nullopt, *problem);
            return id;
        }
        // No stored token for this client id ends the flow with the "not signed in before" message
        // and makes no network request.
        auto refresh = sessions_.refreshToken(values_.clientID);
        if (!refresh) {
            finishLater(id, std::nullopt, kNoPreviousSignIn);
            return id;
        }
        // restoring drops the nonce check, because nothing sent a nonce, and takes the hosted
        // domain from the current values.
        flow_.restoring = true;
        // The old refresh token is passed through so it can be kept when the token answer holds no
        // new one.
        requestTokens(id, {{"grant_type", "refresh_token"}, {"refresh_token", *refresh}}, *refresh);
        return id;
    }

    void signOut() override {
        // A live flow is told it was cancelled before the session is cleared.
        if (flow_.id) finish(flow_.id, std::nullopt, kCancelled);
        sessions_.set(std::nullopt);
    }

    void disconnect() override {
        // The token is read before signOut clears the stored session; otherwise nothing would be
        // left to revoke.
        auto refresh = sessions_.refreshToken(values_.clientID);
        signOut();
        if (!refresh || !HttpClient::isAllowedUrl(values_.endpoints.revokeUrl)) return;
        HttpRequest request;
        request.method = "POST";
        request.url = values_.endpoints.revokeUrl;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = oauth::formEncode({{"token", *refresh}});
        request.timeoutSeconds = 20;
        // The revoke result is only logged. The local sign-out has already happened whatever the
        // provider answers.
        HttpClient::shared().start(std::move(request), [](HttpResponse response) {
            logf("GoogleSignIn: revoke answered {}", response.status);
        });
    }

    // Handles a redirect that reaches the app as an opened URL rather than through the loopback
    // server. Returns false, leaving the URL to others, when no browser flow is waiting or the
    // state does not match. Restore flows have an empty state and so never match.
    bool handleURL(const std::string& url) override {
        if (!flow_.id || flow_.state.empty()) return false;
        auto params = oauth::redirectParameters(url);
        if (params["state"] != flow_.state) return false;
        return takeAnswer(params);
    }

private:
    struct Flow {
        // 0 means no flow. Ids start at 1 and only go up.
        GoogleFlowId id = 0;
        std::string redirectUri, verifier, state, nonce;
        std::optional<std::string> hostedDomain;
        guint timer = 0;
        bool restoring = false;
        // Set once the code has arrived and the server has been stopped. It keeps finish treating
        // the flow as a browser flow and makes onRedirect refuse later hits.
        bool exchanging = false;
    };

    std::optional<std::string> configurationProblem() const {
        const GoogleEndpoints& e = values_.endpoints;
        if (values_.clientID.empty()) return "No client id is set.";
        for (const std::string* url : {&e.authorizeUrl, &e.tokenUrl, &e.userinfoUrl, &e.keysUrl})
            if (!HttpClient::isAllowedUrl(*url)) return "The provider's URLs must use https.";
        return std::nullopt;
    }

    GoogleFlowId beginFlow() {
        // The superseded flow gets its cancellation before flow_ is reset; after the reset its id
        // would no longer match.
        if (flow_.id) finish(flow_.id, std::nullopt, kCancelled);
        flow_ = Flow{};
        flow_.id = ++lastId_;
        return flow_.id;
    }

    void stopServer() {
        if (!server_) return;
        soup_server_disconnect(server_);
        g_object_unref(server_);
        server_ = nullptr;
    }

    // Posting delays the delegate call until the caller has returned the id. A kit destroyed
    // meanwhile makes no call.
    void finishLater(GoogleFlowId id, std::optional<GoogleUser> user, std::string error) {
        std::weak_ptr<LoopbackGoogleSignIn> weak = weak_from_this();
        runloop::post([weak, id, user = std::move(user), error = std::move(error)] {
            if (auto self = weak.lock()) self->finish(id, user, error);
        });
    }

    // Ends flow `id` (if it is still the current one) with one delegate call.
    void finish(GoogleFlowId id, const std::optional<GoogleUser>& user,
                const std::optional<std::string>& error) {
        // Stale or zero ids are ignored, so late network answers for an ended flow do nothing.
        if (id != flow_.id || !id) return;
        // Worked out before stopServer and the reset clear both signals. Only browser flows had
        // the sheet presented, so only they dismiss it.
        bool browserFlow = server_ != nullptr || flow_.exchanging;
        if (flow_.timer) g_source_remove(flow_.timer);
        stopServer();
        // flow_ is reset before the delegate runs, so didSignIn may start a new flow without it
        // being cancelled by this one.
        flow_ = Flow{};
        auto d = delegate();
        if (!d) return;
        if (browserFlow) d->dismissSignInView();
        // When a user is given, any error is dropped, so the delegate never gets both.
        d->didSignIn(id, user, user ? std::nullopt : error);
    }

    static void onRedirect(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                           gpointer data) {
        auto* self = static_cast<LoopbackGoogleSignIn*>(data);
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = g_uri_get_query(uri);
        auto params = oauth::parseForm(query ? query : "");
        auto reply = [&](int status, const char* text) {
            std::string body =
                std::string("<!doctype html><meta charset=utf-8><title>Sign-in</title><p>") + text;
            soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
            soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                             body.data(), body.size());
        };
        // Only the flow's own answer counts; anything else on this port is turned away.
        if (std::string_view(path) != "/" || params["state"] != self->flow_.state || self->flow_.exchanging) {
            reply(400, "This is not the answer this application is waiting for.");
            return;
        }
        // The page text only reflects whether a code came. Errors and the actual outcome are
        // settled in takeAnswer.
        bool ok = params.contains("code");
        reply(200, ok ? "You are signed in. You can close this tab and return to the application."
                      : "The sign-in did not complete. You can close this tab.");
        // Leave the server's handler before it goes away.
        std::weak_ptr<LoopbackGoogleSignIn> weak = self->weak_from_this();
        // takeAnswer stops this server, so it runs from the run loop after the handler has
        // returned rather than inside it.
        runloop::post([weak, params = std::move(params)]() mutable {
            if (auto self = weak.lock()) self->takeAnswer(params);
        });
    }

    // Always returns true: once the state matched, the answer belongs to this flow, whatever it
    // holds.
    bool takeAnswer(oauth::Params& params) {
        GoogleFlowId id = flow_.id;
        if (!params["error"].empty()) {
            // access_denied is the user refusing, reported as a cancel. Every other provider error
            // reads as a failure.
            finish(id, std::nullopt, params["error"] == "access_denied" ? kCancelled : "The sign-in failed.");
            return true;
        }
        if (params["code"].empty()) {
            finish(id, std::nullopt, "The sign-in answer could not be trusted.");
            return true;
        }
        // Set before stopServer so that finish still dismisses the sheet for this browser flow.
        flow_.exchanging = true;
        stopServer();
        requestTokens(id,
                      {{"grant_type", "authorization_code"},
                       {"code", params["code"]},
                       {"redirect_uri", flow_.redirectUri},
                       {"code_verifier", flow_.verifier}},
                      std::nullopt);
        return true;
    }

    // Token request (a code or a refresh), then ID token, then profile.
    void requestTokens(GoogleFlowId id, std::vector<std::pair<std::string, std::string>> fields,
                       std::optional<std::string> refreshToken) {
        // The client secret is sent only when one is configured.
        fields.emplace_back("client_id", values_.clientID);
        if (!values_.endpoints.clientSecret.empty())
            fields.emplace_back("client_secret", values_.endpoints.clientSecret);
        HttpRequest request;
        request.method = "POST";
        request.url = values_.endpoints.tokenUrl;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"Accept", "application/json"}};
        request.body = oauth::formEncode(fields);
        request.maxBodyBytes = 64 * 1024;
        request.timeoutSeconds = 30;
        // Redirects are not followed, so the form holding the code or refresh token is posted only
        // to the token URL.
        request.maxRedirects = 0;
        std::weak_ptr<LoopbackGoogleSignIn> weak = weak_from_this();
        HttpClient::shared().start(std::move(request), [weak, id, refreshToken](HttpResponse response) {
            // The HTTP completion is moved onto the run loop, because flow_ is only touched there.
            runloop::post([weak, id, refreshToken, response = std::move(response)] {
                if (auto self = weak.lock()) self->tokensArrived(id, response, refreshToken);
            });
        });
    }

    void tokensArrived(GoogleFlowId id, const HttpResponse& response,
                       std::optional<std::string> refreshToken) {
        if (id != flow_.id) return;
        auto body = jsonBody(response);
        if (!response.succeeded() || !body) {
            logf("GoogleSignIn: token request failed ({} {})", response.status, describe(response.failure));
            // Only a restore refused with invalid_grant counts as a dead session: it is cleared
            // and reported as no previous sign-in. Other failures leave the stored session alone.
            if (flow_.restoring && response.status == 400 && body &&
                text(*body, "error") == "invalid_grant") {
                sessions_.set(std::nullopt);
                return finish(id, std::nullopt, kNoPreviousSignIn);
            }
            return finish(id, std::nullopt, "The sign-in failed: the provider refused the request.");
        }
        GoogleUser user;
        user.accessToken = text(*body, "access_token").value_or("");
        user.idToken = text(*body, "id_token").value_or("");
        // A refresh grant may not return a new refresh token. The one that was used is then kept,
        // and a code grant without one leaves it empty.
        user.refreshToken = text(*body, "refresh_token").value_or(refreshToken.value_or(""));
        if (user.accessToken.empty() || user.idToken.empty())
            return finish(id, std::nullopt, "The sign-in answer could not be trusted.");
        idtoken::Expectations expected;
        expected.issuers = values_.endpoints.issuers;
        expected.audience = values_.clientID;
        if (!flow_.restoring) expected.nonce = flow_.nonce;
        // During a restore flow_ has just been reset, so the domain comes from the current values
        // rather than from the flow.
        std::optional<std::string> hostedDomain = flow_.restoring ? values_.hostedDomain : flow_.hostedDomain;
        std::weak_ptr<LoopbackGoogleSignIn> weak = weak_from_this();
        idtoken::IdTokenVerifier::shared().verify(
            user.idToken, values_.endpoints.keysUrl, expected,
            [weak, id, user, hostedDomain](idtoken::Verification verification) mutable {
                runloop::post([weak, id, user = std::move(user), hostedDomain,
                               verification = std::move(verification)]() mutable {
                    auto self = weak.lock();
                    if (!self || id != self->flow_.id) return;
                    if (!verification.claims) {
                        logf("GoogleSignIn: ID token refused: {}", verification.error);
                        return self->finish(id, std::nullopt, "The sign-in answer could not be trusted.");
                    }
                    // With a domain required, an ID token whose "hd" claim is absent or different
                    // is refused.
                    if (hostedDomain && idtoken::claimText(*verification.claims, "hd") != *hostedDomain)
                        return self->finish(id, std::nullopt,
                                            "The account is not part of the hosted domain.");
                    user.userId = idtoken::claimText(*verification.claims, "sub");
                    user.email = idtoken::claimText(*verification.claims, "email");
                    self->fetchProfile(id, std::move(user));
                });
            });
    }

    void fetchProfile(GoogleFlowId id, GoogleUser user) {
        HttpRequest request;
        request.url = values_.endpoints.userinfoUrl;
        request.headers = {{"Authorization", "Bearer " + user.accessToken}, {"Accept", "application/json"}};
        request.maxBodyBytes = 64 * 1024;
        request.timeoutSeconds = 30;
        std::weak_ptr<LoopbackGoogleSignIn> weak = weak_from_this();
        HttpClient::shared().start(std::move(request), [weak, id, user = std::move(user)](
                                                           HttpResponse response) mutable {
            runloop::post([weak, id, user = std::move(user), response = std::move(response)]() mutable {
                auto self = weak.lock();
                if (!self || id != self->flow_.id) return;
                auto profile = jsonBody(response);
                // The userinfo "sub" must equal the ID token's, so the profile can only come from
                // the account that was verified.
                if (!response.succeeded() || !profile || text(*profile, "sub").value_or("") != user.userId)
                    return self->finish(id, std::nullopt, "The profile could not be read.");
                user.displayName = text(*profile, "name");
                user.givenName = text(*profile, "given_name");
                user.familyName = text(*profile, "family_name");
                // The picture URL is resized to 120 pixels by pictureAt120.
                if (auto picture = text(*profile, "picture")) user.imageUrl = pictureAt120(*picture);
                // The verified ID token's email wins. The profile's email fills in only when the
                // token had none.
                if (user.email.empty()) user.email = text(*profile, "email").value_or("");
                // The session is stored only after the whole flow has succeeded and a refresh
                // token exists, so a failed or restricted sign-in never replaces a stored one.
                if (!user.refreshToken.empty())
                    self->sessions_.set(std::pair(self->values_.clientID, user.refreshToken));
                self->finish(id, user, std::nullopt);
            });
        });
    }

    SessionStore sessions_;
    Flow flow_;
    GoogleFlowId lastId_ = 0;
    SoupServer* server_ = nullptr;
};

std::shared_ptr<GoogleSignIn>& installed() {
    // Created on first use. The static is reached only through sharedInstance and install.
    static std::shared_ptr<GoogleSignIn> kit = std::make_shared<LoopbackGoogleSignIn>();
    return kit;
}

} // namespace

std::shared_ptr<GoogleSignIn> GoogleSignIn::sharedInstance() {
    return installed();
}

void GoogleSignIn::install(std::shared_ptr<GoogleSignIn> kit) {
    // Installing null brings back a fresh default kit, so sharedInstance never returns null.
    installed() = kit ? std::move(kit) : std::make_shared<LoopbackGoogleSignIn>();
}

} // namespace tessarin
