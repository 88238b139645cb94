/*
 * Google sign-in for the page on top of the shared GoogleSignIn kit. Each login or silent login
 * first configures the kit from the command's options, the app's REVERSED_CLIENT_ID URL scheme and
 * the endpoint settings, then records the kit's flow id against the command's callback id in
 * flows_. The kit reports back through the delegate methods: it asks for the waiting sheet, and
 * didSignIn answers the command recorded for that flow with the user's details or the error text.
 * Redirects into the reversed client id scheme arrive as open-URL notifications and reach the kit
 * only while isSigningIn_ is set.
 */
#include "plugins/identity/google/GooglePlus.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SignInSheet.h"

namespace tessarin {
namespace {

// An absent key and a non-text value both give nothing, so a number passed for a text option is
// ignored rather than converted.
std::optional<std::string> textOption(const Value& options, std::string_view key) {
    const Value* value = options.find(key);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

// Splits at every single space: "a b" gives "a" and "b", "a  b" gives "a", "" and "b", and text
// without a space gives itself as the only piece.
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t space = text.find(' ', start);
        out.push_back(text.substr(start, space - start));
        if (space == std::string::npos) return out;
        start = space + 1;
    }
}

// Absent text gives a default-constructed Value instead of an empty string.
Value orNull(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

} // namespace

// Maps each action name the page can call to its method; share_unused does nothing when called.
GooglePlus::GooglePlus(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("isAvailable", &GooglePlus::isAvailable);
    registerAction("login", &GooglePlus::login);
    registerAction("trySilentLogin", &GooglePlus::trySilentLogin);
    registerAction("logout", &GooglePlus::logout);
    registerAction("disconnect", &GooglePlus::disconnect);
    registerAction("share_unused", &GooglePlus::share_unused);
}

void GooglePlus::pluginInitialize() {
    logf("GooglePlus pluginInitizalize");
}

// Reads the Info.plist of the host's bundle when a view controller is attached, else the main
// bundle's. Entries with another name, with no schemes, or whose first scheme is not text are
// skipped, so a later REVERSED_CLIENT_ID entry can still supply the answer.
std::optional<std::string> GooglePlus::reversedClientId() const {
    auto host = viewController();
    const Dict& info = host ? host->bundle().infoDictionary() : Bundle::mainBundle().infoDictionary();
    auto types = info.find("CFBundleURLTypes");
    if (types == info.end() || !types->second.isArray()) return std::nullopt;
    for (const Value& entry : types->second.asArray()) {
        const Value* name = entry.find("CFBundleURLName");
        const Value* schemes = entry.find("CFBundleURLSchemes");
        if (!name || !name->isString() || name->asString() != "REVERSED_CLIENT_ID") continue;
        if (!schemes || !schemes->isArray() || schemes->asArray().empty()) continue;
        const Value& first = schemes->asArray().front();
        if (first.isString()) return first.asString();
    }
    return std::nullopt;
}

bool GooglePlus::configure(const VLMInvokedUrlCommand& command) {
    callbackId = command.callbackIdOrEmpty();
    // An empty options object is the fallback for the first argument.
    Value options = command.argumentAtIndex(0, Dict{}, Value::Kind::Dict);
    auto reversed = reversedClientId();
    // Without the scheme the command is answered with an error here, and login or trySilentLogin
    // stop before starting a flow.
    if (!reversed) {
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                             ERROR, "Could not find REVERSED_CLIENT_ID url scheme in app .plist"),
                         command);
        return false;
    }
    // Reverses the dot-separated parts of the scheme: "c.b.a" gives the pieces a, b, c in that
    // order, which the join below turns into the client id "a.b.c".
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = reversed->find('.', start);
        pieces.insert(pieces.begin(), reversed->substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string clientId;
    for (const auto& piece : pieces)
        clientId += (clientId.empty() ? "" : ".") + piece;

    auto kit = GoogleSignIn::sharedInstance();
    kit->setClientID(clientId);
    // The hint is passed even when absent, as an empty optional; the hosted domain and scopes
    // below are passed only when the options give them.
    kit->setLoginHint(textOption(options, "loginHint"));
    const Value* offline = options.find("offline");
    // A server client id is set only when webClientId is text and offline is the boolean true;
    // offline given as a string or number does not count.
    if (auto web = textOption(options, "webClientId");
        web && offline && offline->isBool() && offline->asBool())
        kit->setServerClientID(*web);
    if (auto domain = textOption(options, "hostedDomain")) kit->setHostedDomain(*domain);
    // The kit reports flows back to this plugin through its GoogleSignInDelegate side.
    kit->setDelegate(std::dynamic_pointer_cast<GoogleSignInDelegate>(shared_from_this()));
    if (auto scopes = textOption(options, "scopes")) kit->setScopes(splitAtSpaces(*scopes));

    // Starts from GoogleEndpoints' own values; each setting below falls back to the value already
    // in its field.
    GoogleEndpoints endpoints;
    if (auto delegate = commandDelegate()) {
        const VLMSettings& s = delegate->settings();
        endpoints.authorizeUrl = s.stringForKey("googleauthorizeurl", endpoints.authorizeUrl);
        endpoints.tokenUrl = s.stringForKey("googletokenurl", endpoints.tokenUrl);
        endpoints.userinfoUrl = s.stringForKey("googleuserinfourl", endpoints.userinfoUrl);
        endpoints.keysUrl = s.stringForKey("googlekeysurl", endpoints.keysUrl);
        endpoints.revokeUrl = s.stringForKey("googlerevokeurl", endpoints.revokeUrl);
        // An empty issuer setting keeps the default issuer list; a set one replaces the whole list
        // with that single issuer.
        if (auto issuer = s.stringForKey("googleissuer"); !issuer.empty()) endpoints.issuers = {issuer};
        // The client secret has no field value to fall back on and is taken from the setting on
        // every configure.
        endpoints.clientSecret = s.stringForKey("googleclientsecret");
        // A timeout of zero, a negative one or an unset one keeps the default.
        if (double timeout = s.velmoraFloatSettingForKey("googlesignintimeout", 0); timeout > 0)
            endpoints.timeoutSeconds = timeout;
    }
    kit->setEndpoints(std::move(endpoints));
    return true;
}

