#pragma once
// Base of every plugin. A plugin declares its actions in its constructor (registerAction), receives the
// host's events through the virtual hooks, and answers through its command delegate.

#include "bridge/VLMInvokedUrlCommand.h"
#include "bridge/VLMPluginResult.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class VLMBridgeHost;
class VLMCommandDelegate;
class VLMWebViewEngineProtocol;

class VLMPlugin : public std::enable_shared_from_this<VLMPlugin> {
public:
    using Action = std::function<void(const VLMInvokedUrlCommand&)>;

    // Observes termination, memory warnings, open-URL notifications (any sender) and resets of this
    // engine's web view.
    explicit VLMPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    virtual ~VLMPlugin();
    VLMPlugin(const VLMPlugin&) = delete;
    VLMPlugin& operator=(const VLMPlugin&) = delete;

    std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
    std::shared_ptr<VLMBridgeHost> viewController() const { return viewController_.lock(); }
    std::shared_ptr<VLMCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
    // The engine's platform web view, or nullptr without an engine.
    void* webView() const;

    void setViewController(std::weak_ptr<VLMBridgeHost> host) { viewController_ = std::move(host); }
    void setCommandDelegate(std::weak_ptr<VLMCommandDelegate> delegate) {
        commandDelegate_ = std::move(delegate);
    }

    // Hooks; the base does nothing.
    virtual void pluginInitialize() {}
    virtual void onAppTerminate() {}
    virtual void onMemoryWarning() {}
    virtual void onReset() {}
    virtual void handleOpenURL(const Notification&) {}
    virtual void handleOpenURLWithApplicationSourceAndAnnotation(const Notification&) {}
    // Clears the host and delegate references; called by the host's teardown.
    virtual void dispose();

    // The action registered under `name`, or nullptr.
    const Action* findAction(std::string_view name) const {
        auto it = actions_.find(name);
        return it == actions_.end() ? nullptr : &it->second;
    }

    // Answers `command` through the command delegate (nothing when the delegate is gone).
    void sendPluginResult(const VLMPluginResult& result, const VLMInvokedUrlCommand& command) const;
    void sendPluginResult(const VLMPluginResult& result, const std::string& callbackId) const;

protected:
    // For the web view engines, which are plugins too but observe nothing through the base.
    VLMPlugin() = default;
    void setWebViewEngine(std::weak_ptr<VLMWebViewEngineProtocol> engine) {
        webViewEngine_ = std::move(engine);
    }

    void registerAction(std::string name, Action action) {
        actions_.insert_or_assign(std::move(name), std::move(action));
    }
    template <typename P>
    void registerAction(std::string name, void (P::*method)(const VLMInvokedUrlCommand&)) {
        P* self = static_cast<P*>(this);
        registerAction(std::move(name),
                       [self, method](const VLMInvokedUrlCommand& c) { (self->*method)(c); });
    }

    // Keeps an observation for the plugin's lifetime.
    void observe(std::string name, const void* senderFilter, NotificationHandler handler);

private:
    std::weak_ptr<VLMWebViewEngineProtocol> webViewEngine_;
    std::weak_ptr<VLMBridgeHost> viewController_;
    std::weak_ptr<VLMCommandDelegate> commandDelegate_;
    std::map<std::string, Action, std::less<>> actions_;
    std::vector<ObserverToken> observations_;
};

} // namespace tessarin
