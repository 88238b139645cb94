#pragma once
// What the scheme handlers of both engines share: the MIME type of an extension, the media extensions,
// the containment test for paths, and the answer for a file (a plain response with its length for media,
// otherwise HTTP 200 or 404 with "Content-Type" and "Cache-Control": "no-cache").

#include "platform/WebView.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class VLMAssetResponse {
public:
    // "text/html" for an empty extension, else the MIME type of the extension or
    // "application/octet-stream".
    static std::string getMimeType(std::string_view extension);
    static bool isMediaExtension(std::string_view extension);
    // The extension of a path's file name, without the dot.
    static std::string extensionOf(const std::filesystem::path& path);

    // `path` with its dot segments removed (lexically, before any link is followed) and then resolved
    // through symbolic links as far as it exists, when that lies inside `root` (also resolved); else
    // nothing. An empty or unresolvable root contains nothing.
    static std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& path,
                                                              const std::filesystem::path& root);
    static bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
        return resolveInside(path, root).has_value();
    }

    // The prefix under which the application scheme serves files by their absolute path.
    static constexpr std::string_view kAppFilePrefix = "/_app_file_";
    // For a decoded URL path under kAppFilePrefix: the file it names (every occurrence of the prefix
    // removed) when it lies inside one of `roots`, links resolved; else nothing. Nothing for other paths.
    static std::optional<std::filesystem::path> appFile(std::string_view decodedPath,
                                                        const std::vector<std::filesystem::path>& roots);

    // The answer for `file` (nothing: missing), typed by `extension`.
    static SchemeResponse forFile(const std::optional<std::filesystem::path>& file,
                                  std::string_view extension);
};

} // namespace tessarin
