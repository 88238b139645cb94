#pragma once
// GooglePlus: Google sign-in for the page. `login` and `trySilentLogin` configure the shared Google kit
// (platform/GoogleSignIn.h) from the options and the application's REVERSED_CLIENT_ID URL type, then
// start an interactive or a silent sign-in; `logout` and `disconnect` answer at once. The kit's endpoints
// come from the GoogleAuthorizeURL, GoogleTokenURL, GoogleUserinfoURL, GoogleKeysURL, GoogleRevokeURL,
// GoogleIssuer, GoogleClientSecret and GoogleSignInTimeout preferences.
//
// Each flow answers its own command: a new flow cancels the one in progress, whose command gets the
// cancellation text. Main thread.

#include "bridge/VLMPlugin.h"
#include "platform/GoogleSignIn.h"

#include <map>
#include <optional>
#include <string>

namespace tessarin {

class GooglePlus : public VLMPlugin, public GoogleSignInDelegate {
public:
    explicit GooglePlus(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;
    void handleOpenURL(const Notification& notification) override;
    void handleOpenURLWithApplicationSourceAndAnnotation(const Notification& notification) override;

    void isAvailable(const VLMInvokedUrlCommand& command);
    void login(const VLMInvokedUrlCommand& command);
    void trySilentLogin(const VLMInvokedUrlCommand& command);
    void logout(const VLMInvokedUrlCommand& command);
    void disconnect(const VLMInvokedUrlCommand& command);
    void share_unused(const VLMInvokedUrlCommand& command);

    // GoogleSignInDelegate
    void didSignIn(GoogleFlowId flow, const std::optional<GoogleUser>& user,
                   const std::optional<std::string>& error) override;
    void presentSignInView(std::function<void()> cancel) override;
    void dismissSignInView() override;

    bool isSigningIn() const { return isSigningIn_; }
    // The first scheme of the first REVERSED_CLIENT_ID URL type that has schemes.
    std::optional<std::string> reversedClientId() const;
    static Dict successDictionary(const GoogleUser& user);

private:
    // The configure step; false when it answered the command with an error.
    bool configure(const VLMInvokedUrlCommand& command);
    void redirect(const std::string& url);

    std::string callbackId; // the latest flow's; each flow's answer goes to its own command
    std::map<GoogleFlowId, std::string> flows_;
    bool isSigningIn_ = false;
};

} // namespace tessarin
