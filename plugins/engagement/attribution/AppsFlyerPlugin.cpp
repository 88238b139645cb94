/*
 * Bridges the page's AppsFlyer actions to the shared AttributionKit and relays the kit's delegate
 * callbacks back to the page. The constructor registers member actions and, through
 * registerSettings, lambdas that each read one argument and write one kit setting. initSdk
 * configures and may start the kit, makes this plugin its delegate, marks AppsFlyerAttribution
 * ready so held deep links replay, and stores callback ids in a process-wide Listeners record. The
 * delegate methods wrap kit results in a status/type message, which handleCallback sends to the
 * matching stored callback id.
 */
#include "plugins/engagement/attribution/AppsFlyerPlugin.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/AppNotifications.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "plugins/engagement/attribution/AppsFlyerAttribution.h"
#include "values/Json.h"

#include <algorithm>
#include <glib.h>

namespace tessarin {

namespace {

// Listener state lives for the process, as the page's callbacks do.
struct Listeners {
    // Set by initSdk and cleared only by resetForTesting; it gates whether conversion results
    // reach the page.
    bool conversionListener = false;
    // Stays stored after a success so later conversion data still reaches it; it is cleared after
    // a conversion failure is sent.
    std::optional<std::string> conversionCallbackId;
    // Once true it stays true across initSdk calls, because initSdk ORs the option into it.
    bool deepLinkListener = false;
    std::optional<std::string> openAttributionCallbackId;
    std::optional<std::string> deepLinkCallbackId;
    // The last link that generateInviteLink answered with.
    std::string lastInviteLink;
};

Listeners& listeners() {
    static Listeners state;
    return state;
}

OptionalValue argument(const VLMInvokedUrlCommand& command, std::size_t index) {
    return command.argumentAtIndex(index);
}

std::optional<std::string> text(const VLMInvokedUrlCommand& command, std::size_t index) {
    OptionalValue value = argument(command, index);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

// Absent or non-text arguments read as "", so callers reject those and an empty string with a
// single empty() test.
std::string nonEmptyText(const VLMInvokedUrlCommand& command, std::size_t index) {
    return text(command, index).value_or("");
}

// A boolean argument, only when it is one (or a number).
std::optional<bool> flag(const VLMInvokedUrlCommand& command, std::size_t index) {
    OptionalValue value = argument(command, index);
    if (!value || !(value->isBool() || value->isNumber())) return std::nullopt;
    // boolOr(false) turns a number into the flag; a string such as "true" yields nullopt rather
    // than a flag.
    return value->boolOr(false);
}

std::optional<Array> nonEmptyArray(const VLMInvokedUrlCommand& command, std::size_t index) {
    OptionalValue value = argument(command, index);
    // An empty array counts as absent, so the setting actions ignore [] instead of writing an
    // empty setting.
    if (!value || !value->isArray() || value->asArray().empty()) return std::nullopt;
    return value->asArray();
}

std::optional<Dict> dictionary(const VLMInvokedUrlCommand& command, std::size_t index) {
    OptionalValue value = argument(command, index);
    if (!value || !value->isDict()) return std::nullopt;
    return value->asDict();
}

bool dictFlag(const Dict& options, const char* key, bool fallback) {
    auto it = options.find(key);
    // A missing key gives the fallback; a present one goes through boolOr with the same fallback.
    return it == options.end() ? fallback : it->second.boolOr(fallback);
}

std::string dictText(const Dict& options, const char* key) {
    auto it = options.find(key);
    // Values that are not text read as "", which initSdk treats as missing.
    return it != options.end() && it->second.isString() ? it->second.asString() : "";
}

VLMPluginResult okWith(std::optional<std::string> message = std::nullopt) {
    return VLMPluginResult::resultWithStatusMessageAsString(OK, std::move(message));
}

VLMPluginResult errorWith(std::string message) {
    return VLMPluginResult::resultWithStatusMessageAsString(ERROR, message);
}

} // namespace

void AppsFlyerPlugin::resetForTesting() {
    // Replaces the process-wide record with a fresh one, clearing both callback ids, both flags
    // and the last invite link.
    listeners() = Listeners{};
}

AppsFlyerPlugin::AppsFlyerPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("initSdk", &AppsFlyerPlugin::initSdk);
    registerAction("startSdk", &AppsFlyerPlugin::startSdk);
    registerAction("registerOnAppOpenAttribution", &AppsFlyerPlugin::registerOnAppOpenAttribution);
    registerAction("registerDeepLink", &AppsFlyerPlugin::registerDeepLink);
    registerAction("handleOpenUrl", &AppsFlyerPlugin::handleOpenUrl);
    registerAction("logEvent", &AppsFlyerPlugin::logEvent);
    registerAction("validateAndLogInAppPurchase", &AppsFlyerPlugin::validateAndLogInAppPurchase);
    registerAction("generateInviteLink", &AppsFlyerPlugin::generateInviteLink);
    registerAction("logCrossPromotionImpression", &AppsFlyerPlugin::logCrossPromotionImpression);
    registerAction("logCrossPromotionAndOpenStore", &AppsFlyerPlugin::logCrossPromotionAndOpenStore);
    registerAction("getAppsFlyerUID", &AppsFlyerPlugin::getAppsFlyerUID);
    registerAction("getSdkVersion", &AppsFlyerPlugin::getSdkVersion);
    registerAction("registerUninstall", &AppsFlyerPlugin::registerUninstall);
    registerSettings();
}

void AppsFlyerPlugin::pluginInitialize() {
    AttributionKit& kit = AttributionKit::shared();
    // Only the first plugin that has a delegate sets the origin; a kit that already has one keeps
    // it.
    if (auto delegate = commandDelegate(); delegate && kit.serviceOrigin().empty())
        kit.setServiceOrigin(delegate->settings().stringForKey("AppsFlyerHost"));
}

// ---- start and listeners -------------------------------------------------------------------------------

void AppsFlyerPlugin::initSdk(const VLMInvokedUrlCommand& command) {
    // A missing or non-dictionary options argument becomes empty, which then fails the appId
    // check.
    Dict options = dictionary(command, 0).value_or(Dict{});
    // Read before validation, so even a call rejected for a missing appId changes whether
    // sendLaunch starts the kit.
    shouldStartSdk_ = dictFlag(options, "shouldStartSdk", true);
    std::string appId = dictText(options, "appId");
    std::string devKey = dictText(options, "devKey");
    if (appId.empty()) return sendPluginResult(errorWith("'appId' is missing or empty"), command);
    if (devKey.empty()) return sendPluginResult(errorWith("AppsFlyer 'devKey' is missing or empty"), command);

    AttributionKit& kit = AttributionKit::shared();
    // shared_from_this needs this plugin to be owned by a shared_ptr when initSdk runs; otherwise
    // it throws std::bad_weak_ptr.
    auto self = std::static_pointer_cast<AppsFlyerPlugin>(shared_from_this());
    kit.setDelegate(std::static_pointer_cast<AttributionKitDelegate>(self));
    listeners().deepLinkListener =
        listeners().deepLinkListener || dictFlag(options, "onDeepLinkListener", false);
    kit.setPluginInfo(kPluginKind, kPluginVersion);
    kit.setAppId(appId);
    kit.setDevKey(devKey);
    kit.setDebug(dictFlag(options, "isDebug", false));
    kit.setUseUninstallSandbox(dictFlag(options, "useUninstallSandbox", false));
    if (auto wait = options.find("waitForATTUserAuthorization");
        wait != options.end() && wait->second.isNumber())
        kit.waitForATTUserAuthorization(static_cast<double>(wait->second.intOr(0)));
    bool conversionListener = dictFlag(options, "onInstallConversionDataListener", false);
    kit.setConversionListener(conversionListener);
    // With shouldStartSdk false the kit is configured but waits for startSdk.
    if (shouldStartSdk_) kit.start();

    // Set before posting so that, once held items have been replayed, later opens go straight to
    // the kit instead of being held.
    AppsFlyerAttribution::shared().isBridgeReady = true;
    NotificationCenter::defaultCenter().post(AppsFlyerAttribution::kBridgeIsSet, this);
    // Once per plugin: every initSdk adding its own observer would count later launches twice.
    if (!activation_) {
        // A weak capture keeps the observer from holding the plugin alive; once the plugin is
        // gone, activations do nothing.
        std::weak_ptr<VLMPlugin> weak = weak_from_this();
        activation_ = NotificationCenter::defaultCenter().addObserver(
            AppNotification::DidBecomeActive, nullptr, [weak](const Notification&) {
                if (auto plugin = std::static_pointer_cast<AppsFlyerPlugin>(weak.lock()))
                    plugin->sendLaunch();
            });
    }
    // With the conversion listener on, initSdk gives no immediate answer: its callback id is kept
    // and answered later by conversion data or a failure.
    if (conversionListener) {
        listeners().conversionListener = true;
        // A later initSdk with the listener on replaces the stored id.
        listeners().conversionCallbackId = command.callbackId();
    } else {
        sendPluginResult(okWith("Success"), command);
    }
}

void AppsFlyerPlugin::sendLaunch() {
    // Each activation posts kBridgeIsSet again, so AppsFlyerAttribution hands over one more held
    // item, then starts the kit again if starting is allowed.
    NotificationCenter::defaultCenter().post(AppsFlyerAttribution::kBridgeIsSet, this);
    if (shouldStartSdk_) AttributionKit::shared().start();
}

void AppsFlyerPlugin::startSdk(const VLMInvokedUrlCommand&) {
    // Gives the page no answer; it also makes later activations start the kit.
    shouldStartSdk_ = true;
    AttributionKit::shared().start();
}

void AppsFlyerPlugin::registerOnAppOpenAttribution(const VLMInvokedUrlCommand& command) {
    // The command gets no answer now. Its id receives onAppOpenAttribution results later, kept
    // open on success and closed on failure.
    listeners().openAttributionCallbackId = command.callbackId();
}

// Answered only through didResolveDeepLink, and only when initSdk turned the deep-link listener
// on.
void AppsFlyerPlugin::registerDeepLink(const VLMInvokedUrlCommand& command) {
    listeners().deepLinkCallbackId = command.callbackId();
}

std::string AppsFlyerPlugin::escapeForUrl(const std::string& text) {
    // Every character a URL may hold as it is, "%" included, so "%20" stays "%20".
    return percentEncode(text, "!#$%&'()*+,/:;=?@[]~");
}

// A non-text argument is only logged; the page gets no answer in either case.
void AppsFlyerPlugin::handleOpenUrl(const VLMInvokedUrlCommand& command) {
    auto url = text(command, 0);
    if (!url) return logf("AppsFlyer: handleOpenUrl needs a URL text");
    // The encoded URL is passed with empty options.
    AttributionKit::shared().handleOpenUrl(escapeForUrl(*url), {});
}

// ---- relays ----------------------------------------------------------------------------------------------

void AppsFlyerPlugin::handleCallback(const Dict& message) {
    std::string json;
    // A message that fails to serialise is logged and not relayed, so the waiting callback gets
    // nothing.
    if (std::string error; !json::write(Value(message), json, &error)) return logf("{}", error);
    logf("jsonMessageStr = {}", json);
    auto status = message.find("status");
    auto type = message.find("type");
    std::string typeText = type != message.end() && type->second.isString() ? type->second.asString() : "";
    // Only a status of exactly "success" counts, except that every deep-link message takes the
    // success path. For example, status 0 builds status "failure", yet it is sent as OK to the
    // deep-link callback.
    if ((status != message.end() && status->second == Value("success")) || typeText == "onDeepLinkListener")
        reportOnSuccess(json, typeText);
    else
        reportOnFailure(json, typeText);
}

void AppsFlyerPlugin::reportOnSuccess(const std::string& json, const std::string& type) {
    VLMPluginResult result = okWith(json);
    // Kept open so the same callback id can receive later results.
    result.setKeepCallbackAsBool(true);
    Listeners& state = listeners();
    std::optional<std::string> target;
    // Each type maps to one stored id, and an unknown type or an unset id sends nothing;
    // conversion data is sent only while the listener flag is on.
    if (type == "onAppOpenAttribution") target = state.openAttributionCallbackId;
    if (type == "onInstallConversionDataLoaded" && state.conversionListener)
        target = state.conversionCallbackId;
    if (type == "onDeepLinkListener") target = state.deepLinkCallbackId;
    if (target) sendPluginResult(result, *target);
}

void AppsFlyerPlugin::reportOnFailure(const std::string& json, const std::string& type) {
    VLMPluginResult result = VLMPluginResult::resultWithStatusMessageAsString(ERROR, json);
    // Closes the callback. Only the conversion id is also forgotten, so a later conversion success
    // finds no target, while the open-attribution id stays stored.
    result.setKeepCallbackAsBool(false);
    Listeners& state = listeners();
    if (type == "onAttributionFailure" && state.openAttributionCallbackId) {
        sendPluginResult(result, *state.openAttributionCallbackId);
    } else if (type == "onInstallConversionFailure" && state.conversionListener &&
               state.conversionCallbackId) {
        sendPluginResult(result, *state.conversionCallbackId);
        state.conversionCallbackId.reset();
    }
}

void AppsFlyerPlugin::onConversionDataSuccess(const Dict& data) {
    // Each delegate method wraps the kit's result in a status/type/data message for
    // handleCallback.
    handleCallback(dict({{"status", "success"}, {"type", "onInstallConversionDataLoaded"}, {"data", data}}));
}

void AppsFlyerPlugin::onConversionDataFail(const std::string& error) {
    handleCallback(dict({{"status", "failure"}, {"type", "onInstallConversionFailure"}, {"data", error}}));
}

void AppsFlyerPlugin::onAppOpenAttribution(const Dict& data) {
    handleCallback(dict({{"status", "success"}, {"type", "onAppOpenAttribution"}, {"data", data}}));
}

void AppsFlyerPlugin::onAppOpenAttributionFailure(const std::string& error) {
    handleCallback(dict({{"status", "failure"}, {"type", "onAttributionFailure"}, {"data", error}}));
}

void AppsFlyerPlugin::didResolveDeepLink(int status, const Dict& clickEvent, const std::string& error) {
    // Without the onDeepLinkListener option at initSdk, resolutions are dropped, even if
    // registerDeepLink stored a callback.
    if (!listeners().deepLinkListener) return;
    static const char* names[] = {"NOT_FOUND", "FOUND", "Error"};
    Dict message{{"type", Value("onDeepLinkListener")},
                 {"deepLinkStatus", Value(names[std::clamp(status, 0, 2)])},
                 {"status", Value(status == 1 ? "success" : "failure")}};
    if (status == 1)
        message["data"] = clickEvent;
    else
        message["data"] = status == 0 ? std::string("deep link not found") : error;
    handleCallback(message);
}

// ---- events and links ------------------------------------------------------------------------------------

void AppsFlyerPlugin::logEvent(const VLMInvokedUrlCommand& command) {
    std::string name = nonEmptyText(command, 0);
    auto values = dictionary(command, 1);
    // The message blames the name only when the name alone is bad; with bad values, or both bad,
    // it names the values.
    if (name.empty() || !values)
        return sendPluginResult(
            errorWith(name.empty() && values ? "Event name is illegal" : "Event Values are illegal"),
            command);
    // The plugin and the command are captured so the answer can come whenever the kit reports. A
    // problem text becomes an error; otherwise OK carries the event name.
    auto self = shared_from_this();
    AttributionKit::shared().logEvent(
        name, *values, [self, command, name](std::optional<std::string> problem) {
            self->sendPluginResult(problem ? errorWith(*problem) : okWith(name), command);
        });
}

void AppsFlyerPlugin::validateAndLogInAppPurchase(const VLMInvokedUrlCommand& command) {
    auto purchase = dictionary(command, 0);
    if (!purchase) return sendPluginResult(errorWith("No purchase parameters found"), command);
    Dict ordered;
    // Only these five keys are passed on, and any other key in the purchase dictionary is dropped.
    for (const char* key :
         {"productIdentifier", "price", "currency", "transactionId", "additionalParameters"})
        if (auto it = purchase->find(key); it != purchase->end()) ordered[key] = it->second;
    auto self = shared_from_this();
    AttributionKit::shared().validateAndLogInAppPurchase(
        ordered, [self, command](std::optional<std::string> problem) {
            self->sendPluginResult(
                problem ? errorWith(*problem) : okWith("In-App Purchase Validation success"), command);
        });
}

void AppsFlyerPlugin::generateInviteLink(const VLMInvokedUrlCommand& command) {
    auto options = dictionary(command, 0);
    if (!options) return sendPluginResult(errorWith("Invite link options must be a dictionary"), command);
    // When the kit returns no link, the page receives no answer and lastInviteLink keeps its old
    // value.
    if (auto link = AttributionKit::shared().generateInviteLink(*options)) {
        listeners().lastInviteLink = *link;
        sendPluginResult(okWith(*link), command);
    }
}

void AppsFlyerPlugin::logCrossPromotionImpression(const VLMInvokedUrlCommand& command) {
    std::string appId = nonEmptyText(command, 0);
    auto parameters = dictionary(command, 2);
    // The campaign at index 1 may be absent and reads as "". The app id and a parameters
    // dictionary are required, and no answer is sent either way.
    if (!appId.empty() && parameters)
        AttributionKit::shared().logCrossPromotionImpression(appId, nonEmptyText(command, 1), *parameters);
}

void AppsFlyerPlugin::logCrossPromotionAndOpenStore(const VLMInvokedUrlCommand& command) {
    std::string appId = nonEmptyText(command, 0);
    if (appId.empty()) return;
    Dict options;
    if (std::string campaign = nonEmptyText(command, 1); !campaign.empty()) options["campaign"] = campaign;
    if (auto parameters = dictionary(command, 2)) options["userParams"] = *parameters;
    // User parameters, if given, are copied out and af_promoted_app_id is added, so userParams
    // always holds the promoted app id, even when the page passed none.
    Dict userParams = options.count("userParams") ? options["userParams"].asDict() : Dict{};
    userParams["af_promoted_app_id"] = appId;
    options["userParams"] = userParams;
    // The generated link is opened only when a URL opener is current, and nothing is answered to
    // the page.
    if (auto link = AttributionKit::shared().generateInviteLink(options))
        if (UrlOpener* opener = UrlOpener::current()) opener->openURL(*link);
}

void AppsFlyerPlugin::getAppsFlyerUID(const VLMInvokedUrlCommand& command) {
    sendPluginResult(okWith(AttributionKit::shared().appsFlyerUID()), command);
}

void AppsFlyerPlugin::getSdkVersion(const VLMInvokedUrlCommand& command) {
    sendPluginResult(okWith(std::string(AttributionKit::kVersion)), command);
}

// Spaces are skipped, and any other non-hex character rejects the whole token. Each pair of hex
// digits becomes one byte: "0a ff" gives the bytes 0x0A and 0xFF. With an odd count, the last
// digit is left out.
std::optional<std::string> AppsFlyerPlugin::tokenBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!g_ascii_isxdigit(c)) return std::nullopt;
        digits += c;
    }
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes +=
            static_cast<char>(g_ascii_xdigit_value(digits[i]) * 16 + g_ascii_xdigit_value(digits[i + 1]));
    return bytes;
}