// Always answers true, without looking at the kit or the configuration.
void GooglePlus::isAvailable(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(OK, true), command);
}

void GooglePlus::login(const VLMInvokedUrlCommand& command) {
    if (!configure(command)) return;
    // The kit returns the flow id before its outcome is known; didSignIn later finds this callback
    // id under it.
    flows_[GoogleSignIn::sharedInstance()->signIn()] = command.callbackIdOrEmpty();
}

void GooglePlus::trySilentLogin(const VLMInvokedUrlCommand& command) {
    if (!configure(command)) return;
    // A silent sign-in is tracked the same way, so its user or its error answers this command.
    flows_[GoogleSignIn::sharedInstance()->restorePreviousSignIn()] = command.callbackIdOrEmpty();
}

void GooglePlus::logout(const VLMInvokedUrlCommand& command) {
    // The kit's sign-out is not awaited: the command is answered right after the call returns.
    GoogleSignIn::sharedInstance()->signOut();
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "logged out"), command);
}

void GooglePlus::disconnect(const VLMInvokedUrlCommand& command) {
    GoogleSignIn::sharedInstance()->disconnect();
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, "disconnected"), command);
}

void GooglePlus::share_unused(const VLMInvokedUrlCommand&) {}

// A missing server auth code becomes an empty string while missing names and image URL become
// default Values, so the page sees the two cases differently.
Dict GooglePlus::successDictionary(const GoogleUser& user) {
    return Dict{{"email", user.email},
                {"idToken", user.idToken},
                {"serverAuthCode", user.serverAuthCode.value_or("")},
                {"accessToken", user.accessToken},
                {"refreshToken", user.refreshToken},
                {"userId", user.userId},
                {"displayName", orNull(user.displayName)},
                {"givenName", orNull(user.givenName)},
                {"familyName", orNull(user.familyName)},
                {"imageUrl", orNull(user.imageUrl)}};
}

void GooglePlus::didSignIn(GoogleFlowId flow, const std::optional<GoogleUser>& user,
                           const std::optional<std::string>& error) {
    // A flow that ends inside signIn() itself is answered once its id is known.
    auto it = flows_.find(flow);
    // When signIn() finishes before login() has stored the id, the answer is retried once on a
    // later run-loop turn and dropped if the flow is still unknown then. The posted task holds a
    // strong reference, so the plugin stays alive until it runs.
    if (it == flows_.end()) {
        auto self = shared_from_this();
        runloop::post([self, flow, user, error] {
            if (auto* plugin = dynamic_cast<GooglePlus*>(self.get()); plugin && plugin->flows_.contains(flow))
                plugin->didSignIn(flow, user, error);
        });
        return;
    }
    // The entry is removed before answering, so each flow answers its command at most once.
    std::string id = it->second;
    flows_.erase(it);
    if (user)
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, successDictionary(*user)),
                         id);
    else
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, error.value_or("")), id);
}

// The flag is set even when no sheet is current, which lets redirect pass URLs on to the kit;
// cancel is handed to the sheet.
void GooglePlus::presentSignInView(std::function<void()> cancel) {
    isSigningIn_ = true;
    if (SignInSheet* sheet = SignInSheet::current())
        sheet->presentWaiting("Continue signing in with Google in your browser.", std::move(cancel));
}

// Clearing the flag makes redirects that arrive afterwards go nowhere.
void GooglePlus::dismissSignInView() {
    isSigningIn_ = false;
    if (SignInSheet* sheet = SignInSheet::current()) sheet->dismiss();
}

void GooglePlus::redirect(const std::string& url) {
    auto reversed = reversedClientId();
    // Text before the first colon is taken as the scheme, and a URL without a colon compares
    // whole. An unknown scheme, a missing REVERSED_CLIENT_ID or no sign-in in progress drop the
    // URL.
    if (!reversed || url.substr(0, url.find(':')) != *reversed || !isSigningIn_) return;
    // Cleared before handing over, so when the same URL arrives through both open-URL
    // notifications only the first reaches the kit.
    isSigningIn_ = false;
    GoogleSignIn::sharedInstance()->handleURL(url);
}

void GooglePlus::handleOpenURL(const Notification& notification) {
    // The shell posts opened URLs as text: a redirect in the reversed client id scheme comes this way.
    if (const auto* url = std::any_cast<std::string>(&notification.object)) redirect(*url);
}

void GooglePlus::handleOpenURLWithApplicationSourceAndAnnotation(const Notification& notification) {
    // Only a Dict payload with a text "url" entry is used; any other payload is ignored.
    const auto* options = std::any_cast<Dict>(&notification.object);
    if (!options) return;
    auto url = options->find("url");
    if (url != options->end() && url->second.isString()) redirect(url->second.asString());
}

} // namespace tessarin
