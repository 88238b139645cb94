/*
 * Bridges the page's commands to the shared FacebookKit: application settings, login in full or
 * limited mode, permissions, app events, dialogs, the graph API and deferred app links.
 * loginTracking_ holds the mode: 1 after a limited login or a restored limited session, 0 after
 * other logins. While it is 1, refuseInLimitedMode turns away the token-based commands. Event
 * logging and user data go to a background thread through inBackground. Asynchronous completions
 * hold a weak pointer and answer the command they captured. Hybrid app events inject a script that
 * relays the page's pixel calls over a message channel; each message is checked against a random
 * token before it is logged.
 */
#include "plugins/identity/facebook/FacebookConnectPlugin.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/AppNotifications.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/OAuth.h"
#include "platform/Url.h"
#include "values/Json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

namespace tessarin {
namespace {

// These limits are shared by logEvent, logPurchase and the relayed pixel events: names of up to 40
// characters, at most 25 parameters, and at most 16 KiB of parameter JSON.
constexpr std::size_t kMaxEventNameLength = 40;
constexpr std::size_t kMaxEventParameters = 25;
constexpr std::size_t kMaxEventBytes = 16 * 1024;

// A pixel id is digits only, 1 to 32 of them.
constexpr std::size_t kMaxPixelIdLength = 32;

// The kit's rule for event names, for the page's logEvent and its pixel events alike.
bool isValidEventName(const Value& name) {
    // Rejects non-text, empty and over-long names; the length counts bytes, so multi-byte
    // characters use up the 40 sooner.
    return name.isString() && !name.asString().empty() && name.asString().size() <= kMaxEventNameLength;
}

// Relays the page's pixel calls; see the plugin's header. Parameters travel as JSON text, so that what
// the page passes (functions, cycles) never makes postMessage throw, and a failed conversion is sent as
// `false` and refused natively. Every step is guarded: the page's own function always runs.
constexpr std::string_view kHybridScript = R"JS((function (channel, token) {
  'use strict';
  if (window.tessarinHybridAppEvents) return;
  var proxies = new WeakSet();
  var pixelId = null;
  function post(message) {
    try {
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers[channel]) handlers[channel].postMessage(message);
    } catch (e) {}
  }
  function relay(args) {
    var method = args[0];
    if (method === 'init') {
      if (typeof args[1] === 'string' || typeof args[1] === 'number') pixelId = String(args[1]);
      return;
    }
    var single = method === 'trackSingle' || method === 'trackSingleCustom';
    if (method !== 'track' && method !== 'trackCustom' && !single) return;
    var pixel = single ? args[1] : pixelId;
    var params = single ? args[3] : args[2];
    var text = null;
    try {
      if (params !== undefined && params !== null) text = JSON.stringify(params);
    } catch (e) {
      text = false;
    }
    post({token: token, kind: method === 'trackSingle' ? 'track' : method === 'trackSingleCustom' ?
          'trackCustom' : method, event: single ? args[2] : args[1], params: text,
          pixelId: pixel === undefined || pixel === null ? null : typeof pixel === 'number' ? String(pixel) : pixel});
  }
  function wrap(fn) {
    if (typeof fn !== 'function' || proxies.has(fn)) return fn;
    var proxy = new Proxy(fn, {apply: function (target, self, args) {
      try { relay(args); } catch (e) {}
      return Reflect.apply(target, self, args);
    }});
    proxies.add(proxy);
    return proxy;
  }
  var current = wrap(window.fbq);
  var own = Object.getOwnPropertyDescriptor(window, 'fbq');
  if (!own || own.configurable) {
    Object.defineProperty(window, 'fbq', {configurable: true, enumerable: true,
      get: function () { return current; }, set: function (fn) { current = wrap(fn); }});
  } else if (own.writable) {
    window.fbq = current;
  }
  // A page's `function fbq` replaces the accessor with a plain property: wrap that one once it exists.
  function rewrap() {
    try {
      var fn = window.fbq;
      if (typeof fn === 'function' && !proxies.has(fn)) window.fbq = wrap(fn);
    } catch (e) {}
  }
  document.addEventListener('DOMContentLoaded', rewrap);
  window.addEventListener('load', rewrap);
  Object.defineProperty(window, 'tessarinHybridAppEvents', {value: true});
})(CHANNEL, TOKEN);
)JS";

// Rounds positive values to whole seconds and writes anything else, negatives and NaN included, as
// "0"; 3599.6 gives "3600".
std::string seconds(double value) {
    return value > 0 ? fmt::format("{:.0f}", value) : "0";
}

// The error shape of login answers: a code such as "-2" or "4201" and a message.
Dict loginError(const std::string& code, const std::string& message) {
    return Dict{{"errorCode", code}, {"errorMessage", message}};
}

// Accepts integers and finite doubles only; NaN, infinities, text and booleans give nothing.
std::optional<double> numberOf(const Value& value) {
    if (value.isInt()) return static_cast<double>(value.asInt());
    if (value.isDouble() && std::isfinite(value.asDouble())) return value.asDouble();
    return std::nullopt;
}

