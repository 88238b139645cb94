#pragma once
// File-name extension → MIME type, from the system's shared MIME database (through GIO), with a small
// fixed table for the web types so that a page is served the same on every machine.

#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class MimeTypes {
public:
    // The MIME type of an extension (without the dot, any letter case), or nothing when the database does
    // not know it.
    static std::optional<std::string> forExtension(std::string_view extension);
    // forExtension, or "application/octet-stream".
    static std::string forExtensionOrDefault(std::string_view extension);
};

} // namespace tessarin
