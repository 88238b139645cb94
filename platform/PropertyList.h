#pragma once
// XML property lists (Info.plist) read into bridge values: dict → Dict, array → Array, string → text,
// integer → Int, real → Double, true/false → Bool, data → Bytes (base64), date → its text.

#include "values/Value.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessarin {

class PropertyList {
public:
    // The top-level value, or nothing (with `error` set) when the text is not an XML property list.
    static std::optional<Value> parse(std::string_view xml, std::string* error = nullptr);
    static std::optional<Value> read(const std::filesystem::path& path, std::string* error = nullptr);
};

} // namespace tessarin
