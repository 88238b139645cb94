#pragma once
// The page's side of the attribution kit: starts and configures it, reports events and purchases, relays
// conversion data, app-open attribution and deep-link results to the page as JSON text, and forwards the
// privacy, identity and sharing settings. Main thread.

#include "bridge/VLMPlugin.h"
#include "plugins/engagement/attribution/AttributionKit.h"

#include <optional>
#include <string>

namespace tessarin {

class AppsFlyerPlugin : public VLMPlugin, public AttributionKitDelegate {
public:
    static constexpr const char* kPluginVersion = "6.14.3";
    static constexpr int kPluginKind = 7;

    explicit AppsFlyerPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;

    void initSdk(const VLMInvokedUrlCommand& command);
    void startSdk(const VLMInvokedUrlCommand& command);
    void registerOnAppOpenAttribution(const VLMInvokedUrlCommand& command);
    void registerDeepLink(const VLMInvokedUrlCommand& command);
    void handleOpenUrl(const VLMInvokedUrlCommand& command);
    void logEvent(const VLMInvokedUrlCommand& command);
    void validateAndLogInAppPurchase(const VLMInvokedUrlCommand& command);
    void generateInviteLink(const VLMInvokedUrlCommand& command);
    void logCrossPromotionImpression(const VLMInvokedUrlCommand& command);
    void logCrossPromotionAndOpenStore(const VLMInvokedUrlCommand& command);
    void getAppsFlyerUID(const VLMInvokedUrlCommand& command);
    void getSdkVersion(const VLMInvokedUrlCommand& command);
    void registerUninstall(const VLMInvokedUrlCommand& command);

    // Relays a kit callback's dictionary to the page as JSON text.
    void handleCallback(const Dict& message);

    // AttributionKitDelegate
    void onConversionDataSuccess(const Dict& data) override;
    void onConversionDataFail(const std::string& error) override;
    void onAppOpenAttribution(const Dict& data) override;
    void onAppOpenAttributionFailure(const std::string& error) override;
    void didResolveDeepLink(int status, const Dict& clickEvent, const std::string& error) override;

    // The token's hexadecimal digit pairs as bytes (spaces ignored, a trailing odd digit dropped);
    // nothing when the text holds anything else.
    static std::optional<std::string> tokenBytes(const std::string& text);
    // Percent-escapes only what cannot stand in a URL (escapes already there stay as they are).
    static std::string escapeForUrl(const std::string& text);

    static void resetForTesting();

private:
    void registerSettings();
    void sendLaunch();
    void reportOnSuccess(const std::string& json, const std::string& type);
    void reportOnFailure(const std::string& json, const std::string& type);

    bool shouldStartSdk_ = true;
    ObserverToken activation_;
};

} // namespace tessarin
