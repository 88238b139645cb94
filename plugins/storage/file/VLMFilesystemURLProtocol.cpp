#include "plugins/storage/file/VLMFilesystemURLProtocol.h"

#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessarin {
namespace {

VLMFilesystemURLResponse notFound() {
    VLMFilesystemURLResponse response;
    response.statusCode = 404;
    response.headers = {{"Cache-Control", "no-cache"}};
    return response;
}

VLMFilesystemURLResponse found(std::string mimeType) {
    VLMFilesystemURLResponse response;
    response.statusCode = 200;
    // "*/*" means "unknown" to the page's API but is no valid content type.
    response.mimeType = mimeType == "*/*" ? "application/octet-stream" : std::move(mimeType);
    response.headers = {{"Cache-Control", "no-cache"}, {"Content-Type", response.mimeType}};
    return response;
}

} // namespace

bool VLMFilesystemURLProtocol::canInitWithRequest(std::string_view url) {
    std::string_view scheme = url.substr(0, url.find(':'));
    return scheme.size() == VLMFilesystemURL::kScheme.size() && scheme.size() < url.size() &&
           std::equal(scheme.begin(), scheme.end(), VLMFilesystemURL::kScheme.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

VLMFilesystemURLResponse VLMFilesystemURLProtocol::startLoading(std::string_view url) {
    auto plugin = VLMFile::sharedInstance();
    return plugin ? startLoading(url, *plugin) : notFound();
}

VLMFilesystemURLResponse VLMFilesystemURLProtocol::startLoading(std::string_view url, const VLMFile& plugin) {
    if (!canInitWithRequest(url)) return notFound();
    VLMFilesystemURL parsed = VLMFilesystemURL::fileSystemURLWithString(url);
    auto fileSystem = plugin.filesystemForURL(parsed);
    if (!fileSystem || !parsed.fullPath()) return notFound();

    if (auto* local = dynamic_cast<VLMLocalFilesystem*>(fileSystem.get())) {
        auto resolved = local->resolve(*parsed.fullPath());
        struct stat st;
        if (resolved.error != NO_ERROR || ::stat(resolved.real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return notFound();
        auto response = found(
            VLMLocalFilesystem::getMimeTypeFromPath(local->filesystemPathForFullPath(*parsed.fullPath()))
                .value_or("*/*"));
        response.file = resolved.real;
        response.contentLength = static_cast<std::uint64_t>(st.st_size);
        return response;
    }

    VLMFilesystemURLResponse response = notFound();
    fileSystem->readFileAtURL(parsed, 0, -1,
                              [&](std::optional<Bytes> bytes, std::string mimeType, int error) {
                                  if (!bytes || error != NO_ERROR) return;
                                  response = found(std::move(mimeType));
                                  response.contentLength = bytes->size();
                                  response.body = std::move(*bytes);
                              });
    return response;
}

} // namespace tessarin