// Base64 as the page writes it: characters outside the alphabet are skipped.
std::string lenientBase64(const std::string& text) {
    // Decodes six bits per accepted character and emits a byte whenever eight bits are available.
    // "TWE=" gives "Ma", with "=" skipped like any other character outside the alphabet. Only the
    // low bits of buffer are read, so its unsigned wraparound does not change the output.
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Text is returned as it is, and numbers and booleans as their JSON text (5 gives "5", true gives
// "true"). Any other kind, or a missing key, gives nothing.
std::optional<std::string> textEntry(const Dict& options, std::string_view key) {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    if (it->second.isString()) return it->second.asString();
    if (it->second.isNumber() || it->second.isBool()) return json::toJson(it->second);
    return std::nullopt;
}

// The permissions of a command's arguments: texts only.
std::optional<std::vector<std::string>> permissionList(const Array& values) {
    // One non-text element refuses the whole list; an empty input gives an empty list, not
    // nothing.
    std::vector<std::string> out;
    for (const Value& value : values) {
        if (!value.isString()) return std::nullopt;
        out.push_back(value.asString());
    }
    return out;
}

} // namespace

FacebookConnectPlugin::FacebookConnectPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    // The page reaches each handler by these action names.
    registerAction("getApplicationId", &FacebookConnectPlugin::getApplicationId);
    registerAction("setApplicationId", &FacebookConnectPlugin::setApplicationId);
    registerAction("getApplicationName", &FacebookConnectPlugin::getApplicationName);
    registerAction("setApplicationName", &FacebookConnectPlugin::setApplicationName);
    registerAction("getLoginStatus", &FacebookConnectPlugin::getLoginStatus);
    registerAction("getAccessToken", &FacebookConnectPlugin::getAccessToken);
    registerAction("setAutoLogAppEventsEnabled", &FacebookConnectPlugin::setAutoLogAppEventsEnabled);
    registerAction("setAdvertiserIDCollectionEnabled",
                   &FacebookConnectPlugin::setAdvertiserIDCollectionEnabled);
    registerAction("setAdvertiserTrackingEnabled", &FacebookConnectPlugin::setAdvertiserTrackingEnabled);
    registerAction("setDataProcessingOptions", &FacebookConnectPlugin::setDataProcessingOptions);
    registerAction("setUserData", &FacebookConnectPlugin::setUserData);
    registerAction("clearUserData", &FacebookConnectPlugin::clearUserData);
    registerAction("logEvent", &FacebookConnectPlugin::logEvent);
    registerAction("logPurchase", &FacebookConnectPlugin::logPurchase);
    registerAction("login", &FacebookConnectPlugin::login);
    registerAction("loginWithLimitedTracking", &FacebookConnectPlugin::loginWithLimitedTracking);
    registerAction("checkHasCorrectPermissions", &FacebookConnectPlugin::checkHasCorrectPermissions);
    registerAction("isDataAccessExpired", &FacebookConnectPlugin::isDataAccessExpired);
    registerAction("reauthorizeDataAccess", &FacebookConnectPlugin::reauthorizeDataAccess);
    registerAction("logout", &FacebookConnectPlugin::logout);
    registerAction("showDialog", &FacebookConnectPlugin::showDialog);
    registerAction("getCurrentProfile", &FacebookConnectPlugin::getCurrentProfile);
    registerAction("graphApi", &FacebookConnectPlugin::graphApi);
    registerAction("getDeferredApplink", &FacebookConnectPlugin::getDeferredApplink);
    registerAction("activateApp", &FacebookConnectPlugin::activateApp);
}

void FacebookConnectPlugin::pluginInitialize() {
    logf("Starting Facebook Connect plugin");
    // The kit is configured before the observers are added, so a restored limited session has
    // already set the mode.
    configureKit();
    // At launch the session is restored again and the profile loaded. On becoming active,
    // activation may be logged, and hybrid app events are enabled the first time.
    observe(AppNotification::DidFinishLaunching, nullptr,
            [this](const Notification&) { applicationDidFinishLaunching(); });
    observe(AppNotification::DidBecomeActive, nullptr,
            [this](const Notification&) { applicationDidBecomeActive(); });
}

void FacebookConnectPlugin::configureKit() {
    auto kit = FacebookKit::shared();
    auto host = viewController();
    const Bundle& bundle = host ? host->bundle() : Bundle::mainBundle();
    // Info-dictionary values fill only fields still empty, so an id set earlier with
    // setApplicationId survives.
    if (kit->appID.empty()) kit->appID = bundle.infoString("FacebookAppID");
    if (kit->displayName.empty()) kit->displayName = bundle.infoString("FacebookDisplayName");
    if (kit->clientToken.empty()) kit->clientToken = bundle.infoString("FacebookClientToken");
    if (auto delegate = commandDelegate()) {
        const VLMSettings& s = delegate->settings();
        FacebookEndpoints& e = kit->endpoints;
        // Each endpoint keeps the kit's current value when its preference is unset.
        e.dialogBase = s.stringForKey("facebookdialogbaseurl", e.dialogBase);
        e.graphBase = s.stringForKey("facebookgraphbaseurl", e.graphBase);
        e.tokenUrl = s.stringForKey("facebooktokenurl", e.tokenUrl);
        e.keysUrl = s.stringForKey("facebookkeysurl", e.keysUrl);
        e.issuer = s.stringForKey("facebookissuer", e.issuer);
        e.redirectUri = s.stringForKey("facebookredirecturi", e.redirectUri);
    }
    kit->restoreSession();
    // A session restored from a limited login keeps the plugin in limited mode.
    if (!kit->currentAccessToken && kit->currentAuthenticationToken) loginTracking_ = 1;
}

void FacebookConnectPlugin::applicationDidFinishLaunching() {
    // The kit's launch hook: its session is read from the keychain stand-in, and the profile follows the
    // access token.
    auto kit = FacebookKit::shared();
    // A profile is loaded only when an access token exists, and with an empty completion.
    kit->restoreSession();
    if (kit->currentAccessToken) kit->loadCurrentProfile([] {});
}

void FacebookConnectPlugin::applicationDidBecomeActive() {
    auto kit = FacebookKit::shared();
    // Activation is logged on every become-active while automatic logging is on; hybrid events are
    // set up on the first one only.
    if (kit->autoLogAppEventsEnabled) kit->activateApp();
    if (!applicationWasActivated) {
        applicationWasActivated = true;
        enableHybridAppEvents();
    }
}

