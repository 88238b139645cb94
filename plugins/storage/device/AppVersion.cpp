/*
 * Answers the page's four queries for the application's name, identifier and versions. Each query
 * reads one text entry of the host's bundle Info.plist through infoString and sends it back
 * through answer. With no host view controller, or with the key missing or not text, the answer
 * carries no text instead of failing. Only getVersionNumber falls back to a second key.
 */
#include "plugins/storage/device/AppVersion.h"

#include "bridge/VLMBridgeHost.h"
#include "platform/Bundle.h"
#include "platform/Log.h"

namespace tessarin {

AppVersion::AppVersion(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("getAppName", &AppVersion::getAppName);
    registerAction("getPackageName", &AppVersion::getPackageName);
    registerAction("getVersionNumber", &AppVersion::getVersionNumber);
    registerAction("getVersionCode", &AppVersion::getVersionCode);
}

// The host is looked up on each call; without one, every query answers nothing.
std::optional<std::string> AppVersion::infoString(std::string_view key) const {
    auto host = viewController();
    if (!host) return std::nullopt;
    const Dict& info = host->bundle().infoDictionary();
    auto it = info.find(key);
    if (it == info.end() || !it->second.isString()) return std::nullopt;
    return it->second.asString();
}

void AppVersion::answer(const VLMInvokedUrlCommand& command, std::optional<std::string> text) {
    // An absent text is passed on as it is, with status OK, so a missing entry is not reported as
    // an error.
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, std::move(text)), command);
}

void AppVersion::getAppName(const VLMInvokedUrlCommand& command) {
    answer(command, infoString("CFBundleDisplayName"));
}

void AppVersion::getPackageName(const VLMInvokedUrlCommand& command) {
    answer(command, infoString("CFBundleIdentifier"));
}

void AppVersion::getVersionNumber(const VLMInvokedUrlCommand& command) {
    auto version = infoString("CFBundleShortVersionString");
    // Only the short version falls back to CFBundleVersion, so without a short version
    // getVersionNumber and getVersionCode answer the same build string.
    if (!version) {
        logf("CFBundleShortVersionString was nil, attempting CFBundleVersion");
        version = infoString("CFBundleVersion");
        if (!version) logf("CFBundleVersion was also nil, giving up");
    }
    answer(command, std::move(version));
}

void AppVersion::getVersionCode(const VLMInvokedUrlCommand& command) {
    answer(command, infoString("CFBundleVersion"));
}

} // namespace tessarin
