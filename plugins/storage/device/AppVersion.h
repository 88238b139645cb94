#pragma once
// The application's names and versions from its bundle's Info.plist. Main thread.

#include "bridge/VLMPlugin.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class AppVersion : public VLMPlugin {
public:
    explicit AppVersion(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void getAppName(const VLMInvokedUrlCommand& command);
    void getPackageName(const VLMInvokedUrlCommand& command);
    void getVersionNumber(const VLMInvokedUrlCommand& command);
    void getVersionCode(const VLMInvokedUrlCommand& command);

private:
    // A text entry of the bundle's property list; entries of other kinds count as absent.
    std::optional<std::string> infoString(std::string_view key) const;
    void answer(const VLMInvokedUrlCommand& command, std::optional<std::string> text);
};

} // namespace tessarin
