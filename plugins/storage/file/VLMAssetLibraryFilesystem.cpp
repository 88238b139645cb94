/*
 * Presents a folder of image and video files as a read-only file system named by assets-library
 * URLs; it is the Pictures folder unless a folder lookup is given. URLs are mapped from their
 * vlmfile form, and an item id is taken from the id query parameter. lookUp resolves that id
 * against the folder, rejects anything outside it or not a regular media file, and opens it. Reads
 * and metadata first obtain photo-library permission through withAccess. They run on the calling
 * thread when the answer is already known, else on a worker. Writing, listing, removal and copying
 * are refused with fixed errors.
 */
#include "plugins/storage/file/VLMAssetLibraryFilesystem.h"

#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/UserDirectories.h"
#include "platform/WorkerPool.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"
#include "plugins/storage/file/VLMPhotoLibraryAccess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVlmfilePrefix = "vlmfile://localhost/assets-library";
constexpr const char* kDeniedText = "User denied access";

// ASCII case folding byte by byte; texts of different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The extension of the last component only; "dir/a.b.jpg" gives "jpg", while ".hidden" and names
// without a dot give none.
std::string extensionOf(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

// A prefix test on the MIME type; any other type makes the item count as not found.
bool isMedia(const std::string& mimeType) {
    return mimeType.rfind("image/", 0) == 0 || mimeType.rfind("video/", 0) == 0;
}

// One item of the library, open for reading, or why there is none.
struct Item {
    int error = NO_ERROR; // NOT_FOUND_ERR, or SECURITY_ERR with `failure` (the lookup failed)
    std::string failure;  // the platform's text of a failed lookup
    // Only one Item owns the descriptor, since copying is deleted; the destructor closes it.
    int fd = -1;
    fs::path real; // every link resolved
    std::string mimeType;
    // Filled by fstat on the open descriptor, so size and time belong to the file actually opened.
    struct stat st {};

    Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    ~Item() {
        if (fd >= 0) ::close(fd);
    }
};

// The path must lie strictly below root: an equal path is rejected, and the next character must be
// '/', so "/pics2/a" is not inside "/pics". A root ending in '/' needs no separator check.
bool inside(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           (root.back() == '/' || path[root.size()] == '/');
}

// Finds the item `id` names in `folder`: a relative path that stays inside the folder once "." and "..",
// encoded or not (the id is decoded once), and every link are resolved; a regular image or video file.
void lookUp(const fs::path& folder, const std::string& id, Item& item) {
    // Starts as not found, so every early return reports that; only the last step sets NO_ERROR.
    item.error = NOT_FOUND_ERR;
    // Absolute ids and embedded NULs are refused before any file system call.
    if (id.empty() || id.front() == '/' || id.find('\0') != std::string::npos) return;
    // The folder is resolved too, so both sides of the inside() comparison are resolved paths.
    char* realFolder = ::realpath(folder.c_str(), nullptr);
    if (!realFolder) return;
    std::string root(realFolder);
    std::free(realFolder);
    auto resolved = VLMLocalFilesystem::resolvePlatformPath(root + "/" + id);
    if (!resolved || !inside(*resolved, root)) return;
    item.real = *resolved;
    // The type is judged from the resolved name, not from the file's content.
    item.mimeType = VLMAssetLibraryFilesystem::getMimeTypeFromPath(*resolved).value_or("");
    if (!isMedia(item.mimeType)) return;
    // No link is left to follow; one put in its place meanwhile is not followed either. Non-blocking, so
    // that a FIFO cannot hang the open.
    item.fd = ::open(item.real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // Only permission errors become SECURITY_ERR with their text; any other failure, such as a
    // link refused by O_NOFOLLOW, stays NOT_FOUND.
    if (item.fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            item.error = SECURITY_ERR;
            item.failure = std::strerror(errno);
        }
        return;
    }
    // A directory, device or FIFO stays NOT_FOUND; its descriptor is still closed with the item.
    if (::fstat(item.fd, &item.st) != 0 || !S_ISREG(item.st.st_mode)) return;
    item.error = NO_ERROR;
}

// Runs `next` with the user's permission: at once when it is known, else on a worker once the user
// answered (the answer comes on the main thread, which must not do the file work).
void withAccess(std::function<void(bool)> next) {
    auto& access = VLMPhotoLibraryAccess::shared();
    // A known answer runs next synchronously on the calling thread.
    if (auto answer = access.decided()) return next(*answer);
    access.request([next = std::move(next)](bool granted) {
        // The user's answer is handed to a worker along with a copy of next.
        WorkerPool::shared().submit([next, granted] { next(granted); });
    });
}

// The id and library folder a URL names, or nothing (no item can be found).
struct Target {
    std::string id;
    fs::path folder;
};

// The URL is put in assets-library form before its id is taken. The folder is looked up again on
// every call.
std::optional<Target> targetOf(const VLMFilesystemURL& url,
                               const VLMAssetLibraryFilesystem::FolderLookup& folderLookup) {
    auto id =
        VLMAssetLibraryFilesystem::idOfAssetURL(VLMAssetLibraryFilesystem::assetLibraryURLForLocalURL(url));
    if (!id) return std::nullopt;
    // An empty lookup function means the Pictures folder; a lookup that yields nothing fails the
    // target.
    auto folder = folderLookup ? folderLookup() : picturesFolder();
    if (!folder) return std::nullopt;
    return Target{std::move(*id), std::move(*folder)};
}

// For example, 2 s and 500000 ns give 2000.5 ms.
double millisecondsOf(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec) / 1e6;
}

