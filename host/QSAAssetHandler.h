#pragma once
// Serves the local-server scheme: files under the base path (the bundle's www folder or a snapshot),
// "index.html" for the root and for paths without an extension, and files of the application's own
// bundle and container under "/_app_file_". No request reaches a file outside those places: "..",
// encoded dots and symbolic links are resolved before the containment test. Main thread.

#include "host/VLMAssetResponse.h"
#include "platform/WebView.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class QSAAssetHandler {
public:
    static constexpr std::string_view kAppFilePrefix = VLMAssetResponse::kAppFilePrefix;

    // `fileRoots`: the folders "/_app_file_" may serve from.
    QSAAssetHandler(std::filesystem::path basePath, std::string scheme,
                    std::vector<std::filesystem::path> fileRoots);

    void setAssetPath(std::filesystem::path basePath) { basePath_ = std::move(basePath); }
    const std::filesystem::path& basePath() const { return basePath_; }
    const std::string& scheme() const { return scheme_; }

    void startSchemeTask(const std::string& url, const std::function<void(SchemeResponse)>& respond) const;
    void stopSchemeTask() const;
    SchemeResponse responseForURL(const std::string& url) const;

    // The file a URL maps to, resolved through symbolic links, or nothing (a 404): another scheme, a
    // path that leaves the base path, or an application file outside `fileRoots`.
    static std::optional<std::filesystem::path>
    assetPathForURL(std::string_view url, std::string_view scheme, const std::filesystem::path& basePath,
                    const std::vector<std::filesystem::path>& fileRoots);

    static std::string getMimeType(std::string_view extension);
    static bool isMediaExtension(std::string_view extension);

private:
    std::filesystem::path basePath_;
    std::string scheme_;
    std::vector<std::filesystem::path> fileRoots_;
};

} // namespace tessarin
