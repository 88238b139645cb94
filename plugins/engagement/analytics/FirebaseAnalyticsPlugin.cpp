/*
 * Bridges the page's analytics actions to the process-wide AnalyticsKit. The constructor maps each
 * action name to a member function. Each member checks the kinds of its arguments and logs and
 * skips a call that cannot be made. Otherwise it forwards the call to kit(), which builds the
 * default kit on first use from the bundle's plist and the host settings. Every action answers OK;
 * logEvent and setCurrentScreen answer only after the kit reports the event stored or dropped,
 * through a callback that may run on the queue's thread. When no kit can be built, actions still
 * answer OK and change nothing.
 */
#include "plugins/engagement/analytics/FirebaseAnalyticsPlugin.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "plugins/engagement/analytics/AnalyticsKit.h"

namespace tessarin {

namespace {

// The argument at `index` as text; nothing for absent, null or other kinds.
std::optional<std::string> textArgument(const VLMInvokedUrlCommand& command, std::size_t index) {
    OptionalValue value = command.argumentAtIndex(index);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

// Both an argument missing from the command and an explicit null count as "none" for the optional
// arguments below.
bool isAbsentOrNull(const OptionalValue& value) {
    return !value || value->isNull();
}

// Starts from AnalyticsConfig's defaults. appId is set only when the plist exists, reads as a
// dictionary and holds GOOGLE_APP_ID as text. A missing plist leaves appId empty without a log,
// while one that cannot be read logs the reader's error.
AnalyticsConfig configFrom(const VLMBridgeHost& host, const VLMSettings& settings) {
    AnalyticsConfig config;
    if (auto plist = host.bundle().pathForResource("GoogleService-Info", "plist", "")) {
        std::string error;
        auto info = PropertyList::read(*plist, &error);
        if (info && info->isDict())
            if (const Value* appId = info->find("GOOGLE_APP_ID"); appId && appId->isString())
                config.appId = appId->asString();
        if (!info) logf("Analytics: GoogleService-Info.plist is unreadable: {}", error);
    }
    config.endpoint = settings.stringForKey("FirebaseAnalyticsEndpoint", config.endpoint);
    // Trailing slashes are cut so that later paths join with a single slash; an endpoint ending in
    // "//" loses both.
    while (!config.endpoint.empty() && config.endpoint.back() == '/')
        config.endpoint.pop_back();
    config.apiSecret = settings.stringForKey("FirebaseAnalyticsApiSecret");
    config.batchDelaySeconds =
        settings.velmoraFloatSettingForKey("FirebaseAnalyticsBatchSeconds", config.batchDelaySeconds);
    return config;
}

} // namespace

FirebaseAnalyticsPlugin::FirebaseAnalyticsPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("logEvent", &FirebaseAnalyticsPlugin::logEvent);
    registerAction("setUserId", &FirebaseAnalyticsPlugin::setUserId);
    registerAction("setUserProperty", &FirebaseAnalyticsPlugin::setUserProperty);
    registerAction("setEnabled", &FirebaseAnalyticsPlugin::setEnabled);
    registerAction("setCurrentScreen", &FirebaseAnalyticsPlugin::setCurrentScreen);
    registerAction("resetAnalyticsData", &FirebaseAnalyticsPlugin::resetAnalyticsData);
    registerAction("setDefaultEventParameters", &FirebaseAnalyticsPlugin::setDefaultEventParameters);
}

void FirebaseAnalyticsPlugin::pluginInitialize() {
    logLine("Starting Firebase Analytics plugin");
    // Builds the kit eagerly so it exists before the first page action; the pointer is ignored
    // because every action calls kit() again.
    kit();
}

// Returns the existing default instance when there is one, so the plist and settings are read only
// on the first successful call. Without a host or command delegate it returns nullptr, and a later
// call tries again. An exception from configure is logged and also yields nullptr.
AnalyticsKit* FirebaseAnalyticsPlugin::kit() {
    if (AnalyticsKit* existing = AnalyticsKit::defaultInstance()) return existing;
    auto host = viewController();
    auto delegate = commandDelegate();
    if (!host || !delegate) return nullptr;
    try {
        return &AnalyticsKit::configure(configFrom(*host, delegate->settings()));
    } catch (const std::exception& error) {
        logf("Analytics: {}", error.what());
        return nullptr;
    }
}

void FirebaseAnalyticsPlugin::answerOK(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatus(OK), command);
}

