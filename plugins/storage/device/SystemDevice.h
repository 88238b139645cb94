#pragma once
// This machine as the device plugins describe it: hardware model, operating system version and the
// per-vendor identifier. Tests install a subclass to control the vendor identifier. Any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class SystemDevice {
public:
    virtual ~SystemDevice() = default;

    // The hardware model: the firmware's product name (DMI), else the kernel's machine name.
    virtual std::string modelVersion() const;
    // The operating system's version (os-release VERSION_ID), else the kernel release.
    virtual std::string systemVersion() const;
    // A UUID text that stays the same for every application of one vendor on this machine: derived from
    // the machine id and the vendor (the bundle identifier without its last component), so that the
    // machine id itself is never revealed. Nothing when the machine has no id.
    virtual std::optional<std::string> identifierForVendor(std::string_view bundleIdentifier) const;

    // A new random UUID in canonical upper-case text.
    static std::string randomUUIDString();

    static std::shared_ptr<SystemDevice> current();
    // nullptr restores this machine.
    static void install(std::shared_ptr<SystemDevice> device);
};

} // namespace tessarin
