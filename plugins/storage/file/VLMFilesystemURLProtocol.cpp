#include "plugins/storage/file/VLMFilesystemURLProtocol.h"

#include "platform/RunLoop.h"
#include "platform/URLProtocols.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads a whole regular file; a file that shrank meanwhile is served as it is now.
bool readInto(const std::filesystem::path& file, std::string& body) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        body.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < body.size()) {
            ssize_t n = ::pread(fd, body.data() + done, body.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        body.resize(ok ? done : 0);
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

} // namespace

bool VLMFilesystemURLProtocol::canInitWithRequest(std::string_view url) {
    std::string_view scheme = url.substr(0, url.find(':'));
    return scheme.size() == VLMFilesystemURL::kScheme.size() && scheme.size() < url.size() &&
           std::equal(scheme.begin(), scheme.end(), VLMFilesystemURL::kScheme.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

void VLMFilesystemURLProtocol::startLoading(std::string_view url, Completion done) {
    auto plugin = VLMFile::sharedInstance();
    if (!plugin) return done(notFound());
    startLoading(url, *plugin, std::move(done));
}

void VLMFilesystemURLProtocol::startLoading(std::string_view url, const VLMFile& plugin, Completion done) {
    if (!canInitWithRequest(url)) return done(notFound());
    VLMFilesystemURL parsed = VLMFilesystemURL::fileSystemURLWithString(url);
    auto fileSystem = plugin.filesystemForURL(parsed);
    if (!fileSystem || !parsed.fullPath()) return done(notFound());

    if (auto* local = dynamic_cast<VLMLocalFilesystem*>(fileSystem.get())) {
        auto resolved = local->resolve(*parsed.fullPath());
        struct stat st;
        if (resolved.error != NO_ERROR || ::stat(resolved.real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return done(notFound());
        auto response = found(
            VLMLocalFilesystem::getMimeTypeFromPath(local->filesystemPathForFullPath(*parsed.fullPath()))
                .value_or("*/*"));
        response.file = resolved.real;
        response.contentLength = static_cast<std::uint64_t>(st.st_size);
        return done(std::move(response));
    }

    // The file system may answer after this returned, from another thread: the completion owns `done`.
    fileSystem->readFileAtURL(parsed, 0, -1,
                              [done](std::optional<Bytes> bytes, std::string mimeType, int error) {
                                  if (!bytes || error != NO_ERROR) return done(notFound());
                                  VLMFilesystemURLResponse response = found(std::move(mimeType));
                                  response.contentLength = bytes->size();
                                  response.body = std::move(*bytes);
                                  done(std::move(response));
                              });
}

SchemeResponse VLMFilesystemURLProtocol::schemeResponse(const VLMFilesystemURLResponse& response,
                                                        const std::string& allowedOrigin) {
    SchemeResponse answer;
    answer.http = true;
    answer.status = response.statusCode;
    answer.mimeType = response.mimeType.empty() ? "text/plain" : response.mimeType;
    answer.headers = response.headers;
    if (response.file && !readInto(*response.file, answer.body)) {
        answer.status = 404;
        answer.mimeType = "text/plain";
        answer.headers = notFound().headers;
    } else if (!response.file) {
        answer.body.assign(response.body.begin(), response.body.end());
    }
    if (!allowedOrigin.empty()) answer.headers.emplace_back("Access-Control-Allow-Origin", allowedOrigin);
    return answer;
}

void VLMFilesystemURLProtocol::registerProtocol() {
    auto handler = [](const std::string& url, std::function<void(SchemeResponse)> respond) {
        // Only the application's own page may read the answers from script; any other page (in another
        // window) still gets no access.
        auto plugin = VLMFile::sharedInstance();
        std::string origin = plugin ? plugin->pageOrigin() : std::string();
        WorkerPool::shared().submit([url, origin, respond = std::move(respond)] {
            startLoading(url, [origin, respond](VLMFilesystemURLResponse response) {
                SchemeResponse answer = schemeResponse(response, origin);
                runloop::post(
                    [respond, answer = std::move(answer)]() mutable { respond(std::move(answer)); });
            });
        });
    };
    URLProtocols::registerProtocol(std::string(VLMFilesystemURL::kScheme), handler);
}

} // namespace tessarin
