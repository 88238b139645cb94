/*
 * Turns vlmfile: and assets-library: URL texts into a file-system name and a full path, and
 * formats them back. Parsing splits the text with GLib. An assets-library URL keeps its whole tail
 * as the path. A vlmfile URL must name host "localhost": its path is unescaped, the first segment
 * becomes the name, and the rest, with the raw query, becomes the full path.
 */
#include "plugins/storage/file/VLMFilesystemURL.h"

#include <fmt/format.h>
#include <glib.h>
#include <memory>

namespace tessarin {
namespace {

// Lets unique_ptr release strings that GLib allocated, through g_free.
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

constexpr std::string_view kAssetsLibraryScheme = "assets-library";

} // namespace

VLMFilesystemURL VLMFilesystemURL::fileSystemURLWithString(std::string_view text) {
    VLMFilesystemURL result;
    result.url_ = std::string(text);
    // GLib stops at an embedded NUL; such a text is no URL.
    if (result.url_.find('\0') != std::string::npos) return result;

    gchar *scheme = nullptr, *host = nullptr, *path = nullptr, *query = nullptr;
    if (!g_uri_split(result.url_.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, nullptr, &path,
                     &query, nullptr, nullptr))
        return result;
    // All four outputs are owned here, before any check, so every return below frees them.
    GText schemeText(scheme), hostText(host), pathText(path), queryText(query);
    if (!scheme) return result;
    std::string_view schemeView(scheme);

    if (schemeView == kAssetsLibraryScheme) {
        result.fileSystemName_ = std::string(kAssetsLibraryScheme);
        // Everything after "assets-library:/" so that the host stays part of the path.
        constexpr std::size_t prefix = kAssetsLibraryScheme.size() + 2;
        result.fullPath_ = result.url_.size() > prefix ? result.url_.substr(prefix) : std::string();
        return result;
    }
    if (schemeView != kScheme || !host || std::string_view(host) != "localhost") return result;

    // The decoded path; an escaped NUL or a broken escape makes the URL unusable.
    GText decoded(g_uri_unescape_segment(path, nullptr, nullptr));
    if (!decoded) return result;
    std::string decodedPath(decoded.get());
    // Drops one trailing slash but keeps a lone "/": "/persistent/dir/" becomes "/persistent/dir".
    if (decodedPath.size() > 1 && decodedPath.back() == '/') decodedPath.pop_back();
    if (decodedPath.empty()) return result;

    // The name runs from the first non-slash character to the next slash: "/persistent/a/b" gives
    // "persistent".
    if (std::size_t nameStart = decodedPath.find_first_not_of('/'); nameStart != std::string::npos) {
        std::size_t nameEnd = decodedPath.find('/', nameStart);
        result.fileSystemName_ =
            decodedPath.substr(nameStart, nameEnd == std::string::npos ? nameEnd : nameEnd - nameStart);
    }

    // The query is appended still escaped, since only the path segment was unescaped.
    if (query) decodedPath += fmt::format("?{}", query);
    // Searching from index 1 skips the leading slash: "/persistent/a?x=1" gives "/a?x=1", and
    // "/persistent" gives "", the root.
    std::size_t slash = decodedPath.find('/', 1);
    result.fullPath_ = slash == std::string::npos ? std::string() : decodedPath.substr(slash);
    return result;
}

std::string VLMFilesystemURL::absoluteURL() const {
    return fmt::format("vlmfile://localhost/{}{}", fileSystemName_.value_or(""), fullPath_.value_or(""));
}

} // namespace tessarin