// For example, "getFile" gives "getFile not supported for assets-library URLs." with status
// MALFORMED_URL.
VLMPluginResult notSupported(const char* what) {
    return VLMPluginResult::resultWithStatusMessageAsString(
        MALFORMED_URL, fmt::format("{} not supported for assets-library URLs.", what));
}

} // namespace

VLMAssetLibraryFilesystem::VLMAssetLibraryFilesystem(std::string name, FolderLookup folder)
    : VLMFileSystem(std::move(name))
    , folder_(std::move(folder)) {}

// ---- URLs ----

std::string VLMAssetLibraryFilesystem::assetLibraryURLForLocalURL(const VLMFilesystemURL& url) {
    const std::string& text = url.url();
    if (text.rfind(kVlmfilePrefix, 0) == 0) return "assets-library:/" + text.substr(kVlmfilePrefix.size());
    // Another spelling of a vlmfile: URL of this file system (scheme in capitals, escapes in its name).
    if (text.size() > 8 && equalsIgnoringCase(std::string_view(text).substr(0, 8), "vlmfile:"))
        return "assets-library:/" + url.fullPath().value_or("");
    // Anything else, including a URL already in assets-library form, is returned unchanged.
    return text;
}

std::string VLMAssetLibraryFilesystem::assetURLForLibraryPath(std::string_view path) {
    std::string ext = extensionOf(path);
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string encodedExt = percentEncode(ext, "");
    return fmt::format("assets-library://asset/asset.{}?id={}&ext={}", encodedExt, percentEncode(path, "/"),
                       encodedExt);
}