void FirebaseAnalyticsPlugin::queueEvent(const VLMInvokedUrlCommand& command, const std::string& name,
                                         const Dict& parameters) {
    AnalyticsKit* analytics = kit();
    // Without a kit the page still gets its OK, at once.
    if (!analytics) return answerOK(command);
    // The answer waits for the commit, on the queue's thread; the command delegate answers from any thread.
    std::weak_ptr<VLMCommandDelegate> delegate = commandDelegate();
    // A command without a callback id is answered under the empty id.
    std::string callbackId = command.callbackId().value_or("");
    analytics->logEvent(name, parameters, [delegate, callbackId](bool) {
        if (auto target = delegate.lock())
            target->sendPluginResult(VLMPluginResult::resultWithStatus(OK), callbackId);
    });
}

void FirebaseAnalyticsPlugin::logEvent(const VLMInvokedUrlCommand& command) {
    auto name = textArgument(command, 0);
    OptionalValue parameters = command.argumentAtIndex(1);
    // Parameters that are absent or null mean an empty dictionary. Any other kind that is not a
    // dictionary, or a name that is not text, skips the event.
    if (!name || !(isAbsentOrNull(parameters) || parameters->isDict())) {
        logf("Analytics: logEvent needs an event name and a parameters dictionary; skipped");
        return answerOK(command);
    }
    queueEvent(command, *name, isAbsentOrNull(parameters) ? Dict{} : parameters->asDict());
}

void FirebaseAnalyticsPlugin::setUserId(const VLMInvokedUrlCommand& command) {
    OptionalValue userId = command.argumentAtIndex(0);
    if (!isAbsentOrNull(userId) && !userId->isString()) {
        logf("Analytics: setUserId needs text or null; skipped");
    } else if (AnalyticsKit* analytics = kit()) {
        // Absent or null clears the user id; only text sets one.
        analytics->setUserId(isAbsentOrNull(userId) ? std::nullopt : std::optional(userId->asString()));
    }
    answerOK(command);
}

void FirebaseAnalyticsPlugin::setUserProperty(const VLMInvokedUrlCommand& command) {
    auto name = textArgument(command, 0);
    // A missing value becomes a null Value, which the kit takes as removing the property.
    Value value = command.argumentAtIndex(1).value_or(Value());
    if (!name) {
        logf("Analytics: setUserProperty needs a property name; skipped");
    } else if (AnalyticsKit* analytics = kit()) {
        analytics->setUserProperty(*name, value);
    }
    answerOK(command);
}

void FirebaseAnalyticsPlugin::setEnabled(const VLMInvokedUrlCommand& command) {
    OptionalValue enabled = command.argumentAtIndex(0);
    // Numbers are accepted as well as booleans, and boolOr(true) turns either into the flag.
    if (!enabled || !(enabled->isBool() || enabled->isNumber())) {
        logf("Analytics: setEnabled needs a boolean; skipped");
    } else if (AnalyticsKit* analytics = kit()) {
        analytics->setEnabled(enabled->boolOr(true));
    }
    answerOK(command);
}

void FirebaseAnalyticsPlugin::setCurrentScreen(const VLMInvokedUrlCommand& command) {
    auto name = textArgument(command, 0);
    if (!name) {
        logf("Analytics: setCurrentScreen needs a screen name; skipped");
        return answerOK(command);
    }
    // A screen name becomes a screen_view event with screen_name set, so it takes the same queue
    // and delayed answer as logEvent.
    queueEvent(command, "screen_view", dict({{"screen_name", *name}}));
}

void FirebaseAnalyticsPlugin::resetAnalyticsData(const VLMInvokedUrlCommand& command) {
    if (AnalyticsKit* analytics = kit()) analytics->resetAnalyticsData();
    answerOK(command);
}

void FirebaseAnalyticsPlugin::setDefaultEventParameters(const VLMInvokedUrlCommand& command) {
    OptionalValue parameters = command.argumentAtIndex(0);
    if (!isAbsentOrNull(parameters) && !parameters->isDict()) {
        logf("Analytics: setDefaultEventParameters needs a dictionary or null; skipped");
    } else if (AnalyticsKit* analytics = kit()) {
        analytics->setDefaultEventParameters(
            isAbsentOrNull(parameters) ? std::nullopt : std::optional(parameters->asDict()));
    }
    answerOK(command);
}

} // namespace tessarin
