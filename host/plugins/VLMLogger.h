#pragma once
// Writes the page's console lines to the native log. No results.

#include "bridge/VLMPlugin.h"

namespace tessarin {

class VLMLogger : public VLMPlugin {
public:
    explicit VLMLogger(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // 0: level text; 1: message text. "LOG" logs the message alone, other levels "LEVEL: message".
    void logLevel(const VLMInvokedUrlCommand& command);
};

} // namespace tessarin
