/*
 * Answers the page's "get" with an identifier kept in two places: the user-defaults store and the
 * keychain of the bundle's service. The two copies are reconciled on each call under one
 * process-wide lock. The work runs on a background thread through the command delegate, and the
 * answer is sent from there.
 */
#include "plugins/storage/device/VLMUniqueDeviceID.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "platform/Bundle.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "plugins/storage/device/SystemDevice.h"

#include <mutex>

namespace tessarin {
namespace {

constexpr const char* kKey = "uuid";

// Overlapping requests would otherwise each make a new identifier and answer different ones.
std::mutex reconcileLock;

} // namespace

VLMUniqueDeviceID::VLMUniqueDeviceID(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("get", &VLMUniqueDeviceID::get);
}

// There are four cases: keychain only (copied to defaults), neither (a new UUID goes to both),
// equal, or defaults present but different or absent from the keychain (defaults written over the
// keychain).
std::optional<std::string> VLMUniqueDeviceID::uniqueDeviceIdentifier(const std::string& service) {
    std::lock_guard lock(reconcileLock);
    Keychain keychain(service);
    auto defaults = UserDefaults::standardUserDefaults();
    std::optional<std::string> stored = defaults->stringForKey(kKey);
    std::optional<std::string> kept = keychain.stringForKey(kKey);

    // The keychain item outlives the application's data, so a reinstall finds it here and restores
    // the defaults copy.
    if (kept && !stored) {
        defaults->setObject(Value(*kept), kKey);
        defaults->synchronize();
        return kept;
    }
    if (!kept && !stored) {
        std::string fresh = SystemDevice::randomUUIDString();
        keychain.setString(fresh, kKey);
        defaults->setObject(Value(fresh), kKey);
        defaults->synchronize();
        // The answer is read back from the keychain, so if storing there failed the answer is
        // nothing even though defaults holds the new value.
        return keychain.stringForKey(kKey);
    }
    // Both copies are present here; equality of the optionals compares the texts.
    if (kept == stored) return kept;
    // Reached when defaults holds a value and the keychain holds none or a different one.
    keychain.setString(*stored, kKey);
    return keychain.stringForKey(kKey);
}

void VLMUniqueDeviceID::get(const VLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    // Without a delegate no answer is sent at all.
    if (!delegate) return;
    auto host = viewController();
    // The identifier the container and the defaults are named by ("default" when the bundle has none).
    std::string service = host ? host->bundle().bundleIdentifier() : UserDefaults::applicationIdentifier();
    // The task holds a shared pointer, which keeps the plugin alive until the answer is sent.
    auto self = std::static_pointer_cast<VLMUniqueDeviceID>(shared_from_this());
    delegate->runInBackground([self, command, service] {
        self->sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(OK, uniqueDeviceIdentifier(service)), command);
    });
}

} // namespace tessarin