void AppsFlyerPlugin::registerUninstall(const VLMInvokedUrlCommand& command) {
    auto token = text(command, 0);
    auto bytes = token ? tokenBytes(*token) : std::nullopt;
    // A token that is missing, not text, not hex, or shorter than two digits is only logged, and
    // no answer is sent.
    if (!bytes || bytes->empty()) return logLine("Invalid device token");
    AttributionKit::shared().registerUninstall(*bytes);
}

// ---- settings --------------------------------------------------------------------------------------------

void AppsFlyerPlugin::registerSettings() {
    // The kit is fetched each time an action runs, not when it is registered.
    auto kit = [] { return &AttributionKit::shared(); };
    // Registers an action that reads one argument with `read` and writes it under `key` only when
    // `read` yields a value; these actions never answer the page.
    auto setting = [this, kit](const char* action, const char* key, auto read) {
        registerAction(action, [kit, key, read](const VLMInvokedUrlCommand& command) {
            if (auto value = read(command)) kit()->setSetting(key, Value(*value));
        });
    };
    auto textAt0 = [](const VLMInvokedUrlCommand& c) { return text(c, 0); };
    auto arrayAt0 = [](const VLMInvokedUrlCommand& c) { return nonEmptyArray(c, 0); };
    auto dictAt0 = [](const VLMInvokedUrlCommand& c) { return dictionary(c, 0); };
    setting("setCurrentDeviceLanguage", "device_language", textAt0);
    setting("setCurrencyCode", "currency_code", textAt0);
    setting("setAdditionalData", "additional_data", dictAt0);
    // This action and setSharingFilter below write the same sharing_filter key; only
    // setSharingFilter answers.
    setting("setSharingFilterForPartners", "sharing_filter", arrayAt0);
    registerAction("setResolveDeepLinkURLs", [kit](const VLMInvokedUrlCommand& c) {
        auto domains = nonEmptyArray(c, 0);
        if (!domains) return;
        logf("[DEBUG] AppsFlyer: {}", json::toJson(Value(*domains)));
        kit()->setSetting("resolve_deep_link_urls", Value(*domains));
    });

    registerAction("sendPushNotificationData", [kit](const VLMInvokedUrlCommand& c) {
        if (auto payload = dictionary(c, 0)) kit()->sendPushNotificationData(*payload);
    });
    registerAction("setConsentData", [kit](const VLMInvokedUrlCommand& c) {
        // A missing or non-dictionary argument acts like an empty one, and that stores
        // gdpr_applies false.
        Dict consent = dictionary(c, 0).value_or(Dict{});
        // Numbers and booleans count as flags, while any other kind or a missing key counts as
        // false.
        auto number = [&](const char* key) {
            auto it = consent.find(key);
            return it != consent.end() && it->second.isNumber() ? it->second.boolOr(false)
                   : it != consent.end() && it->second.isBool() ? it->second.asBool()
                                                                : false;
        };
        if (number("isUserSubjectToGDPR"))
            kit()->setSetting(
                "consent", Value(dict({{"gdpr_applies", true},
                                       {"data_usage", number("hasConsentForDataUsage")},
                                       {"ads_personalization", number("hasConsentForAdsPersonalization")}})));
        else
            kit()->setSetting("consent", Value(dict({{"gdpr_applies", false}})));
    });
    registerAction("enableTCFDataCollection", [kit](const VLMInvokedUrlCommand& c) {
        // A missing or non-flag argument turns TCF collection off rather than leaving it as it
        // was.
        kit()->setEnableTCFDataCollection(flag(c, 0).value_or(false));
    });
    registerAction("setAppUserId", [kit](const VLMInvokedUrlCommand& c) {
        if (auto id = text(c, 0)) kit()->setCustomerUserId(*id);
    });
    registerAction("anonymizeUser", [kit](const VLMInvokedUrlCommand& c) {
        if (auto on = flag(c, 0)) kit()->setAnonymizeUser(*on);
    });
    registerAction("Stop", [kit](const VLMInvokedUrlCommand& c) {
        if (auto on = flag(c, 0)) kit()->setStopped(*on);
    });
    registerAction("setAppInviteOneLinkID", [kit](const VLMInvokedUrlCommand& c) {
        if (auto id = text(c, 0)) kit()->setAppInviteOneLinkID(*id);
    });
    registerAction("setSharingFilter", [this, kit](const VLMInvokedUrlCommand& c) {
        auto partners = nonEmptyArray(c, 0);
        if (!partners) return;
        kit()->setSetting("sharing_filter", Value(*partners));
        sendPluginResult(okWith(), c);
    });
    registerAction("setSharingFilterForAllPartners", [this, kit](const VLMInvokedUrlCommand& c) {
        // Replaces any partner list with the single entry "all".
        kit()->setSetting("sharing_filter", Value(Array{Value("all")}));
        sendPluginResult(okWith(), c);
    });
    registerAction("disableCollectASA", [this, kit](const VLMInvokedUrlCommand& c) {
        // Answers OK even when the argument is not a flag and nothing was written.
        if (auto on = flag(c, 0)) kit()->setSetting("disable_collect_asa", Value(*on));
        sendPluginResult(okWith(), c);
    });
    registerAction("setDisableAdvertisingIdentifier", [this, kit](const VLMInvokedUrlCommand& c) {
        if (auto on = flag(c, 0)) kit()->setDisableAdvertisingIdentifier(*on);
        sendPluginResult(okWith(), c);
    });
    registerAction("setOneLinkCustomDomains", [this, kit](const VLMInvokedUrlCommand& c) {
        auto domains = nonEmptyArray(c, 0);
        // The only setting action that answers with an error; it fires for a missing argument, a
        // non-array or an empty array.
        if (!domains) return sendPluginResult(errorWith("no domains in the domains array"), c);
        logf("[DEBUG] AppsFlyer: {}", json::toJson(Value(*domains)));
        kit()->setSetting("one_link_custom_domains", Value(*domains));
        sendPluginResult(okWith("success"), c);
    });
    registerAction("enableFacebookDeferredApplinks", [kit](const VLMInvokedUrlCommand& c) {
        auto on = flag(c, 0);
        if (!on) return;
        kit()->setSetting("facebook_deferred_applinks", Value(*on));
        logLine(*on ? "Enabled FacebookDeferredApplinks" : "Disabled FacebookDeferredApplinks");
    });
    registerAction("setPhoneNumber", [this, kit](const VLMInvokedUrlCommand& c) {
        auto phone = text(c, 0);
        if (!phone) return;
        logf("phone number: {}", *phone);
        kit()->setPhoneNumber(*phone);
        sendPluginResult(okWith("success"), c);
    });
    registerAction("setUserEmails", [this, kit](const VLMInvokedUrlCommand& c) {
        auto emails = nonEmptyArray(c, 0);
        if (!emails) return;
        logf("emails: {}", json::toJson(Value(*emails)));
        kit()->setUserEmails(*emails);
        sendPluginResult(okWith("success"), c);
    });
    registerAction("setUseReceiptValidationSandbox", [this, kit](const VLMInvokedUrlCommand& c) {
        // A missing argument sets false and answers "Sandbox set to false".
        bool sandbox = flag(c, 0).value_or(false);
        kit()->setSetting("receipt_validation_sandbox", Value(sandbox));
        sendPluginResult(okWith(sandbox ? "Sandbox set to true" : "Sandbox set to false"), c);
    });
    registerAction("setHost", [kit](const VLMInvokedUrlCommand& c) {
        std::string prefix = text(c, 0).value_or("");
        auto host = text(c, 1);
        logf("[DEBUG] AppsFlyer: {}.{}", prefix, host.value_or(""));
        // The prefix may be empty; an empty or missing host is logged and the call is skipped.
        if (host && !host->empty()) kit()->setHost(prefix, *host);
    });
    registerAction("addPushNotificationDeepLinkPath", [kit](const VLMInvokedUrlCommand& c) {
        auto path = nonEmptyArray(c, 0);
        if (!path) return;
        logf("[DEBUG] AppsFlyer: {}", json::toJson(Value(*path)));
        std::vector<std::string> keys;
        // Non-text entries are dropped, so ["data", 3, "link"] becomes the key path data, link.
        for (const Value& key : *path)
            if (key.isString()) keys.push_back(key.asString());
        kit()->setPushNotificationDeepLinkPath(std::move(keys));
    });
    registerAction("disableSKAD", [kit](const VLMInvokedUrlCommand& c) {
        auto off = flag(c, 0);
        if (!off) return;
        kit()->setSetting("disable_skad", Value(*off));
        logLine(*off ? "[DEBUG] AppsFlyer: SKADNetwork is disabled"
                     : "[DEBUG] AppsFlyer: SKADNetwork is enabled");
    });
    registerAction("setPartnerData", [kit](const VLMInvokedUrlCommand& c) {
        auto partner = text(c, 0);
        OptionalValue data = argument(c, 1);
        if (!partner || partner->empty() || !data) return;
        // The partner name becomes part of the key, so partner "abc" writes "partner_data_abc".
        // Data of any kind, null included, is stored as it is.
        kit()->setSetting("partner_data_" + *partner, *data);
    });
}

} // namespace tessarin
