#pragma once
// The device's identifier for one vendor's applications: a UUID derived from the machine's id
// (/etc/machine-id) and the vendor part of the application's bundle identifier, so it stays the same for
// the application on this machine, differs between machines and between vendors, and does not reveal
// the machine id.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

// Nothing when the machine has no id. The vendor is the bundle identifier without its last component
// ("com.example" for "com.example.app").
std::optional<std::string> vendorIdentifier(std::string_view bundleIdentifier);
// The same with the machine id read from `machineIdFile` (tests).
std::optional<std::string> vendorIdentifier(std::string_view bundleIdentifier,
                                            const std::filesystem::path& machineIdFile);

} // namespace tessarin
