/*
 * Answers getDeviceInfo with a dictionary built from the current SystemDevice, fixed platform
 * strings, the plugin's version and the application-instance identifier. That identifier is read
 * from the user-defaults store under "VLMUUID". When it is absent, it is made from the vendor
 * identifier for this bundle, or a random UUID when the machine has none, and stored, so later
 * calls return the same text.
 */
#include "plugins/storage/device/VLMDevice.h"

#include "bridge/VLMBridgeHost.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "plugins/storage/device/SystemDevice.h"

#include <fmt/format.h>

namespace tessarin {
namespace {

constexpr const char* kInstanceIdentifierKey = "VLMUUID";
// velmoraVersion formats these as "6.2.0".
constexpr int kVersionMajor = 6, kVersionMinor = 2, kVersionPatch = 0;

} // namespace

VLMDevice::VLMDevice(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("getDeviceInfo", &VLMDevice::getDeviceInfo);
}

std::string VLMDevice::velmoraVersion() {
    return fmt::format("{}.{}.{}", kVersionMajor, kVersionMinor, kVersionPatch);
}

std::string VLMDevice::bundleIdentifier() const {
    auto host = viewController();
    // Without a host view controller the identifier is an empty string.
    return host ? host->bundle().infoString("CFBundleIdentifier") : std::string();
}

std::string VLMDevice::uniqueAppInstanceIdentifier(const SystemDevice& device) {
    auto defaults = UserDefaults::standardUserDefaults();
    if (auto stored = defaults->stringForKey(kInstanceIdentifierKey)) return *stored;
    std::string identifier =
        device.identifierForVendor(bundleIdentifier()).value_or(SystemDevice::randomUUIDString());
    defaults->setObject(Value(identifier), kInstanceIdentifierKey);
    // Synchronised at once, so the next call reads the stored value instead of deriving it again.
    defaults->synchronize();
    return identifier;
}

Dict VLMDevice::deviceProperties() {
    auto device = SystemDevice::current();
    return dict({
        {"manufacturer", "Apple"},
        {"model", device->modelVersion()},
        {"platform", "iOS"},
        {"version", device->systemVersion()},
        {"uuid", uniqueAppInstanceIdentifier(*device)},
        {"velmora", velmoraVersion()},
        {"isVirtual", isVirtual()},
    });
}

void VLMDevice::getDeviceInfo(const VLMInvokedUrlCommand& command) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, deviceProperties()), command);
}

} // namespace tessarin
