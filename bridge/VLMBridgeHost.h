#pragma once
// The part of the host view controller that the bridge relies on: the plugin registry, the command
// delegate and queue, the engine, the preferences and the bundle. The shell's view controller implements
// it; tests use a small host of their own.

#include <memory>
#include <string>
#include <string_view>

namespace tessarin {

class Bundle;
class VLMAnswerRoutes;
class VLMBinaryOutbox;
class VLMCommandDelegate;
class VLMCommandQueue;
class VLMPlugin;
class VLMSettings;
class VLMWebViewEngineProtocol;

class VLMBridgeHost {
public:
    virtual ~VLMBridgeHost() = default;

    virtual std::shared_ptr<VLMPlugin> getCommandInstance(std::string_view serviceName) = 0;
    virtual std::shared_ptr<VLMCommandDelegate> commandDelegate() const = 0;
    virtual std::shared_ptr<VLMCommandQueue> commandQueue() const = 0;
    virtual std::shared_ptr<VLMWebViewEngineProtocol> webViewEngine() const = 0;
    virtual VLMSettings& settings() = 0;
    virtual std::string wwwFolderName() const = 0;
    virtual const Bundle& bundle() const = 0;
    // Where binary answers wait for the page; none: answers carry their bytes as base64.
    virtual std::shared_ptr<VLMBinaryOutbox> binaryOutbox() const { return nullptr; }
    // Which page each callback id answers; none: every answer goes to the main page.
    virtual std::shared_ptr<VLMAnswerRoutes> answerRoutes() const { return nullptr; }
};

} // namespace tessarin
