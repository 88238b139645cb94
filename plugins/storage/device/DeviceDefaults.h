#pragma once
// The standard user-defaults store, reduced to what the device plugins need: text values by key.
// Stand-in until the shared user-defaults store is available; it keeps its values in
// Library/Preferences of the application container. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class DeviceDefaults {
public:
    // The text under `key`; values of other kinds count as absent.
    static std::optional<std::string> stringForKey(std::string_view key);
    static void setString(std::string_view key, const std::string& value);
    static void removeKey(std::string_view key);
    // Writes the values to disk; false when that failed.
    static bool synchronize();
};

} // namespace tessarin