void FacebookConnectPlugin::enableHybridAppEvents() {
    auto host = viewController();
    const Bundle& bundle = host ? host->bundle() : Bundle::mainBundle();
    // Hybrid events need the info key FacebookHybridAppEvents to hold exactly the text "true".
    if (bundle.infoString("FacebookHybridAppEvents") != "true") {
        logf("FB Hybrid app events are not enabled");
        return;
    }
    // The shell's web view qualifies when its engine can add the relay script and its channel.
    auto engine = webViewEngine();
    // The token is drawn before the script is built, so the script and relayHybridAppEvent compare
    // against the same value.
    hybridToken_ = oauth::randomToken(24);
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    // The relay holds a weak pointer, so a message that arrives after the plugin is gone does
    // nothing.
    auto relay = [weak](Value body) {
        if (auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock()))
            self->relayHybridAppEvent(body);
    };
    // Without an engine, or when addUserScript refuses, nothing is relayed; hybridToken_ keeps its
    // new value.
    if (!engine ||
        !engine->addUserScript(hybridAppEventsScript(hybridToken_), kHybridAppEventsHandler, relay)) {
        logf("FB Hybrid app events cannot be enabled, this feature requires WKWebView");
        return;
    }
    logf("FB Hybrid app events are enabled");
}

// The placeholders are replaced by JSON-quoted strings, so the channel name and token enter the
// script as string literals. rfind finds them in the closing call, the only place the upper-case
// names appear.
std::string FacebookConnectPlugin::hybridAppEventsScript(std::string_view token) {
    std::string script(kHybridScript);
    auto replace = [&](std::string_view placeholder, std::string_view text) {
        std::string quoted;
        json::appendQuoted(quoted, text);
        script.replace(script.rfind(placeholder), placeholder.size(), quoted);
    };
    replace("CHANNEL", kHybridAppEventsHandler);
    replace("TOKEN", token);
    return script;
}

std::optional<FacebookConnectPlugin::HybridAppEvent>
FacebookConnectPlugin::hybridAppEvent(const Value& body, std::string_view token, std::string& error) {
    auto refuse = [&](std::string why) -> std::optional<HybridAppEvent> {
        error = std::move(why);
        return std::nullopt;
    };
    // The checks run in order: an object, the matching token, a kind of "track" or "trackCustom",
    // then a valid event name. The first failure writes its reason to error.
    if (!body.isDict()) return refuse("not an object");
    const Dict& message = body.asDict();
    auto entry = [&](std::string_view key) -> const Value* {
        auto it = message.find(key);
        // A null entry counts as missing, which is how the script sends absent params and pixel
        // ids.
        return it == message.end() || it->second.isNull() ? nullptr : &it->second;
    };
    // Only the script knows the token: anything else posted to the channel (another frame) goes.
    const Value* sentToken = entry("token");
    // An empty expected token refuses everything, so nothing is accepted before the script is set
    // up.
    if (token.empty() || !sentToken || !sentToken->isString() || sentToken->asString() != token)
        return refuse("not from the page's relay");
    const Value* kind = entry("kind");
    if (!kind || !kind->isString() || (kind->asString() != "track" && kind->asString() != "trackCustom"))
        return refuse("unknown kind");
    const Value* name = entry("event");
    if (!name || !isValidEventName(*name)) return refuse("the event name must be text of 1 to 40 characters");

    HybridAppEvent event{name->asString(), {}};
    // Params arrive as JSON text; the script sends false when stringify failed, and that fails the
    // text check here.
    if (const Value* params = entry("params")) {
        if (!params->isString() || params->asString().size() > kMaxEventBytes)
            return refuse("the parameters must be JSON of at most 16 KiB");
        auto parsed = json::parse(params->asString());
        // Text that parses to an array or a number is refused, like unparsable text; 25 entries
        // still pass the count check.
        if (!parsed.value || !parsed.value->isDict()) return refuse("the parameters must be an object");
        if (parsed.value->asDict().size() > kMaxEventParameters) return refuse("more than 25 parameters");
        for (const auto& [key, value] : parsed.value->asDict()) {
            // Names starting with "_" are the kit's own (event name, time, the markers below).
            if (key.empty() || key.size() > kMaxEventNameLength || key.front() == '_')
                return refuse("a parameter name must be 1 to 40 characters, not starting with \"_\"");
        }
        event.parameters = std::move(parsed.value->asDict());
    }
    // The marker is added after the page's parameters, which cannot start with "_", so it never
    // collides with them.
    event.parameters.insert_or_assign("_is_hybrid", "1");
    if (const Value* pixel = entry("pixelId")) {
        // The script already turns a numeric pixel into text, so only a digit string of 1 to 32
        // characters is accepted here.
        const bool digits = pixel->isString() && !pixel->asString().empty() &&
                            pixel->asString().size() <= kMaxPixelIdLength &&
                            std::all_of(pixel->asString().begin(), pixel->asString().end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return refuse("the pixel id must be up to 32 digits");
        // A valid pixel id travels as _pixel_id next to _is_hybrid.
        event.parameters.insert_or_assign("_pixel_id", pixel->asString());
    }
    return event;
}

void FacebookConnectPlugin::relayHybridAppEvent(const Value& body) {
    std::string error;
    // Parsing and checks run on the calling thread; only the kit's logEvent moves to the
    // background.
    auto event = hybridAppEvent(body, hybridToken_, error);
    if (!event) {
        logf("FB Hybrid app event dropped: {}", error);
        return;
    }
    // Only the event name is logged, not its parameters.
    logf("FB Hybrid app event {}", event->name);
    inBackground([event = std::move(*event)]() mutable {
        // Relayed events have no value to sum.
        FacebookKit::shared()->logEvent(std::move(event.name), std::nullopt, std::move(event.parameters));
    });
}

void FacebookConnectPlugin::handleOpenURLWithApplicationSourceAndAnnotation(
    const Notification& notification) {
    // Only a Dict notification object with a text "url" is handed on, with an empty source
    // application; anything else is ignored.
    const auto* options = std::any_cast<Dict>(&notification.object);
    if (!options) return;
    auto url = options->find("url");
    if (url != options->end() && url->second.isString())
        FacebookKit::shared()->handleOpenURL(url->second.asString(), "");
}

void FacebookConnectPlugin::returnGenericSuccess(const VLMInvokedUrlCommand& command) const {
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

// Every argument check answers with this one text, whatever argument failed.
void FacebookConnectPlugin::returnInvalidArgsError(const VLMInvokedUrlCommand& command) const {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Invalid arguments"), command);
}

void FacebookConnectPlugin::returnLimitedLoginMethodError(const VLMInvokedUrlCommand& command) const {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                         ERROR, "Method not available when using Limited Login"),
                     command);
}

