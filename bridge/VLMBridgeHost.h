#pragma once
// The part of the host view controller that the bridge relies on: the plugin registry, the command
// delegate and queue, the engine, the preferences and the bundle. The shell's view controller implements
// it; tests use a small host of their own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // Takes the list of platform orientation numbers the host's screen may show; false when the host
    // cannot take one (or refuses it).
    virtual bool setSupportedOrientations(std::vector<int> orientations) {
        (void)orientations;
        return false;
    }
    // The status bar values the host controller answers the platform with (view-controller-based
    // status bar appearance); unset: not hidden, style 0.
    virtual void sb_setHideStatusBar(bool hidden) { (void)hidden; }
    virtual void sb_setStatusBarStyle(int style) { (void)style; }
    // Applies them to the status bar; false when the host has no say over it.
    virtual bool setNeedsStatusBarAppearanceUpdate() { return false; }
};

} // namespace tessarin
