#pragma once
// SignInWithApple: the page asks for an Apple ID credential with `signin` ({"requestedScopes": [0 name,
// 1 e-mail]}) and gets one dictionary back (user, state, fullName, email, identityToken,
// authorizationCode), or an error dictionary. The work is the Apple ID kit's (platform/AppleIdProvider.h),
// configured from the AppleServiceId, AppleRedirectURI, AppleAuthorizeURL, AppleKeysURL and AppleIssuer
// preferences.
//
// Each request answers its own command: a second `signin` while the first is on screen cancels the
// first, whose command gets the cancellation error. Main thread.

#include "bridge/VLMPlugin.h"
#include "platform/AppleIdProvider.h"

#include <string>

namespace tessarin {

class SignInWithApple : public VLMPlugin {
public:
    explicit SignInWithApple(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;
    void signin(const VLMInvokedUrlCommand& command);

    // The answers' shapes, for the kit's outcomes.
    static Dict successDictionary(const AppleIdCredential& credential);
    static Dict errorDictionary(const AppleIdError& error);

private:
    AppleIdConfiguration configuration() const;
    std::string _callbackId; // the latest request's; answers go to each request's own command
};

} // namespace tessarin
