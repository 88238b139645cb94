#pragma once
// Serves vlmfile://localhost/<file system>/<path> to the web view, independent of any display: the
// shell's scheme handler turns the response into the web view's own. A file of a local file system is
// handed over as a checked path to stream from; other file systems give their bytes.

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

struct VLMFilesystemURLResponse {
    int statusCode = 404;
    std::string httpVersion = "HTTP/1.1";
    std::string mimeType;
    // In order; "Content-Type" is among them for a 200 answer.
    std::vector<std::pair<std::string, std::string>> headers;
    // A regular file inside its file system's root, resolved: stream `contentLength` bytes from it.
    std::optional<std::filesystem::path> file;
    // The body when `file` is empty.
    Bytes body;
    std::uint64_t contentLength = 0;
};

class VLMFilesystemURLProtocol {
public:
    static bool canInitWithRequest(std::string_view url);
    // The answer goes to `done`: at once for a file of a local file system or an error; a file system that
    // hands over bytes (the photo library) may answer later, on another thread. Through the process-wide
    // file plugin; 404 when there is none.
    using Completion = std::function<void(VLMFilesystemURLResponse)>;
    static void startLoading(std::string_view url, Completion done);
    static void startLoading(std::string_view url, const VLMFile& plugin, Completion done);

    // The web view's answer: the file read into the body (off the main thread; the file may change
    // under a mapping, a copy cannot fault). `allowedOrigin`, when not empty, may read the answer from
    // script (the application's page: its origin differs from vlmfile:'s).
    static SchemeResponse schemeResponse(const VLMFilesystemURLResponse& response,
                                         const std::string& allowedOrigin = {});
    // Serves the scheme to every web view made from now on.
    static void registerProtocol();
};

} // namespace tessarin
