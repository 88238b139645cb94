/*
 * Serves the web view's vlmfile: requests from the file plugin's file systems. registerProtocol
 * reads the page origin on the calling thread, moves the load to the worker pool and posts the
 * finished answer to the run loop. startLoading resolves the URL through the shared VLMFile. A
 * local file system yields a checked platform path that is streamed later. Any other file system
 * reads the whole file into memory. selectRange applies one Range header through byteRange, and
 * schemeResponse turns the result into the web view's answer, opening the file and adding
 * cross-origin headers.
 */
#include "plugins/storage/file/VLMFilesystemURLProtocol.h"

#include "platform/RunLoop.h"
#include "platform/URLProtocols.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarin {
namespace {

// A 404 with no body and no MIME type; schemeResponse later reports that MIME type as text/plain.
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

// Picks the part of a body of `size` bytes to serve and says so in the headers. The web view takes the
// length from Content-Length when headers are given, so it is always there.
void selectRange(VLMFilesystemURLResponse& response, std::optional<std::string_view> header,
                 std::uint64_t size) {
    // A missing or unparsable header gives nothing, so the whole body is served with status 200. A
    // parsed range outside the body gives 416.
    auto range = header ? VLMFilesystemURLProtocol::byteRange(*header, size) : std::nullopt;
    if (range && !range->satisfiable) {
        response.statusCode = 416;
        response.headers = {{"Cache-Control", "no-cache"},
                            {"Content-Range", fmt::format("bytes */{}", size)}};
        // A 416 carries no file and no body, so schemeResponse sends no bytes.
        response.file.reset();
        response.body.clear();
        response.offset = response.contentLength = 0;
        return;
    }
    response.headers.emplace_back("Accept-Ranges", "bytes");
    // For size 1000 and "bytes=100-199", offset is 100 and length 100, with status 206 and
    // "Content-Range: bytes 100-199/1000".
    response.offset = range ? range->first : 0;
    response.contentLength = range ? range->length : size;
    if (range) {
        response.statusCode = 206;
        response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->first,
                                                                   range->first + range->length - 1, size));
    }
    response.headers.emplace_back("Content-Length", std::to_string(response.contentLength));
}

