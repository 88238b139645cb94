#pragma once
// The page's shared file references, read once for both sharing plugins: null, web addresses
// (http/https), "www/" paths, file URLs, data: URIs (with a "df:" file name), "base64:<name>//<data>",
// "res:" bundle images, application-scheme URLs, file-system URLs (vlmfile:, assets-library:) and plain
// paths. Each resolves to a file on disk with a name and a MIME type; bytes that arrive in the reference
// or from a server are written to a folder of their own per share (ShareStaging) under the container's
// tmp/, never over a file of the user's.

#include "platform/SharePresenter.h"
#include "values/Value.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin::sharing {

struct DataUri {
    std::string mimeType;                // lower case; "text/plain" when the URI names none
    std::optional<std::string> fileName; // the "df:" parameter, as written
    Bytes bytes;
};
// RFC 2397: data:[<type>][;<parameter>]*[;base64],<data>, percent-encoded data without ";base64". A
// parameter "df:<name>" names the file. Nothing for text that is no data: URI or whose data does not
// decode.
std::optional<DataUri> parseDataUri(std::string_view text);

// The file name of a Content-Disposition header (RFC 6266): "filename*" (RFC 8187, UTF-8 or ISO-8859-1)
// before "filename"; quoted strings unescaped. Nothing when the header names none. Not yet safe to use.
std::optional<std::string> fileNameFromContentDisposition(std::string_view header);

// `name` made safe to create in a folder: its last path component, without NUL, control characters,
// quotes, backslashes or leading dots, at most 200 bytes with the extension kept. `fallback` when
// nothing is left.
std::string safeFileName(std::string_view name, std::string_view fallback);

// The name "base64:<name>//<data>" gives, and its data read as base64 with other characters ignored.
struct Base64Reference {
    std::string name;
    Bytes bytes;
};
std::optional<Base64Reference> parseBase64Reference(std::string_view text);

// The last path piece of a web address (before "?" and "#"), percent-decoded; "" when it has none.
std::string lastPathPiece(std::string_view url);

// How "file://" reads: a URL of the file system (the share sheet), or a file of www/ as "file://name"
// and "file:///abs" as an absolute path, with "res:" bundle images (the mail composer).
enum class ReferenceForm { Share, Mail };

struct ReferenceContext {
    std::filesystem::path bundle;    // holds www/
    std::filesystem::path container; // the application container; its tmp/ holds the staged files
    // vlmfile: and assets-library: URLs through the file plugin; none: such references resolve to nothing.
    std::function<std::optional<std::filesystem::path>(const std::string&)> fileSystemPath;
    std::size_t maxBytes = std::size_t{64} << 20; // per download or decoded reference
    double downloadSeconds = 30;
};

// One folder per share under tmp/: the files a share wrote, removed together when it is over.
class ShareStaging {
public:
    // A new folder under `tmp`; nothing when it cannot be made.
    static std::shared_ptr<ShareStaging> create(const std::filesystem::path& tmp);
    ~ShareStaging();
    ShareStaging(const ShareStaging&) = delete;
    ShareStaging& operator=(const ShareStaging&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Writes `bytes` under `name` (made safe first); a name already used in this share gets " 2", " 3",
    // ... before its extension. Any thread.
    std::optional<std::filesystem::path> store(std::string_view name, std::span<const std::uint8_t> bytes);
    // Removes the folder now.
    void discard();
    // Removes it `seconds` from now (the receiving program reads the files meanwhile); the host's tmp/
    // clean-up at quit takes whatever is left. Main thread.
    static void discardLater(std::shared_ptr<ShareStaging> staging, double seconds);

private:
    explicit ShareStaging(std::filesystem::path folder)
        : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// A reference as the page sent it: text, or nothing for null and values of other kinds.
using Reference = std::optional<std::string>;

// Resolves one reference that needs no network (everything but http/https) on the calling thread.
// `problem` says why it gives nothing.
std::optional<SharedFile> resolveLocalReference(const std::string& reference, ReferenceForm form,
                                                const ReferenceContext& context, ShareStaging& staging,
                                                std::string& problem);

// Creates `name` (made safe first) in `folder` without replacing anything: a name in use gets " 2",
// " 3", ... before its extension. Returns the open descriptor (the caller closes it) and the path.
std::optional<std::pair<int, std::filesystem::path>> createUniqueFile(const std::filesystem::path& folder,
                                                                      std::string_view name);
// Copies `source` to a new file named after `name` in `folder` (createUniqueFile); the new path.
std::optional<std::filesystem::path> copyToNewFile(const std::filesystem::path& source,
                                                   const std::filesystem::path& folder, std::string_view name,
                                                   std::string* error = nullptr);

// Whether a mail body is HTML: it holds something tag-like ("<" ... ">").
bool looksLikeHtml(std::string_view text);
// The text of an HTML body: tags dropped, line and paragraph breaks kept, the common entities decoded.
std::string plainTextFromHtml(std::string_view html);

// Whether the reference is a web address (resolved by downloading it).
bool isWebReference(std::string_view reference);

// Resolves every reference off the main thread (downloads through the shared HTTP client, one request
// each, written to their files as they arrive; the rest in the worker pool); `done` runs on the main
// thread with one entry per reference, in order. Failures are logged with `logName` and give nothing.
void resolveReferences(std::vector<Reference> references, ReferenceForm form, ReferenceContext context,
                       std::shared_ptr<ShareStaging> staging, std::string logName,
                       std::function<void(std::vector<std::optional<SharedFile>>)> done);

// resolveReferences whose `done` runs in the order of these calls, whatever order the files resolve in:
// the sheets, menus and drafts it shows then queue in the order the page asked for them. Main thread.
void resolveReferencesInOrder(std::vector<Reference> references, ReferenceForm form, ReferenceContext context,
                              std::shared_ptr<ShareStaging> staging, std::string logName,
                              std::function<void(std::vector<std::optional<SharedFile>>)> done);

} // namespace tessarin::sharing

namespace tessarin {
class VLMPlugin;
namespace sharing {
// The context of `plugin`'s references: its bundle, the container, and the file plugin (service "File")
// when some reference is a file-system URL. Main thread.
ReferenceContext referenceContextFor(VLMPlugin& plugin, const std::vector<Reference>& references);
} // namespace sharing
} // namespace tessarin