// The command is answered here when limited mode is on, so callers only return on true.
bool FacebookConnectPlugin::refuseInLimitedMode(const VLMInvokedUrlCommand& command) {
    if (loginTracking_ != 1) return false;
    returnLimitedLoginMethodError(command);
    return true;
}

// The full-mode status answer, used by getLoginStatus and by full logins.
Dict FacebookConnectPlugin::loginResponseObject() const {
    auto kit = FacebookKit::shared();
    // Without an access token the status is "unknown" and no authResponse is sent.
    if (!kit->currentAccessToken) return Dict{{"status", "unknown"}};
    const FacebookAccessToken& token = *kit->currentAccessToken;
    // expiresIn counts from now: a token expiring 3600.4 s from now gives "3600", an expired one
    // "0". data_access_expiration_time is sent as absolute seconds.
    double now = static_cast<double>(std::time(nullptr));
    return Dict{
        {"status", "connected"},
        {"authResponse", Dict{{"accessToken", token.tokenString},
                              {"data_access_expiration_time", seconds(token.dataAccessExpirationDate)},
                              {"expiresIn", seconds(token.expirationDate - now)},
                              {"userID", token.userID}}}};
}

// The limited-mode answer carries the authentication token and its nonce instead of an access
// token.
Dict FacebookConnectPlugin::limitedLoginResponseObject() const {
    auto kit = FacebookKit::shared();
    if (!kit->currentAuthenticationToken) return Dict{{"status", "unknown"}};
    // userID comes from the profile; when no profile is loaded it is empty text.
    return Dict{{"status", "connected"},
                {"authResponse", Dict{{"authenticationToken", kit->currentAuthenticationToken->tokenString},
                                      {"nonce", kit->currentAuthenticationToken->nonce},
                                      {"userID", kit->currentProfile ? kit->currentProfile->userID : ""}}}};
}

Dict FacebookConnectPlugin::profileObject() const {
    auto kit = FacebookKit::shared();
    // getCurrentProfile refuses the no-profile case before calling, so the empty object reaches
    // the page only from other callers.
    if (!kit->currentProfile) return Dict{};
    const FacebookProfile& profile = *kit->currentProfile;
    Dict out{{"userID", profile.userID}};
    // Limited mode sends name and email only when present; full mode always sends firstName and
    // lastName, empty when missing.
    if (loginTracking_ == 1) {
        if (profile.name) out.emplace("name", *profile.name);
        if (profile.email) out.emplace("email", *profile.email);
    } else {
        out.emplace("firstName", profile.firstName.value_or(""));
        out.emplace("lastName", profile.lastName.value_or(""));
    }
    return out;
}

bool FacebookConnectPlugin::isRelativeGraphPath(const std::string& path) {
    // Empty paths and paths over 2048 bytes are refused outright.
    if (path.empty() || path.size() > 2048) return false;
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    // The "//" test uses the original path. The checks below use the path without its leading
    // slashes, and a path made only of slashes is refused.
    if (path.starts_with("//") || rest.empty()) return false;
    std::string_view beforeQuery = rest.substr(0, rest.find('?'));
    for (char c : beforeQuery)
        if (c == ':' || c == '\\' || c == '@' || c == '#' || c == '%' ||
            static_cast<unsigned char>(c) <= 0x20)
            return false;
    // No "." or ".." segment may climb out of the versioned base.
    std::size_t start = 0;
    // Walks the slash-separated segments before the query; "me/" ends in an empty segment, which
    // passes.
    while (start <= beforeQuery.size()) {
        std::size_t slash = beforeQuery.find('/', start);
        std::string_view segment =
            beforeQuery.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// Returns the kit's current id, which configureKit filled from the info dictionary unless it was
// set earlier.
void FacebookConnectPlugin::getApplicationId(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, FacebookKit::shared()->appID),
                     command);
}

void FacebookConnectPlugin::setApplicationId(const VLMInvokedUrlCommand& command) {
    OptionalValue id = command.argumentAtIndex(0);
    // A non-text id is refused and leaves the kit unchanged.
    if (!id || !id->isString()) return returnInvalidArgsError(command);
    FacebookKit::shared()->appID = id->asString();
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::getApplicationName(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, FacebookKit::shared()->displayName),
                     command);
}

