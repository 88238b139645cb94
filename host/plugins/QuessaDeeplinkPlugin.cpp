/*
 * Turns links that pass checkUrl into events for the page's listeners, and answers canOpenApp and
 * getHardwareInfo. onDeepLink records callback ids in handlers_ and handleLink stores its event in
 * lastEvent_. sendToAllHandlers is called by both and sends the event to every id only once both
 * exist.
 */
#include "host/plugins/QuessaDeeplinkPlugin.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/UrlOpener.h"
#include "platform/VendorIdentifier.h"

namespace tessarin {

QuessaDeeplinkPlugin::QuessaDeeplinkPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("onDeepLink", &QuessaDeeplinkPlugin::onDeepLink);
    registerAction("canOpenApp", &QuessaDeeplinkPlugin::canOpenApp);
    registerAction("getHardwareInfo", &QuessaDeeplinkPlugin::getHardwareInfo);
}

void QuessaDeeplinkPlugin::pluginInitialize() {
    // Clears the registered listeners but keeps any waiting event for the next listener that
    // registers.
    handlers_.clear();
}

void QuessaDeeplinkPlugin::onAppTerminate() {
    handlers_.clear();
    VLMPlugin::onAppTerminate();
}

void QuessaDeeplinkPlugin::onDeepLink(const VLMInvokedUrlCommand& command) {
    // A duplicate callback id is stored twice, so it gets each event twice.
    handlers_.push_back(command.callbackIdOrEmpty());
    sendToAllHandlers();
}

void QuessaDeeplinkPlugin::canOpenApp(const VLMInvokedUrlCommand& command) {
    OptionalValue arg = command.argumentAtIndex(0);
    bool canOpen = false;
    // Only text that parses as a URL reaches the opener. With no opener, or when the opener
    // refuses, the answer is ERROR carrying false.
    if (arg && arg->isString() && Url::parse(arg->asString())) {
        UrlOpener* opener = UrlOpener::current();
        canOpen = opener && opener->canOpenURL(arg->asString());
    }
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsBool(canOpen ? OK : ERROR, canOpen), command);
}

void QuessaDeeplinkPlugin::getHardwareInfo(const VLMInvokedUrlCommand& command) {
    Dict info;
    auto host = viewController();
    std::string bundleId = host ? host->bundle().infoString("CFBundleIdentifier") : std::string();
    if (auto uuid = vendorIdentifier(bundleId); uuid && !uuid->empty()) info["uuid"] = *uuid;
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(info)), command);
}

std::optional<std::string> QuessaDeeplinkPlugin::preference(std::string_view key) const {
    auto delegate = commandDelegate();
    if (!delegate) return std::nullopt;
    const Dict& values = delegate->settings().values();
    auto it = values.find(std::string(key));
    // A setting that is missing, not text, or empty counts as unset.
    if (it == values.end() || !it->second.isString() || it->second.asString().empty()) return std::nullopt;
    return it->second.asString();
}

bool QuessaDeeplinkPlugin::checkUrl(std::string_view url) const {
    auto parsed = Url::parse(url);
    auto urlScheme = preference("url_scheme");
    // Without url_scheme no link matches, not even one with the deeplink scheme and host.
    if (!parsed || !urlScheme) return false;
    logf("url scheme:{}", parsed->scheme);
    logf("url host:{}", parsed->host);
    // Url lower-cases the scheme; the comparison is with the scheme as written in the link.
    std::string scheme(url.substr(0, url.find(':')));
    if (scheme == *urlScheme) return true;
    auto deeplinkScheme = preference("deeplink_scheme");
    auto deeplinkHost = preference("deeplink_host");
    return deeplinkScheme && deeplinkHost && scheme == *deeplinkScheme && parsed->host == *deeplinkHost;
}

bool QuessaDeeplinkPlugin::handleLink(std::string_view url) {
    logf("QuessaDeepLinkPlugin: Handle link (internal) {}", url);
    if (!checkUrl(url)) return false;
    auto parsed = Url::parse(url);
    Dict event;
    event["url"] = std::string(url);
    // A path that fails to decode is sent as written. An absent query or fragment becomes an empty
    // string.
    event["path"] = parsed->decodedPath().value_or(parsed->path);
    event["queryString"] = parsed->query.value_or("");
    event["scheme"] = std::string(url.substr(0, url.find(':')));
    event["host"] = parsed->host;
    event["fragment"] = parsed->fragment.value_or("");
    VLMPluginResult result = VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(event));
    result.setKeepCallbackAsBool(true);
    // A newer link replaces one that is still waiting, so only the latest reaches the first
    // listener.
    lastEvent_ = std::move(result);
    sendToAllHandlers();
    return true;
}

void QuessaDeeplinkPlugin::sendToAllHandlers() {
    if (handlers_.empty() || !lastEvent_) return;
    for (const auto& callbackId : handlers_)
        sendPluginResult(*lastEvent_, callbackId);
    // Clearing after the send delivers each event once, and listeners that register later never
    // see it.
    lastEvent_.reset();
}

} // namespace tessarin
