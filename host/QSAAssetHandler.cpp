/*
 * Maps URLs of one scheme to files and wraps the result in scheme responses. The static
 * assetPathForURL does the mapping: it checks the scheme and decodes the path. A "/_app_file_"
 * path goes to the application-file lookup against the file roots. Any other path is normalized
 * under the base path and resolved there by VLMAssetResponse. responseForURL and startSchemeTask
 * call it with the handler's stored base path, scheme and roots.
 */
#include "host/QSAAssetHandler.h"

#include "bridge/VLMSettings.h"
#include "host/VLMAssetResponse.h"
#include "platform/Log.h"
#include "platform/Url.h"

namespace tessarin {
QSAAssetHandler::QSAAssetHandler(std::filesystem::path basePath, std::string scheme,
                                 std::vector<std::filesystem::path> fileRoots)
    : basePath_(std::move(basePath))
    , scheme_(std::move(scheme))
    , fileRoots_(std::move(fileRoots)) {}

std::string QSAAssetHandler::getMimeType(std::string_view extension) {
    return VLMAssetResponse::getMimeType(extension);
}

bool QSAAssetHandler::isMediaExtension(std::string_view extension) {
    return VLMAssetResponse::isMediaExtension(extension);
}

std::optional<std::filesystem::path>
QSAAssetHandler::assetPathForURL(std::string_view url, std::string_view scheme,
                                 const std::filesystem::path& basePath,
                                 const std::vector<std::filesystem::path>& fileRoots) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme != lowercase(scheme)) return std::nullopt;
    auto path = parsed->decodedPath();
    // A path that cannot be decoded is a 404 and is never served raw.
    if (!path) return std::nullopt;

    // The application's own files only: its bundle and its container.
    if (path->rfind(kAppFilePrefix, 0) == 0) return VLMAssetResponse::appFile(*path, fileRoots);

    // Without a base path there is nothing to serve (never the file system from its root).
    if (basePath.empty()) return std::nullopt;
    std::filesystem::path requested(*path);
    // An empty path, or one whose last part has no extension, serves the base's index. For
    // example, "/" and "/about" both become "/index.html".
    if (path->empty() || !requested.has_extension()) requested = "/index.html";
    // Example: "/a/../../x.txt" loses its leading "/" and normalizes to "../x.txt". Its first part
    // is "..", which would step above the base, so the next line refuses it before any file system
    // lookup.
    std::filesystem::path relative = requested.relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") return std::nullopt;
    return VLMAssetResponse::resolveInside(basePath / relative, basePath);
}

SchemeResponse QSAAssetHandler::responseForURL(const std::string& url) const {
    auto file = assetPathForURL(url, scheme_, basePath_, fileRoots_);
    std::filesystem::path typed;
    if (file) {
        typed = *file;
    } else if (auto parsed = Url::parse(url)) {
        typed = parsed->path;
    }
    return VLMAssetResponse::forFile(file, VLMAssetResponse::extensionOf(typed));
}

void QSAAssetHandler::startSchemeTask(const std::string& url,
                                      const std::function<void(SchemeResponse)>& respond) const {
    // Answers at once on the calling thread, and calls `respond` once per request.
    respond(responseForURL(url));
}

void QSAAssetHandler::stopSchemeTask() const {
    // Every task is answered inside startSchemeTask, so nothing is pending to cancel and stopping
    // only logs.
    logf("stop");
}

} // namespace tessarin