void FacebookConnectPlugin::setApplicationName(const VLMInvokedUrlCommand& command) {
    OptionalValue name = command.argumentAtIndex(0);
    if (!name || !name->isString()) return returnInvalidArgsError(command);
    FacebookKit::shared()->displayName = name->asString();
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::getLoginStatus(const VLMInvokedUrlCommand& command) {
    if (refuseInLimitedMode(command)) return;
    OptionalValue force = command.argumentAtIndex(0);
    // Only a true boolean forces a refresh; any other argument is answered from the current token
    // at once.
    if (force && force->isBool() && force->asBool()) {
        std::weak_ptr<VLMPlugin> weak = weak_from_this();
        // The answer is built after the refresh completes, from whatever token the kit then holds.
        FacebookKit::shared()->refreshCurrentAccessToken([weak, command] {
            if (auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock()))
                self->sendPluginResult(
                    VLMPluginResult::resultWithStatusMessageAsDictionary(OK, self->loginResponseObject()),
                    command);
        });
        return;
    }
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, loginResponseObject()),
                     command);
}

void FacebookConnectPlugin::getAccessToken(const VLMInvokedUrlCommand& command) {
    if (refuseInLimitedMode(command)) return;
    auto kit = FacebookKit::shared();
    if (!kit->currentAccessToken)
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Session not open."),
                                command);
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsString(OK, kit->currentAccessToken->tokenString), command);
}

void FacebookConnectPlugin::setAutoLogAppEventsEnabled(const VLMInvokedUrlCommand& command) {
    OptionalValue on = command.argumentAtIndex(0);
    // Only a boolean argument is accepted; applicationDidBecomeActive reads this flag.
    if (!on || !on->isBool()) return returnInvalidArgsError(command);
    FacebookKit::shared()->autoLogAppEventsEnabled = on->asBool();
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::setAdvertiserIDCollectionEnabled(const VLMInvokedUrlCommand& command) {
    OptionalValue on = command.argumentAtIndex(0);
    if (!on || !on->isBool()) return returnInvalidArgsError(command);
    FacebookKit::shared()->advertiserIDCollectionEnabled = on->asBool();
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::setAdvertiserTrackingEnabled(const VLMInvokedUrlCommand& command) {
    OptionalValue on = command.argumentAtIndex(0);
    if (!on || !on->isBool()) return returnInvalidArgsError(command);
    FacebookKit::shared()->advertiserTrackingEnabled = on->asBool();
    returnGenericSuccess(command);
}

// The arguments are an array of text options, then optionally a country and a state.
void FacebookConnectPlugin::setDataProcessingOptions(const VLMInvokedUrlCommand& command) {
    const Array& args = command.arguments();
    // Two arguments have no meaning (a country without a state): refused like a missing argument.
    if (args.empty() || args.size() == 2 || !args[0].isArray()) return returnInvalidArgsError(command);
    // Every option must be text; a single number refuses the whole call.
    for (const Value& option : args[0].asArray())
        if (!option.isString()) return returnInvalidArgsError(command);
    auto kit = FacebookKit::shared();
    // With three or more arguments, country and state must be numbers of magnitude at most 1e6 and
    // are truncated to int (2.9 gives 2); with one argument both are cleared.
    if (args.size() >= 3) {
        auto country = numberOf(args[1]);
        auto state = numberOf(args[2]);
        if (!country || !state || std::fabs(*country) > 1e6 || std::fabs(*state) > 1e6)
            return returnInvalidArgsError(command);
        kit->dataProcessingCountry = static_cast<int>(*country);
        kit->dataProcessingState = static_cast<int>(*state);
    } else {
        kit->dataProcessingCountry.reset();
        kit->dataProcessingState.reset();
    }
    // Options are stored only after all checks pass, so a refused call leaves the kit's options
    // unchanged.
    kit->dataProcessingOptions = args[0].asArray();
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::setUserData(const VLMInvokedUrlCommand& command) {
    if (command.arguments().empty()) return returnInvalidArgsError(command);
    const Value& data = command.arguments()[0];
    if (!data.isDict())
        return sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "userData must be an object"), command);
    Dict fields;
    // Only these ten keys are taken. Other keys are dropped, and numbers or booleans are sent as
    // their JSON text.
    for (const char* key : {"em", "fn", "ln", "ph", "db", "ge", "ct", "st", "zp", "cn"})
        if (auto text = textEntry(data.asDict(), key)) fields.emplace(key, *text);
    inBackground(
        [fields = std::move(fields)]() mutable { FacebookKit::shared()->setUserData(std::move(fields)); });
    // Success is answered before the background work runs.
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::clearUserData(const VLMInvokedUrlCommand& command) {
    FacebookKit::shared()->clearUserData();
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::logEvent(const VLMInvokedUrlCommand& command) {
    const Array& args = command.arguments();
    // This check also makes sure args[0] is text for the name captured below.
    if (args.empty() || !isValidEventName(args[0])) return returnInvalidArgsError(command);
    Dict parameters;
    // A null second argument means no parameters; anything else must be an object within the
    // limits.
    if (args.size() >= 2 && !args[1].isNull()) {
        if (!args[1].isDict() || args[1].asDict().size() > kMaxEventParameters ||
            json::toJson(args[1]).size() > kMaxEventBytes)
            return returnInvalidArgsError(command);
        parameters = args[1].asDict();
    }
    std::optional<double> valueToSum;
    if (args.size() >= 3) {
        // A third argument must be a number; a null there is refused, unlike a null second
        // argument.
        valueToSum = numberOf(args[2]);
        if (!valueToSum) return returnInvalidArgsError(command);
    }
    // The name and parameters are moved into the task, so it does not read the command after this
    // returns.
    inBackground([name = args[0].asString(), valueToSum, parameters = std::move(parameters)]() mutable {
        FacebookKit::shared()->logEvent(std::move(name), valueToSum, std::move(parameters));
    });
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::logPurchase(const VLMInvokedUrlCommand& command) {
    const Array& args = command.arguments();
    // The arguments are an amount, a currency of 1 to 8 characters, and optional parameters. The
    // parameter count is not limited here, only their JSON size.
    if (args.size() != 2 && args.size() != 3) return returnInvalidArgsError(command);
    auto amount = numberOf(args[0]);
    if (!amount || !args[1].isString() || args[1].asString().empty() || args[1].asString().size() > 8)
        return returnInvalidArgsError(command);
    Dict parameters;
    if (args.size() == 3) {
        if (!args[2].isDict() || json::toJson(args[2]).size() > kMaxEventBytes)
            return returnInvalidArgsError(command);
        parameters = args[2].asDict();
    }
    inBackground(
        [amount = *amount, currency = args[1].asString(), parameters = std::move(parameters)]() mutable {
            FacebookKit::shared()->logPurchase(amount, std::move(currency), std::move(parameters));
        });
    returnGenericSuccess(command);
}

// Runs the work inline when there is no command delegate.
void FacebookConnectPlugin::inBackground(std::function<void()> work) {
    if (auto delegate = commandDelegate())
        delegate->runInBackground(std::move(work));
    else
        work();
}

// Shared login completion: an error or a missing result answers code "-2", a cancellation "4201",
// and success the full or limited response.
FacebookKit::LoginCompletion FacebookConnectPlugin::loginHandler(const VLMInvokedUrlCommand& command,
                                                                 bool limited) {
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    return [weak, command, limited](std::optional<FacebookLoginResult> result,
                                    std::optional<std::string> error) {
        auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock());
        if (!self) return;
        if (error || !result) {
            std::string message = error.value_or("There was a problem logging you in.");
            return self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsDictionary(ERROR, loginError("-2", message)),
                command);
        }
        if (result->isCancelled)
            return self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                                              ERROR, loginError("4201", "User cancelled.")),
                                          command);
        self->sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsDictionary(
                OK, limited ? self->limitedLoginResponseObject() : self->loginResponseObject()),
            command);
        // The profile follows the new token.
        if (!limited) FacebookKit::shared()->loadCurrentProfile([] {});
    };
}

