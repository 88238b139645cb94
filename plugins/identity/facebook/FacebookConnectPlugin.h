#pragma once
// FacebookConnectPlugin: Facebook login (classic and limited), status and token, permission checks, the
// current profile, Graph requests, the share, message and app-request dialogs, app events and deferred
// app links, all through the Facebook kit (platform/FacebookKit.h). The kit's values come from
// Info.plist (FacebookAppID, FacebookDisplayName, FacebookClientToken) and its endpoints from the
// FacebookDialogBaseURL, FacebookGraphBaseURL, FacebookTokenURL, FacebookKeysURL, FacebookIssuer and
// FacebookRedirectURI preferences.
//
// Hybrid app events (Info.plist FacebookHybridAppEvents "true", enabled at the first activation): a
// script at document start in the main frame wraps the page's pixel function `window.fbq` (whether the
// page defines it before or after, and the pixel script's later one) in a proxy, so every call still
// reaches the page's own function, and posts its track, trackCustom, trackSingle and trackSingleCustom
// calls to the script message channel "fbHybridAppEvents" as {token, kind, event, params (JSON text),
// pixelId}. The token is random per process and lives only in the script's closure, so other frames
// (which can post to the channel but never ran the script) are refused. A message that passes
// hybridAppEvent becomes a kit app event with the page's parameters plus "_is_hybrid": "1" and, when the
// page initialised a pixel or named one, "_pixel_id". Refused messages are logged and dropped. The
// script sets window.tessarinHybridAppEvents once the relay is in place.
//
// Each login and dialog answers its own command: a new one cancels the one on screen, whose command gets
// the cancellation answer. Graph paths must be relative to the Graph base; the token never goes
// elsewhere. Main thread; logEvent, logPurchase and setUserData check their arguments and answer there, and
// hand the kit its work in the background (so that many events never flood the main loop with answers).

#include "bridge/VLMPlugin.h"
#include "platform/FacebookKit.h"

#include <optional>
#include <string>

namespace tessarin {

class FacebookConnectPlugin : public VLMPlugin {
public:
    explicit FacebookConnectPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;
    void handleOpenURLWithApplicationSourceAndAnnotation(const Notification& notification) override;

    void getApplicationId(const VLMInvokedUrlCommand& command);
    void setApplicationId(const VLMInvokedUrlCommand& command);
    void getApplicationName(const VLMInvokedUrlCommand& command);
    void setApplicationName(const VLMInvokedUrlCommand& command);
    void getLoginStatus(const VLMInvokedUrlCommand& command);
    void getAccessToken(const VLMInvokedUrlCommand& command);
    void setAutoLogAppEventsEnabled(const VLMInvokedUrlCommand& command);
    void setAdvertiserIDCollectionEnabled(const VLMInvokedUrlCommand& command);
    void setAdvertiserTrackingEnabled(const VLMInvokedUrlCommand& command);
    void setDataProcessingOptions(const VLMInvokedUrlCommand& command);
    void setUserData(const VLMInvokedUrlCommand& command);
    void clearUserData(const VLMInvokedUrlCommand& command);
    void logEvent(const VLMInvokedUrlCommand& command);
    void logPurchase(const VLMInvokedUrlCommand& command);
    void login(const VLMInvokedUrlCommand& command);
    void loginWithLimitedTracking(const VLMInvokedUrlCommand& command);
    void checkHasCorrectPermissions(const VLMInvokedUrlCommand& command);
    void isDataAccessExpired(const VLMInvokedUrlCommand& command);
    void reauthorizeDataAccess(const VLMInvokedUrlCommand& command);
    void logout(const VLMInvokedUrlCommand& command);
    void showDialog(const VLMInvokedUrlCommand& command);
    void getCurrentProfile(const VLMInvokedUrlCommand& command);
    void graphApi(const VLMInvokedUrlCommand& command);
    void getDeferredApplink(const VLMInvokedUrlCommand& command);
    void activateApp(const VLMInvokedUrlCommand& command);

    Dict loginResponseObject() const;
    Dict limitedLoginResponseObject() const;
    Dict profileObject() const;
    unsigned loginTracking() const { return loginTracking_; }
    // Whether `path` names a Graph object relative to the Graph base (no scheme, host or escape).
    static bool isRelativeGraphPath(const std::string& path);

    static constexpr const char* kHybridAppEventsHandler = "fbHybridAppEvents";
    // One pixel event of the page, as the kit logs it.
    struct HybridAppEvent {
        std::string name;
        Dict parameters; // the page's, with "_is_hybrid" and, when known, "_pixel_id"
    };
    // Checks one message of the hybrid app-events channel against `token` and the app-event limits;
    // nothing (and `error` says why) when it is refused.
    static std::optional<HybridAppEvent> hybridAppEvent(const Value& body, std::string_view token,
                                                        std::string& error);
    // The page script that relays pixel calls to the channel with `token`.
    static std::string hybridAppEventsScript(std::string_view token);

private:
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void enableHybridAppEvents();
    void relayHybridAppEvent(const Value& body);
    void configureKit();
    bool refuseInLimitedMode(const VLMInvokedUrlCommand& command);
    void loginWithPermissions(std::vector<std::string> permissions, FacebookKit::LoginCompletion handler);
    FacebookKit::LoginCompletion loginHandler(const VLMInvokedUrlCommand& command, bool limited);
    void returnGenericSuccess(const VLMInvokedUrlCommand& command) const;
    void returnInvalidArgsError(const VLMInvokedUrlCommand& command) const;
    void returnLimitedLoginMethodError(const VLMInvokedUrlCommand& command) const;
    void inBackground(std::function<void()> work);
    void runGraphRequest(const VLMInvokedUrlCommand& command, std::string path,
                         std::optional<std::string> method);

    bool hasLoginManager_ = false;
    unsigned loginTracking_ = 0; // 0 classic, 1 limited
    std::optional<std::string> dialogCallbackId;
    std::optional<std::string> gameRequestDialogCallbackId;
    bool applicationWasActivated = false;
    std::string hybridToken_;
};

} // namespace tessarin
