#pragma once
// An identifier that survives reinstallation: kept in the user-defaults store and in the keychain, whose
// items outlive the application's data. The user-defaults copy wins when the two differ.

#include "bridge/VLMPlugin.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarin {

class VLMUniqueDeviceID : public VLMPlugin {
public:
    explicit VLMUniqueDeviceID(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // Runs in the background; answers the identifier, or null when the keychain keeps none.
    void get(const VLMInvokedUrlCommand& command);

    // The reconciliation of the two copies, for the keychain of `service`. Any thread.
    static std::optional<std::string> uniqueDeviceIdentifier(const std::string& service);
};

} // namespace tessarin