// Sets full mode before the kit's login starts.
void FacebookConnectPlugin::loginWithPermissions(std::vector<std::string> permissions,
                                                 FacebookKit::LoginCompletion handler) {
    hasLoginManager_ = true;
    loginTracking_ = 0;
    FacebookKit::shared()->logIn(std::move(permissions), false, std::nullopt, std::move(handler));
}

// Every argument is a permission name; one non-text argument refuses the call.
void FacebookConnectPlugin::login(const VLMInvokedUrlCommand& command) {
    logf("Starting login");
    auto permissions = permissionList(command.arguments());
    if (!permissions) return returnInvalidArgsError(command);
    auto kit = FacebookKit::shared();
    // The refresh's completion is empty, so the check below sees whatever token is present now.
    kit->refreshCurrentAccessToken([] {});
    // With a token, an empty permission list is an error and a non-empty one asks for more
    // permissions.
    if (kit->currentAccessToken) {
        if (permissions->empty())
            return sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsString(ERROR, "No permissions specified at login"),
                command);
        return loginWithPermissions(std::move(*permissions), loginHandler(command, false));
    }
    // A mode change makes a fresh login manager.
    hasLoginManager_ = true;
    loginTracking_ = 0;
    kit->logIn(std::move(*permissions), false, std::nullopt, loginHandler(command, false));
}

void FacebookConnectPlugin::loginWithLimitedTracking(const VLMInvokedUrlCommand& command) {
    const Array& args = command.arguments();
    // The nonce binds the ID token to this request: without one (or a blank one) nothing is asked.
    if (args.size() < 2 || !args[1].isString() ||
        args[1].asString().find_first_not_of(" \t\r\n") == std::string::npos)
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "No nonce specified"),
                                command);
    std::vector<std::string> permissions;
    // Permissions may be an array of text or null; anything else is refused.
    if (args[0].isArray()) {
        auto list = permissionList(args[0].asArray());
        if (!list) return returnInvalidArgsError(command);
        permissions = std::move(*list);
    } else if (!args[0].isNull()) {
        return returnInvalidArgsError(command);
    }
    hasLoginManager_ = true;
    // The mode switches to limited when the login starts, not when it succeeds.
    loginTracking_ = 1;
    FacebookKit::shared()->logIn(std::move(permissions), true, args[1].asString(),
                                 loginHandler(command, true));
}

void FacebookConnectPlugin::checkHasCorrectPermissions(const VLMInvokedUrlCommand& command) {
    if (refuseInLimitedMode(command)) return;
    auto permissions = permissionList(command.arguments());
    if (!permissions) return returnInvalidArgsError(command);
    auto kit = FacebookKit::shared();
    // An empty list passes; with no access token, any requested permission counts as denied.
    for (const auto& permission : *permissions) {
        logf("Checking permission {}.", permission);
        if (!kit->currentAccessToken || !kit->currentAccessToken->permissions.contains(permission))
            return sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsString(ERROR, "A permission has been denied"),
                command);
    }
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsString(OK, "All permissions have been accepted"), command);
}

void FacebookConnectPlugin::isDataAccessExpired(const VLMInvokedUrlCommand& command) {
    auto kit = FacebookKit::shared();
    if (!kit->currentAccessToken)
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Session not open."),
                                command);
    double expires = kit->currentAccessToken->dataAccessExpirationDate;
    // A zero or negative expiration means none is known and answers "false"; the answer is the
    // text "true" or "false".
    bool expired = expires > 0 && expires < static_cast<double>(std::time(nullptr));
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, expired ? "true" : "false"),
                     command);
}

void FacebookConnectPlugin::reauthorizeDataAccess(const VLMInvokedUrlCommand& command) {
    if (refuseInLimitedMode(command)) return;
    hasLoginManager_ = true;
    loginTracking_ = 0;
    // Reauthorizing returns the plugin to full mode.
    FacebookKit::shared()->reauthorizeDataAccess(loginHandler(command, false));
}

