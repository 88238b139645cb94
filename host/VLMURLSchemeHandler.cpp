#include "host/VLMURLSchemeHandler.h"

#include "bridge/VLMPlugin.h"
#include "bridge/VLMSettings.h"
#include "host/VLMSchemeTaskOverride.h"
#include "host/VLMViewController.h"
#include "platform/AppContainer.h"
#include "platform/MimeTypes.h"
#include "platform/Url.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace tessarin {
namespace {

std::string extensionOf(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// Whether `path` (resolved through symbolic links) lies inside `root`.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
    if (ec || base.empty()) return false;
    auto [rootEnd, pathIt] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return rootEnd == base.end() || (std::next(rootEnd) == base.end() && rootEnd->empty());
}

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

bool isReadableFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

} // namespace

std::string VLMURLSchemeHandler::getMimeType(std::string_view extension) {
    if (extension.empty()) return "text/html";
    return MimeTypes::forExtensionOrDefault(extension);
}

bool VLMURLSchemeHandler::isMediaExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 11> media = {"m4v", "mov",  "mp4", "aac", "ac3", "aiff",
                                                               "au",  "flac", "m4a", "mp3", "wav"};
    std::string lower = lowercase(extension);
    return std::find(media.begin(), media.end(), lower) != media.end();
}

void VLMURLSchemeHandler::startSchemeTask(const std::string& url,
                                          std::function<void(SchemeResponse)> respond) {
    // A copy of the table: a plugin may create others while it looks at the request.
    auto plugins = viewController_->pluginObjects();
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

    if (path->rfind(kAppFilePrefix, 0) == 0) {
        std::string file = *path;
        for (auto at = file.find(kAppFilePrefix); at != std::string::npos; at = file.find(kAppFilePrefix))
            file.erase(at, kAppFilePrefix.size());
        // Only the application's own files: its bundle and its container, never the rest of the machine.
        std::filesystem::path absolute(file);
        if (!absolute.is_absolute()) return std::nullopt;
        if (!isInside(absolute, viewController_->bundle().bundlePath()) &&
            !isInside(absolute, AppContainer::root()))
            return std::nullopt;
        return absolute;
    }
    std::filesystem::path relative(*path);
    if (path->empty() || !relative.has_extension())
        return base /
               viewController_->startPage().substr(0, viewController_->startPage().find_first_of("?#"));
    std::filesystem::path full = base / relative.relative_path();
    if (!isInside(full, base)) return std::nullopt;
    return full;
}

SchemeResponse VLMURLSchemeHandler::responseForURL(const std::string& url) const {
    SchemeResponse response;
    auto file = filePathForURL(url);
    std::string extension =
        file ? extensionOf(*file) : extensionOf(Url::parse(url) ? Url::parse(url)->path : "");
    response.mimeType = getMimeType(extension);
    bool media = isMediaExtension(extension);
    if (file && media && isReadableFile(*file)) {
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

} // namespace tessarin
