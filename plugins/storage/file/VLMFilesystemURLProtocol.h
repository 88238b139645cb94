#pragma once
// Serves vlmfile://localhost/<file system>/<path> to the web view, independent of any display: the
// shell's scheme handler turns the response into the web view's own. A file of a local file system is
// handed over as a checked path to stream from; other file systems give their bytes. Single byte ranges
// are served (206), so media elements can seek.

#include "platform/WebView.h"
#include "values/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin {

class VLMFile;

// The one stretch of a body that a "Range" header asks for.
struct VLMByteRange {
    bool satisfiable = true; // false: nothing of the body can be given (416)
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    bool operator==(const VLMByteRange&) const = default;
};

struct VLMFilesystemURLResponse {
    int statusCode = 404;
    std::string httpVersion = "HTTP/1.1";
    std::string mimeType;
    // In order; "Content-Type" is among them for a 200 or 206 answer.
    std::vector<std::pair<std::string, std::string>> headers;
    // A regular file inside its file system's root, resolved: stream `contentLength` bytes of it from
    // `offset`.
    std::optional<std::filesystem::path> file;
    // The whole body when `file` is empty; `offset` and `contentLength` say which part is served.
    Bytes body;
    std::uint64_t offset = 0;
    std::uint64_t contentLength = 0;
};

class VLMFilesystemURLProtocol {
public:
    static bool canInitWithRequest(std::string_view url);
    // The range a "Range" header value asks of a body of `size` bytes. Nothing means the whole body
    // (another unit than bytes, several ranges, or a value that does not parse are ignored, as HTTP
    // allows); a range that starts at or beyond the end is unsatisfiable.
    static std::optional<VLMByteRange> byteRange(std::string_view header, std::uint64_t size);

    // The answer goes to `done`: at once for a file of a local file system or an error; a file system that
    // hands over bytes (the photo library) may answer later, on another thread. With a "Range" header
    // value the answer is 206 with that part (or 416 when it cannot be given); every 200 says it takes
    // ranges. Through the process-wide file plugin; 404 when there is none.
    using Completion = std::function<void(VLMFilesystemURLResponse)>;
    static void startLoading(std::string_view url, std::optional<std::string_view> range, Completion done);
    static void startLoading(std::string_view url, const VLMFile& plugin, std::optional<std::string_view> range,
                             Completion done);

    // The web view's answer. A file is opened here (off the main thread) and streamed: the web view
    // reads it as it goes, so neither a large file nor the page truncating it meanwhile costs memory or
    // faults. `allowedOrigin`, when not empty, may read the answer from script (the application's page:
    // its origin differs from vlmfile:'s).
    static SchemeResponse schemeResponse(const VLMFilesystemURLResponse& response,
                                         const std::string& allowedOrigin = {});
    // Serves the scheme to every web view made from now on.
    static void registerProtocol();
};

} // namespace tessarin
