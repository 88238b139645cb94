/*
 * Answers application-scheme requests for a view controller. startSchemeTask first offers each
 * request to the plugins that override scheme tasks. When none claims it, responseForURL maps the
 * URL to a file through filePathForURL and builds the reply with VLMAssetResponse. Files come from
 * the bundle's www folder, from the start page for paths without an extension, or from absolute
 * app-file paths limited to the bundle and the application container.
 */
#include "host/VLMURLSchemeHandler.h"

#include "bridge/VLMPlugin.h"
#include "bridge/VLMSettings.h"
#include "host/VLMAssetResponse.h"
#include "host/VLMSchemeTaskOverride.h"
#include "host/VLMViewController.h"
#include "platform/AppContainer.h"
#include "platform/Url.h"

namespace tessarin {

std::string VLMURLSchemeHandler::getMimeType(std::string_view extension) {
    return VLMAssetResponse::getMimeType(extension);
}

bool VLMURLSchemeHandler::isMediaExtension(std::string_view extension) {
    return VLMAssetResponse::isMediaExtension(extension);
}

void VLMURLSchemeHandler::startSchemeTask(const std::string& url,
                                          std::function<void(SchemeResponse)> respond) {
    // A copy of the table: a plugin may create others while it looks at the request.
    auto plugins = viewController_->pluginObjects();
    // The first plugin whose override returns true ends the search. The response is then that
    // plugin's to send, so it is not sent here.
    for (const auto& [name, plugin] : plugins) {
        schemePlugin_ = plugin;
        if (auto* taker = dynamic_cast<VLMSchemeTaskOverride*>(plugin.get())) {
            if (taker->overrideSchemeTask(url, respond)) return;
        }
    }
    respond(responseForURL(url));
}

std::optional<std::filesystem::path> VLMURLSchemeHandler::filePathForURL(const std::string& url) const {
    std::filesystem::path base = viewController_->bundle().bundlePath() / viewController_->wwwFolderName();
    auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    const auto& scheme = viewController_->appScheme();
    if (!scheme || parsed->scheme != lowercase(*scheme)) return std::nullopt; // B itself: reads as missing
    auto path = parsed->decodedPath();
    if (!path) return std::nullopt;

    // Only the application's own files: its bundle and its container, never the rest of the machine.
    if (path->rfind(kAppFilePrefix, 0) == 0)
        return VLMAssetResponse::appFile(*path,
                                         {viewController_->bundle().bundlePath(), AppContainer::root()});
    std::filesystem::path relative(*path);
    // An empty path, or one without an extension such as "/settings", serves the start page with
    // its query or fragment dropped. For example, "index.html?x=1" maps to www/index.html.
    if (path->empty() || !relative.has_extension())
        return base /
               viewController_->startPage().substr(0, viewController_->startPage().find_first_of("?#"));
    std::filesystem::path full = base / relative.relative_path();
    // A path like "/../secret.txt" normalises to a location outside base, so it yields nothing,
    // which becomes a 404.
    if (!VLMAssetResponse::isInside(full, base)) return std::nullopt;
    return full;
}

SchemeResponse VLMURLSchemeHandler::responseForURL(const std::string& url) const {
    auto file = filePathForURL(url);
    auto parsed = Url::parse(url);
    // With no file, the type comes from the URL's raw path, so a 404 for "/a.css" still carries
    // the CSS type.
    std::filesystem::path typed = file ? *file : std::filesystem::path(parsed ? parsed->path : std::string());
    return VLMAssetResponse::forFile(file, VLMAssetResponse::extensionOf(typed));
}

} // namespace tessarin