void FacebookConnectPlugin::logout(const VLMInvokedUrlCommand& command) {
    // Either kind of login leaves a session to end: a limited one has no access token.
    auto kit = FacebookKit::shared();
    if (kit->currentAccessToken || kit->currentAuthenticationToken) {
        hasLoginManager_ = true;
        kit->logOut();
    }
    // OK is sent whether or not a session existed.
    returnGenericSuccess(command);
}

void FacebookConnectPlugin::showDialog(const VLMInvokedUrlCommand& command) {
    const Array& args = command.arguments();
    // Options come from the last argument, which must be an object.
    if (args.empty() || !args.back().isDict())
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "No method provided"),
                                command);
    Dict options = args.back().asDict();
    auto methodIt = options.find("method");
    if (methodIt == options.end() || !methodIt->second.isString())
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "No method provided"),
                                command);
    std::string method = methodIt->second.asString();
    // "method" is removed from the copy so that only the remaining options are read.
    options.erase(methodIt);
    auto kit = FacebookKit::shared();
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    std::string callbackId = command.callbackIdOrEmpty();

    // The shared answer for send, share and feed clears dialogCallbackId only if no later dialog
    // has replaced it; the result goes to the captured command.
    auto shareAnswer = [weak, command, callbackId](FacebookDialogResult result) {
        auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock());
        if (!self) return;
        if (self->dialogCallbackId == callbackId) self->dialogCallbackId.reset();
        using Outcome = FacebookDialogResult::Outcome;
        if (result.outcome == Outcome::Completed)
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, result.results),
                                   command);
        else if (result.outcome == Outcome::Cancelled)
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "User cancelled."),
                                   command);
        else
            self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Error: " + result.error), command);
    };

    if (method == "send") {
        dialogCallbackId = callbackId;
        std::vector<std::pair<std::string, std::string>> parameters;
        // The send dialog takes only "link".
        if (auto link = textEntry(options, "link")) parameters.emplace_back("link", *link);
        kit->showDialog("send", std::move(parameters), shareAnswer);
        return;
    }
    if (method == "share" || method == "feed") {
        dialogCallbackId = callbackId;
        // Any photo_image fails the request; the checks before it only choose which reason is
        // logged.
        if (options.contains("photo_image")) {
            const Value& photo = options.at("photo_image");
            if (!photo.isString())
                logf("photo_image must be a string");
            else if (lenientBase64(photo.asString()).empty())
                logf("photo_image cannot be decoded");
            // A photo is shared through the provider's application, which a desktop does not have.
            return shareAnswer(
                {FacebookDialogResult::Outcome::Failed, {}, "Sharing a photo needs the Facebook app."});
        }
        // A share mode is only logged; the same showDialog call follows either way.
        for (const char* mode : {"share_sheet", "share_feedBrowser", "share_native", "share_feedWeb"})
            if (options.contains(mode)) {
                logf("FacebookConnectPlugin: share mode {} shown as a web dialog", mode);
                break;
            }
        std::vector<std::pair<std::string, std::string>> parameters;
        // The feed dialog gets the address as "link", the share dialog as "href".
        if (auto href = textEntry(options, "href"))
            parameters.emplace_back(method == "feed" ? "link" : "href", *href);
        if (auto hashtag = textEntry(options, "hashtag")) parameters.emplace_back("hashtag", *hashtag);
        if (auto quote = textEntry(options, "quote")) parameters.emplace_back("quote", *quote);
        kit->showDialog(method, std::move(parameters), shareAnswer);
        return;
    }
    if (method == "apprequests") {
        // Without the kit's approval, no dialog id is recorded.
        if (!kit->canShowGameRequestDialog())
            return sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Cannot show dialog"), command);
        std::vector<std::pair<std::string, std::string>> parameters;
        std::string actionType;
        if (auto type = textEntry(options, "actionType")) {
            // actionType is lowercased first, so "AskFor" becomes "askfor"; values other than
            // askfor, send and turn are dropped with a log line.
            for (char c : *type)
                actionType += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (actionType == "askfor" || actionType == "send" || actionType == "turn")
            parameters.emplace_back("action_type", actionType);
        else
            logf("Discarding invalid argument actionType");
        if (auto filters = textEntry(options, "filters");
            filters && (*filters == "app_users" || *filters == "app_non_users"))
            parameters.emplace_back("filters", *filters);
        for (const auto& [key, name] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"data", "data"}, {"message", "message"}, {"objectID", "object_id"}, {"title", "title"}})
            if (auto text = textEntry(options, key)) parameters.emplace_back(name, *text);
        // A text "to" is sent as it is. An array is joined with commas, skipping non-text entries,
        // so ["1", 2, "3"] gives "1,3".
        if (auto to = options.find("to"); to != options.end()) {
            if (to->second.isString()) parameters.emplace_back("to", to->second.asString());
            if (to->second.isArray()) {
                std::string joined;
                for (const auto& recipient : to->second.asArray())
                    if (recipient.isString()) joined += (joined.empty() ? "" : ",") + recipient.asString();
                parameters.emplace_back("to", joined);
            }
        }
        // The id is stored only after the checks, so a refused request leaves the previous id in
        // place.
        gameRequestDialogCallbackId = callbackId;
        kit->showDialog(
            "apprequests", std::move(parameters), [weak, command, callbackId](FacebookDialogResult result) {
                auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock());
                if (!self) return;
                // The id is cleared only when this dialog is still the latest one.
                if (self->gameRequestDialogCallbackId == callbackId)
                    self->gameRequestDialogCallbackId.reset();
                using Outcome = FacebookDialogResult::Outcome;
                if (result.outcome == Outcome::Completed) {
                    logf("game request dialog did complete");
                    logf("result::{}", json::toJson(result.results));
                    self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsDictionary(OK, result.results), command);
                } else if (result.outcome == Outcome::Cancelled) {
                    logf("game request dialog did cancel");
                    self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsString(ERROR, "User cancelled dialog"),
                        command);
                } else {
                    logf("game request dialog did fail");
                    logf("error::{}", result.error);
                    // An empty error text falls back to the generic graph-call message.
                    self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                               ERROR, result.error.empty()
                                                          ? "There was an error making the graph call."
                                                          : result.error),
                                           command);
                }
            });
        return;
    }
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "method not supported"),
                     command);
}