// Accepts only the scheme assets-library, the host "asset" in any case, and a query. The first
// "id=" parameter is decoded once; for example, "ext=JPG&id=a%2Fb.jpg" gives "a/b.jpg". If that
// first id is empty or undecodable, the result is nothing, and later id parameters are ignored.
std::optional<std::string> VLMAssetLibraryFilesystem::idOfAssetURL(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto url = Url::parse(text);
    if (!url || url->scheme != "assets-library" || !equalsIgnoringCase(url->host, "asset") || !url->query)
        return std::nullopt;
    std::string_view query = *url->query;
    // The <= bound still tests the last parameter, including an empty one after a trailing '&'.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view parameter = query.substr(start, end - start);
        if (parameter.rfind("id=", 0) == 0) {
            auto id = percentDecode(parameter.substr(3));
            if (!id || id->empty()) return std::nullopt;
            return id;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> VLMAssetLibraryFilesystem::getMimeTypeFromPath(std::string_view path) {
    return VLMLocalFilesystem::getMimeTypeFromPath(path);
}

// ---- entries ----

Dict VLMAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
    // The last component of the path, with the query kept ("asset.JPG?id=...&ext=JPG").
    std::size_t queryStart = fullPath.find('?');
    // Trailing slashes are trimmed except for a lone "/", so "/dir/" is named "dir".
    std::string_view path = std::string_view(fullPath).substr(0, queryStart);
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::size_t slash = path.find_last_of('/');
    std::string name(path == "/" || path.empty()       ? path
                     : slash == std::string_view::npos ? path
                                                       : path.substr(slash + 1));
    if (queryStart != std::string::npos) name += fullPath.substr(queryStart);
    // An empty full path gets the name "/".
    if (name.empty()) name = "/";
    std::string entryPath = fullPath.empty() ? "/" : fullPath;
    // Directory entries end with '/' in both fullPath and nativeURL.
    if (isDirectory && entryPath.back() != '/') entryPath += '/';
    std::string nativeURL = "assets-library:/" + entryPath;
    if (const auto& transformer = urlTransformer()) nativeURL = transformer(nativeURL);
    return Dict{
        {"isFile", !isDirectory}, {"isDirectory", isDirectory},     {"name", name},
        {"fullPath", entryPath},  {"filesystemName", this->name()}, {"nativeURL", nativeURL},
    };
}

// Nothing when the URL has no full path.
std::optional<Dict> VLMAssetLibraryFilesystem::makeEntryForLocalURL(const VLMFilesystemURL& url) {
    if (!url.fullPath()) return std::nullopt;
    return makeEntryForPath(*url.fullPath(), false);
}

VLMPluginResult VLMAssetLibraryFilesystem::entryForLocalURI(const VLMFilesystemURL& url) {
    // Existence is not checked: the entry only names the item.
    return VLMPluginResult::resultWithStatusMessageAsDictionary(
        OK, makeEntryForPath(url.fullPath().value_or("/"), false));
}

// ---- refusals ----

VLMPluginResult VLMAssetLibraryFilesystem::getFileForURL(const VLMFilesystemURL&, const std::string&,
                                                         const Dict*) {
    return notSupported("getFile");
}
// Each refusal answers at once without looking at its arguments; the error code depends on the
// operation.
VLMPluginResult VLMAssetLibraryFilesystem::getParentForURL(const VLMFilesystemURL&) {
    return fileErrorResult(IO_ERROR, NOT_READABLE_ERR);
}
VLMPluginResult VLMAssetLibraryFilesystem::setMetadataForURL(const VLMFilesystemURL&, const Dict&) {
    return VLMPluginResult::resultWithStatus(ERROR);
}
VLMPluginResult VLMAssetLibraryFilesystem::removeFileAtURL(const VLMFilesystemURL&) {
    return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);
}
VLMPluginResult VLMAssetLibraryFilesystem::recursiveRemoveFileAtURL(const VLMFilesystemURL&) {
    return notSupported("removeRecursively");
}
VLMPluginResult VLMAssetLibraryFilesystem::readEntriesAtURL(const VLMFilesystemURL&) {
    return notSupported("readEntries");
}
VLMPluginResult VLMAssetLibraryFilesystem::truncateFileAtURL(const VLMFilesystemURL&, std::uint64_t) {
    return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
}
VLMPluginResult VLMAssetLibraryFilesystem::writeToFileAtURL(const VLMFilesystemURL&,
                                                            std::span<const std::uint8_t>, bool) {
    return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
}
VLMPluginResult VLMAssetLibraryFilesystem::writeToFileAtURL(const VLMFilesystemURL&,
                                                            std::span<const std::uint8_t>, std::uint64_t) {
    return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
}
void VLMAssetLibraryFilesystem::copyFileToURL(const VLMFilesystemURL&, const std::string&, VLMFileSystem&,
                                              const VLMFilesystemURL&, bool, const ResultCallback& callback) {
    // The copy refusal is delivered through the callback, before this call returns.
    callback(fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR));
}

// ---- reading ----

