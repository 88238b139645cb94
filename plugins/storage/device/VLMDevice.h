#pragma once
// Tells the page about the device: a fixed set of properties, among them the application-instance
// identifier, which is kept in the user-defaults store (so it ends with the application's data).

#include "bridge/VLMPlugin.h"

#include <memory>
#include <string>

namespace tessarin {

class SystemDevice;

class VLMDevice : public VLMPlugin {
public:
    explicit VLMDevice(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // Main thread.
    void getDeviceInfo(const VLMInvokedUrlCommand& command);

    // The identifier under "VLMUUID", made on first need from the vendor identifier (or a random UUID).
    std::string uniqueAppInstanceIdentifier(const SystemDevice& device);
    Dict deviceProperties();
    static std::string velmoraVersion();
    bool isVirtual() const { return false; }

private:
    std::string bundleIdentifier() const;
};

} // namespace tessarin
