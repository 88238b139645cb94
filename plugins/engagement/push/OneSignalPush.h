#pragma once
// OneSignalPush: the page's side of the push kit (PushKit.h). It starts the kit with the page's app id,
// relays the kit's events (permission, subscription and user changes, notifications about to show while
// the window is active, clicks, in-app message events, live-activity outcomes) to the page's listeners
// as keep-callback answers, and forwards the page's requests to the kit.
//
// Listener ids and the command delegate are process-wide: answers before `init` have nowhere to go and
// are lost (the kit calls still happen). A click waits as the pending click until `init` has run and a
// click listener is known; adding the click listener delivers it. Arguments of the wrong kind are
// logged and the call skipped. Main thread.

#include "bridge/VLMPlugin.h"
#include "plugins/engagement/push/PushKit.h"

#include <map>
#include <memory>
#include <string>

namespace tessarin {

class OneSignalPush : public VLMPlugin {
public:
    static constexpr const char* kClassName = "OneSignalPush";

    explicit OneSignalPush(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // The kit's callbacks (public for the kit's listeners and for tests).
    void onWillDisplay(const std::shared_ptr<push::WillDisplayEvent>& event);
    void onClick(const Dict& event);
    void onPermissionChanged(bool granted);
    void onSubscriptionChanged(const push::SubscriptionState& previous,
                               const push::SubscriptionState& current);
    void onUserChanged(const std::optional<std::string>& onesignalId,
                       const std::optional<std::string>& externalId);
    void onInAppClick(const Dict& message, const push::InAppButton& button);
    void onInAppLifecycle(const std::string& phase, const Dict& message);

    // Forgets the process-wide state (tests).
    static void resetProcessState();

private:
    void init(const VLMInvokedUrlCommand& command);
    void deliverPendingClick();
    void sendTo(const std::string& callbackId, const VLMPluginResult& result) const;
    void answer(const VLMInvokedUrlCommand& command, const VLMPluginResult& result) const;
    void willDisplayControl(const VLMInvokedUrlCommand& command, int what);

    // Per instance, created by init and never emptied.
    std::shared_ptr<std::map<std::string, std::shared_ptr<push::WillDisplayEvent>>>
        notificationWillDisplayCache;
    std::shared_ptr<std::map<std::string, std::shared_ptr<push::WillDisplayEvent>>> preventDefaultCache;
};

} // namespace tessarin
