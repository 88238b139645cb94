#pragma once
// The command delegate of the host: answers become callback scripts, evaluated at once while a plugin
// action is being dispatched on the main thread, otherwise on a later turn of the main loop.

#include "bridge/VLMCommandDelegate.h"

#include <memory>
#include <mutex>

namespace tessarin {

class VLMAnswerRoutes;
class VLMBinaryOutbox;
class VLMBridgeHost;
class VLMCommandQueue;

class VLMCommandDelegateImpl : public VLMCommandDelegate,
                               public std::enable_shared_from_this<VLMCommandDelegateImpl> {
public:
    static constexpr std::size_t kMaxCallbackIdLength = 100;

    explicit VLMCommandDelegateImpl(const std::shared_ptr<VLMBridgeHost>& host);

    std::optional<std::filesystem::path> pathForResource(std::string_view resourcePath) override;
    std::shared_ptr<VLMPlugin> getCommandInstance(std::string_view serviceName) override;
    using VLMCommandDelegate::sendPluginResult;
    void sendPluginResult(const VLMPluginResult* result, const std::string& callbackId) override;
    using VLMCommandDelegate::evalJs;
    void evalJs(const std::string& script, bool scheduledOnRunLoop) override;
    void runInBackground(std::function<void()> work) override;
    const VLMSettings& settings() override;
    UrlTransformer urlTransformer() const override;
    void setUrlTransformer(UrlTransformer transformer) override;

    static bool isValidCallbackId(std::string_view callbackId);
    // With an open `outbox`, the message's bytes wait there for `page` and the script names their tickets.
    static std::string callbackScript(std::string_view callbackId, const VLMPluginResult* result,
                                      VLMBinaryOutbox* outbox = nullptr, const void* page = nullptr);
    static std::string evalWrapper(std::string_view script);

private:
    // The evaluation rule: now when dispatching on the main thread, else posted to the main loop.
    void evalJsHelper(std::string script, const void* page = nullptr);
    void evaluate(const std::string& script, const void* page);

    std::weak_ptr<VLMBridgeHost> viewController_;
    std::weak_ptr<VLMCommandQueue> commandQueue_;
    std::shared_ptr<VLMBinaryOutbox> outbox_;
    std::shared_ptr<VLMAnswerRoutes> routes_;
    mutable std::mutex transformerLock_;
    UrlTransformer urlTransformer_;
};

} // namespace tessarin
