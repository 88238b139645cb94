/*
 * Base class for plugins. The constructor subscribes the virtual hooks to notifications and
 * remembers the engine weakly. The host wires in its view controller and delegate, and dispose
 * unwires them. Answers go through the command delegate.
 */
#include "bridge/VLMPlugin.h"

#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMNotifications.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/AppNotifications.h"

namespace tessarin {

VLMPlugin::VLMPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine) {
    // The handlers capture a raw `this`. The tokens in observations_ live exactly as long as the
    // plugin.
    observe(AppNotification::WillTerminate, nullptr, [this](const Notification&) { onAppTerminate(); });
    observe(AppNotification::DidReceiveMemoryWarning, nullptr,
            [this](const Notification&) { onMemoryWarning(); });
    observe(VLMPluginHandleOpenURLNotification, nullptr, [this](const Notification& n) { handleOpenURL(n); });
    observe(VLMPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
            [this](const Notification& n) { handleOpenURLWithApplicationSourceAndAnnotation(n); });
    // The filter is the engine's web view as it is now: a plugin follows the web view it was made for.
    observe(VLMPluginResetNotification, engine ? engine->engineWebView() : nullptr,
            [this](const Notification&) { onReset(); });
    // Held weakly, so a plugin never keeps its engine alive.
    webViewEngine_ = engine;
}

VLMPlugin::~VLMPlugin() = default;

void* VLMPlugin::webView() const {
    auto engine = webViewEngine();
    return engine ? engine->engineWebView() : nullptr;
}

// The engine reference stays. After this call, answers are silently dropped.
void VLMPlugin::dispose() {
    viewController_.reset();
    commandDelegate_.reset();
}

void VLMPlugin::observe(std::string name, const void* senderFilter, NotificationHandler handler) {
    observations_.push_back(
        NotificationCenter::defaultCenter().addObserver(std::move(name), senderFilter, std::move(handler)));
}

void VLMPlugin::sendPluginResult(const VLMPluginResult& result, const VLMInvokedUrlCommand& command) const {
    sendPluginResult(result, command.callbackIdOrEmpty());
}

void VLMPlugin::sendPluginResult(const VLMPluginResult& result, const std::string& callbackId) const {
    if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

} // namespace tessarin
