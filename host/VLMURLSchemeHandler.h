#pragma once
// Serves the application scheme (custom-scheme mode): the www folder of the bundle, the start page for
// paths without an extension, and absolute files under "/_app_file_" (only inside the bundle and the
// application container). Main thread.

#include "host/VLMAssetResponse.h"
#include "platform/WebView.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class VLMPlugin;
class VLMViewController;

class VLMURLSchemeHandler {
public:
    static constexpr std::string_view kAppFilePrefix = VLMAssetResponse::kAppFilePrefix;

    explicit VLMURLSchemeHandler(std::shared_ptr<VLMViewController> host)
        : viewController_(std::move(host)) {}

    void startSchemeTask(const std::string& url, std::function<void(SchemeResponse)> respond);
    // The answer for a URL, without the plugins' say.
    SchemeResponse responseForURL(const std::string& url) const;
    // The file a URL maps to, or nothing (a 404).
    std::optional<std::filesystem::path> filePathForURL(const std::string& url) const;

    static std::string getMimeType(std::string_view extension);
    static bool isMediaExtension(std::string_view extension);

private:
    std::shared_ptr<VLMViewController> viewController_;
    std::weak_ptr<VLMPlugin> schemePlugin_;
};

} // namespace tessarin
