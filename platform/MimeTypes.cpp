/*
 * Maps an extension to a MIME type by lower-casing it, checking the pinned web table first, then
 * asking GIO to guess from a made-up file name. An uncertain guess and a generic octet-stream
 * answer both count as unknown, so forExtensionOrDefault can supply its own fallback.
 */
#include "platform/MimeTypes.h"

#include <gio/gio.h>
#include <map>

namespace tessarin {
namespace {

// The types a web page depends on, pinned: the database of some systems lacks "mjs" or names
// JavaScript "application/x-javascript", which module scripts refuse.
const std::map<std::string, std::string, std::less<>>& webTypes() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
        {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},   {"xml", "application/xml"},
        {"txt", "text/plain"},
    };
    return table;
}

// Only ASCII letters change; other bytes stay as they are, whatever the locale.
std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::optional<std::string> MimeTypes::forExtension(std::string_view extension) {
    if (extension.empty()) return std::nullopt;
    std::string lower = lowercase(extension);
    if (auto it = webTypes().find(lower); it != webTypes().end()) return it->second;
    // The guess uses the name alone (no data is passed), for example "PNG" becomes "file.png".
    std::string fileName = "file." + lower;
    gboolean uncertain = FALSE;
    gchar* contentType = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
    std::optional<std::string> result;
    if (contentType && !uncertain) {
        gchar* mime = g_content_type_get_mime_type(contentType);
        // A generic binary type is treated as no answer, so callers see nothing rather than a
        // vague type.
        if (mime && std::string_view(mime) != "application/octet-stream") result = mime;
        g_free(mime);
    }
    g_free(contentType);
    return result;
}

std::string MimeTypes::forExtensionOrDefault(std::string_view extension) {
    return forExtension(extension).value_or("application/octet-stream");
}

} // namespace tessarin