// Only spaces and tabs count as blanks.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only; a number too large for 64 bits reads as the largest one.
std::optional<std::uint64_t> position(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // value * 10 + digit would pass UINT64_MAX exactly when value > (UINT64_MAX - digit) / 10.
        // Once saturated, the value stays at UINT64_MAX for later digits.
        if (value > (UINT64_MAX - digit) / 10) {
            value = UINT64_MAX;
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace

// Returns nothing for a header it does not understand, including lists with a comma, so the caller
// serves the whole body. Returns an unsatisfiable range when the syntax is valid but no byte of
// the body is named. The unit "bytes=" matches in any letter case.
std::optional<VLMByteRange> VLMFilesystemURLProtocol::byteRange(std::string_view header, std::uint64_t size) {
    header = trimmed(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() ||
        !std::equal(unit.begin(), unit.end(), header.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return std::nullopt;
    std::string_view spec = trimmed(header.substr(unit.size()));
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return std::nullopt;
    std::string_view firstText = trimmed(spec.substr(0, dash));
    std::string_view lastText = trimmed(spec.substr(dash + 1));
    auto first = position(firstText);
    auto last = position(lastText);
    if ((!firstText.empty() && !first) || (!lastText.empty() && !last)) return std::nullopt;
    const VLMByteRange unsatisfiable{false, 0, 0};
    // With size 1000, "-500" gives bytes 500–999, and "-5000" gives all 1000 bytes. "-0", or any
    // suffix of an empty body, is unsatisfiable.
    if (!first) { // "-n": the last n bytes
        if (!last) return std::nullopt;
        if (*last == 0 || size == 0) return unsatisfiable;
        std::uint64_t length = std::min(*last, size);
        return VLMByteRange{true, size - length, length};
    }
    // A reversed range such as "bytes=9-3" is treated as syntax, not as a 416.
    if (last && *last < *first) return std::nullopt;
    // A start at or past the end, such as "bytes=1000-" on 1000 bytes, cannot be served.
    if (*first >= size) return unsatisfiable;
    // The end is clamped to the last byte: with size 1000, "bytes=900-5000" gives 900–999 (100
    // bytes), and "bytes=10-" gives 10–999 (990 bytes).
    std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
    return VLMByteRange{true, *first, end - *first + 1};
}

// The scheme is the text before the first colon, compared without regard to case. Requiring it to
// be shorter than the URL rejects a text with no colon, such as a bare "vlmfile".
bool VLMFilesystemURLProtocol::canInitWithRequest(std::string_view url) {
    std::string_view scheme = url.substr(0, url.find(':'));
    return scheme.size() == VLMFilesystemURL::kScheme.size() && scheme.size() < url.size() &&
           std::equal(scheme.begin(), scheme.end(), VLMFilesystemURL::kScheme.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// With no initialised plugin, every request answers 404.
void VLMFilesystemURLProtocol::startLoading(std::string_view url, std::optional<std::string_view> range,
                                            Completion done) {
    auto plugin = VLMFile::sharedInstance();
    if (!plugin) return done(notFound());
    startLoading(url, *plugin, range, std::move(done));
}

void VLMFilesystemURLProtocol::startLoading(std::string_view url, const VLMFile& plugin,
                                            std::optional<std::string_view> range, Completion done) {
    if (!canInitWithRequest(url)) return done(notFound());
    VLMFilesystemURL parsed = VLMFilesystemURL::fileSystemURLWithString(url);
    auto fileSystem = plugin.filesystemForURL(parsed);
    // A URL whose name matches no registered file system, or one without a full path, answers 404.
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
        selectRange(response, range, static_cast<std::uint64_t>(st.st_size));
        return done(std::move(response));
    }

    // The file system may answer after this returned, from another thread: the completion owns `done`.
    fileSystem->readFileAtURL(parsed, 0, -1,
                              [done, range = range ? std::optional<std::string>(*range) : std::nullopt](
                                  std::optional<Bytes> bytes, std::string mimeType, int error) {
                                  if (!bytes || error != NO_ERROR) return done(notFound());
                                  VLMFilesystemURLResponse response = found(std::move(mimeType));
                                  std::uint64_t size = bytes->size();
                                  response.body = std::move(*bytes);
                                  selectRange(response, range, size);
                                  done(std::move(response));
                              });
}

// Ranges over an in-memory body are sliced here; a file is handed over as a descriptor with its
// offset and length.
SchemeResponse VLMFilesystemURLProtocol::schemeResponse(const VLMFilesystemURLResponse& response,
                                                        const std::string& allowedOrigin) {
    SchemeResponse answer;
    answer.http = true;
    answer.status = response.statusCode;
    // A 404 or 416 has an empty MIME type, which is answered as text/plain.
    answer.mimeType = response.mimeType.empty() ? "text/plain" : response.mimeType;
    answer.headers = response.headers;
    if (response.file) {
        // Only the regular file that was checked: a link put in its place meanwhile is not followed.
        int fd = ::open(response.file->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // The descriptor is closed when the last holder of the shared pointer releases it.
            auto owned = std::shared_ptr<const int>(new int(fd), [](const int* descriptor) {
                ::close(*descriptor);
                delete descriptor;
            });
            answer.streamedFile = SchemeFileRange{std::move(owned), response.offset, response.contentLength};
        } else {
            if (fd >= 0) ::close(fd);
            // If the open or fstat check fails, the range headers are replaced by the plain 404
            // headers.
            answer.status = 404;
            answer.mimeType = "text/plain";
            answer.headers = notFound().headers;
        }
    } else if (response.offset < response.body.size()) {
        auto from = response.body.begin() + static_cast<std::ptrdiff_t>(response.offset);
        auto length = std::min<std::uint64_t>(response.contentLength, response.body.size() - response.offset);
        answer.bytes.assign(from, from + static_cast<std::ptrdiff_t>(length));
    }
    // Cross-origin headers are added only for a non-empty origin, so a file page's "null" is still
    // sent.
    if (!allowedOrigin.empty()) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", allowedOrigin);
        // The page reads these to follow its ranges; they are not readable across origins otherwise.
        answer.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Range");
    }
    return answer;
}

void VLMFilesystemURLProtocol::registerProtocol() {
    // The origin is read here, before the load moves to a worker thread, because pageOrigin runs
    // on the main thread.
    auto handler = [](const SchemeRequest& request, std::function<void(SchemeResponse)> respond) {
        // Only the application's own page may read the answers from script; any other page (in another
        // window) still gets no access.
        auto plugin = VLMFile::sharedInstance();
        std::string origin = plugin ? plugin->pageOrigin() : std::string();
        WorkerPool::shared().submit([url = request.url, range = request.header("Range"), origin,
                                     respond = std::move(respond)] {
            // startLoading may complete on the worker thread or later from a file system's own
            // thread. Either way, the answer is built there and respond is called only from the
            // run loop.
            startLoading(url, range, [origin, respond](VLMFilesystemURLResponse response) {
                SchemeResponse answer = schemeResponse(response, origin);
                runloop::post(
                    [respond, answer = std::move(answer)]() mutable { respond(std::move(answer)); });
            });
        });
    };
    // Registers the handler under the lowercase scheme "vlmfile".
    URLProtocols::registerProtocol(std::string(VLMFilesystemURL::kScheme), handler);
}

} // namespace tessarin
