#pragma once
// Lets the page show or hide the launch view (fading as the host's launch view does). No results.

#include "bridge/VLMPlugin.h"

namespace tessarin {

class VLMLaunchScreen : public VLMPlugin {
public:
    explicit VLMLaunchScreen(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void show(const VLMInvokedUrlCommand& command);
    void hide(const VLMInvokedUrlCommand& command);
};

} // namespace tessarin
