#pragma once
// Tells the page whether some application takes a URL, and opens it there. Main thread.

#include "bridge/VLMPlugin.h"

#include <optional>
#include <string>

namespace tessarin {

class Launcher : public VLMPlugin {
public:
    explicit Launcher(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void canLaunch(const VLMInvokedUrlCommand& command);
    void launch(const VLMInvokedUrlCommand& command);

private:
    // The "uri" text of the options, after answering the error when there is none.
    std::optional<std::string> uriOrAnswer(const VLMInvokedUrlCommand& command);
};

} // namespace tessarin
