/*
 * Static helpers that turn a requested file into a scheme response. They type the file by its
 * extension, confine a path to a root after resolving dot segments and links, and read the file.
 * appFile strips the app-file prefix and tries each root in turn through resolveInside. forFile
 * then either hands a readable media file over to be mapped directly, outside HTTP, or reads the
 * whole file into an HTTP body, answering 404 when the path is absent or unreadable.
 */
#include "host/VLMAssetResponse.h"

#include "bridge/VLMSettings.h"
#include "platform/MimeTypes.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace tessarin {
namespace {

// Reads the whole file as raw bytes. A path that is not a regular file (a directory, a missing
// path, or a status error caught in ec) gives nothing, as does a failed open or read; forFile
// turns nothing into a 404.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return data.str();
}

// Only opens the file to prove it can be read. Media files are not read here, because forFile
// answers them with the path itself.
bool isReadableFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

} // namespace

std::string VLMAssetResponse::getMimeType(std::string_view extension) {
    if (extension.empty()) return "text/html";
    return MimeTypes::forExtensionOrDefault(extension);
}

// The extension is lowercased before the lookup, so "MP4" and "Mp3" also count as media.
bool VLMAssetResponse::isMediaExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 11> media = {"m4v", "mov",  "mp4", "aac", "ac3", "aiff",
                                                               "au",  "flac", "m4a", "mp3", "wav"};
    std::string lower = lowercase(extension);
    return std::find(media.begin(), media.end(), lower) != media.end();
}

// "a/b.tar.gz" gives "gz", while "a/README" gives "", which getMimeType treats as HTML.
std::string VLMAssetResponse::extensionOf(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::optional<std::filesystem::path> VLMAssetResponse::resolveInside(const std::filesystem::path& path,
                                                                     const std::filesystem::path& root) {
    if (root.empty()) return std::nullopt;
    // Dot segments go first: resolution stops at the first missing component and normalises the rest
    // lexically, so "missing/../link" would otherwise come back with "link" never followed.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path.lexically_normal(), ec);
    if (ec) return std::nullopt;
    std::filesystem::path base = std::filesystem::weakly_canonical(root.lexically_normal(), ec);
    if (ec || base.empty()) return std::nullopt;
    // A trailing slash leaves an empty last element. Dropping it lets "/root/" match "/root"
    // element by element.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    // Containment is checked per path element, not by string prefix. So "/data/appX" is not inside
    // "/data/app": the mismatch stops at "appX" against "app" before base ends.
    auto [rootEnd, pathIt] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (rootEnd != base.end()) return std::nullopt;
    return resolved;
}

SchemeResponse VLMAssetResponse::forFile(const std::optional<std::filesystem::path>& file,
                                         std::string_view extension) {
    SchemeResponse response;
    response.mimeType = getMimeType(extension);
    // Media goes out as a non-HTTP answer only when the path exists and opens. An unreadable media
    // file falls through to the read below and ends as a 404.
    if (file && isMediaExtension(extension) && isReadableFile(*file)) {
        response.http = false;
        response.mappedFile = *file;
        return response;
    }
    std::optional<std::string> data = file ? readFile(*file) : std::nullopt;
    response.http = true;
    response.status = data ? 200 : 404;
    response.headers = {{"Content-Type", response.mimeType}, {"Cache-Control", "no-cache"}};
    if (data) response.body = std::move(*data);
    return response;
}

std::optional<std::filesystem::path>
VLMAssetResponse::appFile(std::string_view decodedPath, const std::vector<std::filesystem::path>& roots) {
    // Only paths that start with the prefix qualify. Every occurrence of the prefix is then
    // removed, so "/_app_file_/var/x" becomes "/var/x", which must be absolute.
    if (decodedPath.rfind(kAppFilePrefix, 0) != 0) return std::nullopt;
    std::string file(decodedPath);
    for (auto at = file.find(kAppFilePrefix); at != std::string::npos; at = file.find(kAppFilePrefix))
        file.erase(at, kAppFilePrefix.size());
    std::filesystem::path absolute(file);
    if (!absolute.is_absolute()) return std::nullopt;
    // Roots are tried in order, and the first one that contains the resolved path wins.
    for (const auto& root : roots)
        if (auto resolved = resolveInside(absolute, root)) return resolved;
    return std::nullopt;
}

} // namespace tessarin
