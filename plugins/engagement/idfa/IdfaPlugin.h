#pragma once
// The advertising identifier with the tracking state, and the tracking question. The reads run on a
// background thread as the page expects; the question is asked on the main thread.

#include "bridge/VLMPlugin.h"

namespace tessarin {

class IdfaPlugin : public VLMPlugin {
public:
    explicit IdfaPlugin(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void getInfo(const VLMInvokedUrlCommand& command);
    // Answers the status as a number once the user has answered (at once when the choice is made).
    void requestPermission(const VLMInvokedUrlCommand& command);

    static Dict info();
};

} // namespace tessarin