void FacebookConnectPlugin::getCurrentProfile(const VLMInvokedUrlCommand& command) {
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    // The profile is loaded first and checked only in the completion, so the answer reflects what
    // was loaded.
    FacebookKit::shared()->loadCurrentProfile([weak, command] {
        auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock());
        if (!self) return;
        if (!FacebookKit::shared()->currentProfile)
            return self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsString(ERROR, "No current profile."), command);
        self->sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsDictionary(OK, self->profileObject()), command);
    });
}

// Shared by graphApi's direct and after-login paths; a missing result answers with the kit's error
// text or a generic one.
void FacebookConnectPlugin::runGraphRequest(const VLMInvokedUrlCommand& command, std::string path,
                                            std::optional<std::string> method) {
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    FacebookKit::shared()->graphRequest(
        std::move(path), std::move(method),
        [weak, command](std::optional<Dict> result, std::optional<std::string> error) {
            auto self = weak.lock();
            if (!self) return;
            logf("Finished GraphAPI request");
            if (!result)
                return self->sendPluginResult(
                    VLMPluginResult::resultWithStatusMessageAsString(
                        ERROR, error.value_or("There was an error making the graph call.")),
                    command);
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, *result),
                                   command);
        });
}

void FacebookConnectPlugin::graphApi(const VLMInvokedUrlCommand& command) {
    // The checks run in order: limited mode, an access token, the path argument, a permission list
    // (an array of text, or null), then a method of GET, POST or DELETE.
    if (refuseInLimitedMode(command)) return;
    auto kit = FacebookKit::shared();
    if (!kit->currentAccessToken)
        return sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "You are not logged in."), command);
    const Array& args = command.arguments();
    if (args.empty() || !args[0].isString()) return returnInvalidArgsError(command);
    std::string path = args[0].asString();
    std::vector<std::string> requested;
    if (args.size() > 1 && !args[1].isNull()) {
        auto list = args[1].isArray() ? permissionList(args[1].asArray()) : std::nullopt;
        if (!list) return returnInvalidArgsError(command);
        requested = std::move(*list);
    }
    std::optional<std::string> method;
    if (args.size() > 2) {
        if (!args[2].isString()) return returnInvalidArgsError(command);
        method = args[2].asString();
        if (*method != "GET" && *method != "POST" && *method != "DELETE")
            return returnInvalidArgsError(command);
    }
    // The query may carry a token or a secret: only the path part is logged.
    logf("Graph Path = {}", path.substr(0, path.find('?')));
    // The path check runs after the log line, so a refused path is still logged without its query.
    if (!isRelativeGraphPath(path))
        return sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                    ERROR, "There was an error making the graph call."),
                                command);
    // Permissions the token lacks are asked for through a new full-mode login before the call;
    // with none missing, the call runs at once.
    std::vector<std::string> missing;
    for (const auto& permission : requested)
        if (!kit->currentAccessToken->permissions.contains(permission)) missing.push_back(permission);
    if (missing.empty()) return runGraphRequest(command, std::move(path), std::move(method));
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    loginWithPermissions(
        missing, [weak, command, missing, path, method](std::optional<FacebookLoginResult> result,
                                                        std::optional<std::string> error) {
            auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock());
            if (!self) return;
            if (error || !result)
                return self->sendPluginResult(
                    VLMPluginResult::resultWithStatusMessageAsDictionary(
                        ERROR, loginError("-2", error.value_or("There was a problem logging you in."))),
                    command);
            if (result->isCancelled)
                return self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                                                  ERROR, loginError("4201", "User cancelled.")),
                                              command);
            // Every missing permission must appear in the granted set; the first absent one is
            // named in the error.
            for (const auto& permission : missing)
                if (!result->grantedPermissions.contains(permission))
                    return self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsString(
                            ERROR, "The user didnt allow necessary permission " + permission),
                        command);
            self->runGraphRequest(command, path, method);
        });
}

void FacebookConnectPlugin::getDeferredApplink(const VLMInvokedUrlCommand& command) {
    std::weak_ptr<VLMPlugin> weak = weak_from_this();
    FacebookKit::shared()->fetchDeferredAppLink(
        [weak, command](std::optional<std::string> url, std::optional<std::string> error) {
            auto self = std::dynamic_pointer_cast<FacebookConnectPlugin>(weak.lock());
            if (!self) return;
            // An empty error text is replaced by a generic message; no URL and no error answers
            // plain OK.
            if (error)
                return self->sendPluginResult(
                    VLMPluginResult::resultWithStatusMessageAsString(
                        ERROR, error->empty() ? "Received error while fetching deferred app link." : *error),
                    command);
            if (!url) return self->returnGenericSuccess(command);
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, *url), command);
        });
}

void FacebookConnectPlugin::activateApp(const VLMInvokedUrlCommand& command) {
    // Logs activation regardless of the automatic-logging flag.
    FacebookKit::shared()->activateApp();
    returnGenericSuccess(command);
}

} // namespace tessarin