void VLMAssetLibraryFilesystem::readFileAtURL(const VLMFilesystemURL& url, std::int64_t start,
                                              std::int64_t end, const ReadCallback& callback) {
    // The target is found before permission is asked, so a URL with no id, or no folder, fails
    // with NOT_FOUND and never prompts the user.
    auto target = targetOf(url, folder_);
    if (!target) return callback(std::nullopt, std::string(), NOT_FOUND_ERR);
    withAccess([target = std::move(*target), start, end, callback](bool granted) {
        if (!granted) {
            logf("Error: {}", kDeniedText);
            return callback(std::nullopt, std::string(), SECURITY_ERR);
        }
        // The item lives inside the task, so its descriptor is closed when the task returns.
        Item item;
        lookUp(target.folder, target.id, item);
        if (item.error == SECURITY_ERR) logf("Error: {}", item.failure);
        if (item.error != NO_ERROR) return callback(std::nullopt, std::string(), item.error);
        // From the start (a negative one reads from 0): end - start bytes when the end lies beyond the
        // start, else everything there is.
        std::uint64_t size = static_cast<std::uint64_t>(item.st.st_size);
        // With size 100, start 10 and end 50, the read is 40 bytes from 10. An end of 0, or one
        // not beyond the start, reads the 90 to the end. A start of 150 gives a count of 0.
        std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
        std::uint64_t count = offset < size ? size - offset : 0;
        if (end > 0 && static_cast<std::uint64_t>(end) > offset)
            count = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(end) - offset);
        // Ranges above kMaxReadBytes fail as NOT_READABLE without allocating, keeping the MIME
        // type.
        if (count > kMaxReadBytes) return callback(std::nullopt, item.mimeType, NOT_READABLE_ERR);
        Bytes bytes(static_cast<std::size_t>(count));
        std::size_t got = 0;
        if (!VLMLocalFilesystem::readAt(item.fd, bytes.data(), bytes.size(), offset, got))
            return callback(std::nullopt, item.mimeType, NOT_READABLE_ERR);
        // readAt may return fewer bytes, for example if the file shrank; the buffer is cut to what
        // was read.
        bytes.resize(got);
        callback(std::move(bytes), item.mimeType, NO_ERROR);
    });
}

void VLMAssetLibraryFilesystem::getFileMetadataForURL(const VLMFilesystemURL& url,
                                                      const ResultCallback& callback) {
    auto target = targetOf(url, folder_);
    if (!target) return callback(fileErrorResult(IO_ERROR, NOT_FOUND_ERR));
    // The full path is copied now, since the task may run after this call returns.
    withAccess([target = std::move(*target), fullPath = url.fullPath().value_or(""), callback](bool granted) {
        if (!granted) {
            logf("Error: {}", kDeniedText);
            return callback(fileErrorResult(IO_ERROR, SECURITY_ERR));
        }
        Item item;
        lookUp(target.folder, target.id, item);
        if (item.error == SECURITY_ERR) logf("Error: {}", item.failure);
        if (item.error != NO_ERROR)
            return callback(fileErrorResult(IO_ERROR, static_cast<VLMFileError>(item.error)));
        // The name comes from the resolved path, so a link reports its target's name.
        std::string name = item.real.filename().string();
        Dict metadata{
            {"size", static_cast<std::uint64_t>(item.st.st_size)},
            {"fullPath", fullPath},
            {"name", name},
            {"type", item.mimeType},
            {"lastModifiedDate", millisecondsOf(item.st.st_mtim)},
        };
        callback(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(metadata)));
    });
}

std::optional<std::string> VLMAssetLibraryFilesystem::filesystemPathForURL(const VLMFilesystemURL& url) {
    // Never asks: this may run on the main thread and must answer now.
    if (VLMPhotoLibraryAccess::shared().decided() != true) return std::nullopt;
    auto target = targetOf(url, folder_);
    if (!target) return std::nullopt;
    Item item;
    lookUp(target->folder, target->id, item);
    if (item.error != NO_ERROR) return std::nullopt;
    // The resolved path is returned, and the descriptor opened for the check is closed when item
    // leaves scope.
    return item.real.string();
}

} // namespace tessarin
