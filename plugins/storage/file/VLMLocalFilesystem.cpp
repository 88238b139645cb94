/*
 * Maps the full paths that pages see onto a directory of the host and carries out entry, listing,
 * read, write, removal, copy and move requests there with POSIX calls. Every request first goes
 * through resolve, which walks the path component by component from the real root, following links
 * the way the kernel would, and refuses a result outside that root; the operation then acts on the
 * resolved real path and turns errno values into file error codes inside plugin results. Writes
 * that replace data keep the old bytes aside or write to a temporary sibling that is renamed over
 * the target, so a failure leaves the file whole. `readOnly_` blocks every change, and the real
 * root is computed once and shared under a lock.
 */
#include "plugins/storage/file/VLMLocalFilesystem.h"

#include "platform/Log.h"
#include "platform/MimeTypes.h"
#include "platform/Url.h"
#include "values/Base64.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tessarin {
namespace fs = std::filesystem;
namespace {

// The freedesktop.org attribute that backup tools honour; the container's stand-in for "do not back up".
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
// The most links one walk follows; the next one makes walk fail, which resolve reports as
// NOT_FOUND_ERR, so a link cycle cannot loop for ever.
constexpr int kMaxSymbolicLinks = 40;

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    // Takes ownership of `fd`; a negative value means nothing is held and nothing is closed.
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Swapping hands the old descriptor to `other`, whose destructor closes it, so `fd =
    // FileDescriptor(open(...))` releases the previous descriptor without a separate close.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Splits on '/' and drops empty pieces, so "//a///b/" gives {"a", "b"} and "" or "/" give nothing;
// the loop runs to i == size so the last piece after the final slash is kept.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) parts.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return parts;
}

// Adds exactly one slash between `directory` and `name` unless `directory` already ends in one:
// "/a" and "b" give "/a/b", "/" and "b" give "/b".
std::string joinPath(const std::string& directory, std::string_view name) {
    std::string out = directory;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Textual parent: "/a/b" gives "/a", while "/a", "a" and "" all give "/", so stepping above the
// top of a path never produces an empty string.
std::string parentPath(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// True when `path` is `root` or lies below it on a component boundary: with root "/data", "/data"
// and "/data/x" are inside but "/data2/x" is not. A root of "/" contains every absolute path.
bool isInside(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path.front() == '/';
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// Walks `parts` from `current` like the kernel does, one component at a time, so that a link anywhere
// (dangling ones too) is seen before any containment check rather than after. Fails on a link loop.
bool walk(std::string& current, const std::vector<std::string>& parts, bool exceptLast) {
    struct Pending {
        std::string name;
        bool isLast;
    };
    // Components still to visit; a link's target is pushed at the front so it is walked before the
    // rest of the original path.
    std::deque<Pending> pending;
    for (std::size_t i = 0; i < parts.size(); ++i)
        pending.push_back({parts[i], i + 1 == parts.size()});
    // Set once a component does not exist; from then on nothing more is looked up, since nothing
    // can exist below it.
    bool missing = false;
    int links = 0;
    while (!pending.empty()) {
        Pending item = std::move(pending.front());
        pending.pop_front();
        // ".." is handled textually on `current`, which at that point is already a real path with
        // links replaced, so it steps up physically just as the kernel would, and may rise above
        // the root; resolve's containment check afterwards catches that.
        if (item.name.empty() || item.name == ".") continue;
        if (item.name == "..") {
            current = parentPath(current);
            continue;
        }
        std::string next = joinPath(current, item.name);
        // With `exceptLast`, the final original component is appended without lstat, so a link
        // there is named itself rather than followed; components that came from a link target are
        // never marked last and are always followed.
        if (missing || (item.isLast && exceptLast)) {
            current = std::move(next);
            continue;
        }
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            // Nothing below a missing component exists either; the rest is taken as written.
            missing = true;
            current = std::move(next);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            current = std::move(next);
            continue;
        }
        std::error_code ec;
        fs::path target = fs::read_symlink(next, ec);
        // A link that cannot be read, or the link past the limit, ends the walk with false;
        // `links` counts across the whole walk, not per component.
        if (ec || ++links > kMaxSymbolicLinks) return false;
        std::string targetText = target.string();
        // An absolute target restarts from "/", while a relative one is read from `current`, which
        // is still the directory that holds the link because `next` was not kept.
        if (!targetText.empty() && targetText.front() == '/') current = "/";
        // Target components go to the front in their own order: pushing "x/y" in reverse puts "x"
        // first, then "y", then the rest of the original path.
        auto targetParts = components(targetText);
        for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it)
            pending.push_front({std::move(*it), false});
    }
    return true;
}

// Trailing slashes are ignored: "/a/b/" gives "b", "b" gives "b", and "/" or "" are returned
// unchanged.
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/" || path.empty()) return std::string(path);
    std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Directories get a trailing slash in their URL, unless fileURLFromPath already ended the URL with
// one.
std::string fileURL(const std::string& path, bool trailingSlash) {
    std::string out = fileURLFromPath(path);
    if (trailingSlash && out.back() != '/') out += '/';
    return out;
}

// stat follows links, so a link to a directory counts as a directory; any stat failure counts as
// not a directory.
bool isDirectoryPath(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes every byte or fails. With `positioned`, pwrite places each piece at offset + done and
// leaves the file position alone; otherwise write uses the descriptor's position, which for
// O_APPEND is the end of the file. EINTR is retried, and a return of 0 counts as failure so the
// loop cannot spin.
bool writeAll(int fd, std::span<const std::uint8_t> data, std::uint64_t offset, bool positioned) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = positioned ? ::pwrite(fd, data.data() + done, data.size() - done,
                                          static_cast<off_t>(offset + done))
                               : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes a write is about to cover, kept so that a failed write can put them back. They go to an
// unnamed file beside the target (copied in the kernel, no memory held) or, where that is not possible,
// to memory.
class CoveredBytes {
public:
    ~CoveredBytes() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Records the range even when it is empty, so restore has nothing to do. The unnamed O_TMPFILE
    // file is made in `directory` so that copy_file_range can move bytes between files on the same
    // file system; if either the open or the copy fails, the bytes are read into memory instead.
    bool save(int fd, const fs::path& directory, std::uint64_t offset, std::uint64_t length) {
        offset_ = offset;
        length_ = length;
        if (length == 0) return true;
        fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0 && copyRange(fd, static_cast<off_t>(offset), fd_, 0, length)) return true;
        // Any partial copy into the temporary file is dropped with it; the memory path starts over
        // from `offset`.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        memory_.resize(static_cast<std::size_t>(length));
        std::size_t got = 0;
        if (!VLMLocalFilesystem::readAt(fd, memory_.data(), memory_.size(), offset, got)) return false;
        // A file shorter than offset + length yields fewer bytes; `length_` shrinks with them so
        // restore puts back only what was really there.
        memory_.resize(got);
        length_ = got;
        return true;
    }

    // Puts the saved bytes back at their original offset, from the temporary file if it holds
    // them, otherwise from memory.
    bool restore(int fd) const {
        if (length_ == 0) return true;
        if (fd_ >= 0) return copyRange(fd_, 0, fd, static_cast<off_t>(offset_), length_);
        return writeAll(fd, memory_, offset_, true);
    }

private:
    // copy_file_range advances both offsets itself, so the loop only has to count down; EINTR is
    // retried and 0 copied bytes counts as failure.
    static bool copyRange(int from, off_t fromOffset, int to, off_t toOffset, std::uint64_t length) {
        while (length > 0) {
            ssize_t n =
                ::copy_file_range(from, &fromOffset, to, &toOffset, static_cast<std::size_t>(length), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    Bytes memory_;
};

// A name for a temporary sibling of `target` that nothing else uses.
fs::path temporarySibling(const fs::path& target) {
    // One generator per thread, seeded once, so concurrent callers never share its state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // For target "/d/f.txt" this gives "/d/.f.txt.<16 hex digits>.partial": a hidden file in the
    // same directory, so renaming it over the target stays on one file system. Callers open it
    // with O_EXCL, which fails rather than reusing a name that already exists.
    return target.parent_path() / fmt::format(".{}.{:016x}.partial", target.filename().string(), random());
}

// Copy and move failures as file error codes.
int codeForCopyError(int error, int fallback) {
    // Read, space, and permission failures get their own codes; any other errno gives `fallback`,
    // or INVALID_MODIFICATION_ERR when the caller set none.
    switch (error) {
    case EIO:
    case EFBIG:
        return NOT_READABLE_ERR;
    case ENOSPC:
    case EDQUOT:
        return QUOTA_EXCEEDED_ERR;
    case EACCES:
    case EPERM:
    case EROFS:
        return NO_MODIFICATION_ALLOWED_ERR;
    default:
        return fallback == NO_ERROR ? INVALID_MODIFICATION_ERR : fallback;
    }
}

// A name for one directory entry: not empty, not "." or "..", with no slash to reach another
// directory and no NUL to cut the path short.
bool validName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

VLMLocalFilesystem::VLMLocalFilesystem(std::string name, std::string root, bool readOnly)
    : VLMFileSystem(std::move(name))
    , fsRoot_(std::move(root))
    , readOnly_(readOnly) {}

// ---- path mapping ----

std::string VLMLocalFilesystem::stripQueryParametersFromPath(std::string_view path) {
    // Everything from the first '?' on is dropped: "/a/b?x=1" gives "/a/b".
    return std::string(path.substr(0, path.find('?')));
}

// Folds "." and ".." without touching the disk; ".." above the top is dropped, so "/../a/./b/.."
// gives "/a", "a/../.." gives "", and a relative path stays relative.
std::string VLMLocalFilesystem::normalizePath(std::string_view path) {
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> kept;
    for (auto& part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out;
}

// A purely textual mapping that follows no links: root "/data/" and full path "a/../b?x" give
// "/data/b"; an empty or "/" path gives the root itself.
std::string VLMLocalFilesystem::filesystemPathForFullPath(std::string_view fullPath) const {
    std::string folded = normalizePath(stripQueryParametersFromPath(fullPath));
    std::string root = fsRoot_;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (folded.empty() || folded == "/") return root;
    if (folded.front() != '/') folded.insert(folded.begin(), '/');
    // A root of "/" must not be prefixed, or "/b" would turn into "//b".
    return root == "/" ? folded : root + folded;
}

// The inverse mapping: a host path under either the configured root or its real path becomes a
// full path. With root "/data", "/data/x/" gives "/x", "/data" gives "/", and "/other" gives
// nothing.
std::optional<std::string> VLMLocalFilesystem::fullPathForFileSystemPath(std::string_view path) const {
    std::string given(path);
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    // The real root is tried as well, so paths already passed through realpath or resolve map back
    // even when the configured root goes through a link.
    std::vector<std::string> roots{fsRoot_};
    if (auto real = realRoot()) roots.push_back(*real);
    for (std::string root : roots) {
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (!isInside(given, root)) continue;
        std::string rest = root == "/" ? given : given.substr(root.size());
        return rest.empty() ? std::string("/") : rest;
    }
    return std::nullopt;
}

std::optional<VLMFilesystemURL>
VLMLocalFilesystem::URLforFullPath(std::optional<std::string_view> fullPath) const {
    if (!fullPath) return std::nullopt;
    // "?" stays a delimiter: a query in a full path stays a query.
    std::string escaped = percentEncode(*fullPath, kUrlFragmentAllowed);
    // A full path that already starts with '/' is appended as is; otherwise a slash is inserted,
    // so both "/a" and "a" give ".../<name>/a".
    std::string text = !escaped.empty() && escaped.front() == '/'
                           ? fmt::format("{}://localhost/{}{}", VLMFilesystemURL::kScheme, name(), escaped)
                           : fmt::format("{}://localhost/{}/{}", VLMFilesystemURL::kScheme, name(), escaped);
    return VLMFilesystemURL::fileSystemURLWithString(text);
}

std::optional<VLMFilesystemURL> VLMLocalFilesystem::URLforFilesystemPath(const std::string& path) {
    auto full = fullPathForFileSystemPath(path);
    if (!full) return std::nullopt;
    return URLforFullPath(*full);
}

// resolve serves only as a check here (NUL, links leading outside, link loops); the path returned
// is the textual mapping of the normalized full path, not the resolved real path.
std::optional<std::string> VLMLocalFilesystem::filesystemPathForURL(const VLMFilesystemURL& url) {
    if (!url.fullPath()) return std::nullopt;
    Resolved resolved = resolve(*url.fullPath());
    if (resolved.error != NO_ERROR) return std::nullopt;
    return filesystemPathForFullPath(resolved.fullPath);
}

// Resolves every link of an absolute host path starting from "/"; unlike resolve there is no root,
// so no containment check is made. A relative path, one with a NUL, or a link loop gives nothing.
std::optional<std::string> VLMLocalFilesystem::resolvePlatformPath(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/' ||
        absolutePath.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string current = "/";
    // Every component is followed, the last included, so a path that names a link resolves to its
    // target.
    if (!walk(current, components(absolutePath), false)) return std::nullopt;
    return current;
}

// The first successful realpath is cached for all later calls; a failure (root missing) is not
// cached, so it is tried again next time.
std::optional<std::string> VLMLocalFilesystem::realRoot() const {
    std::lock_guard lock(realRootLock_);
    if (realRoot_) return realRoot_;
    char* real = ::realpath(fsRoot_.c_str(), nullptr);
    if (!real) return std::nullopt;
    realRoot_ = std::string(real);
    std::free(real);
    return realRoot_;
}

// Produces two paths: `fullPath`, the normalized path the page sees, and `real`, the host path
// after links. `real` may name something that does not exist yet (the walk takes missing
// components as written), so the error stays NO_ERROR and callers stat it themselves.
VLMLocalFilesystem::Resolved VLMLocalFilesystem::resolve(std::string_view fullPath, Follow follow) const {
    Resolved resolved;
    // A query never names a file; it is cut off before any check.
    std::string_view path = fullPath.substr(0, fullPath.find('?'));
    if (path.find('\0') != std::string_view::npos) {
        resolved.error = ENCODING_ERR;
        return resolved;
    }
    // Normalizing first means ".." from the page cannot climb above the root; only ".." found
    // inside link targets reaches walk.
    std::vector<std::string> parts = components(normalizePath(path));
    resolved.fullPath = "/";
    for (std::size_t i = 0; i < parts.size(); ++i)
        resolved.fullPath += (i ? "/" : "") + parts[i];

    // The walk starts at the real root, so a root reached through links is compared against its
    // own real path in the containment check.
    auto root = realRoot();
    if (!root) {
        resolved.error = NOT_FOUND_ERR;
        return resolved;
    }

    std::string current = *root;
    // Returns false only on a link loop or an unreadable link, both reported as NOT_FOUND_ERR.
    if (!walk(current, parts, follow == Follow::ExceptLast)) {
        resolved.error = NOT_FOUND_ERR;
        return resolved;
    }
    // A link anywhere in the path whose target lies outside the root ends here with SECURITY_ERR,
    // even when the target does not exist.
    if (!isInside(current, *root)) {
        resolved.error = SECURITY_ERR;
        return resolved;
    }
    resolved.real = current;
    return resolved;
}

// ---- entries ----

std::string VLMLocalFilesystem::nativeURLFor(const std::string& fullPath) const {
    // The kind comes from the resolved path, but the URL is built from the textual mapping, so a
    // link inside the root keeps its own name in the URL.
    Resolved resolved = resolve(fullPath);
    bool directory = resolved.error == NO_ERROR && isDirectoryPath(resolved.real);
    std::string url = fileURL(filesystemPathForFullPath(fullPath), directory);
    // A transformer, when one is set, rewrites every native URL given out.
    if (const auto& transformer = urlTransformer()) url = transformer(url);
    return url;
}

// `name` comes from the path without its query, while `fullPath` keeps the query; a directory's
// full path gains a trailing slash, so "/docs" becomes "/docs/".
Dict VLMLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
    std::string name = lastPathComponent(stripQueryParametersFromPath(fullPath));
    if (name.empty()) name = "/";
    std::string entryPath = fullPath.empty() ? "/" : fullPath;
    if (isDirectory && entryPath.back() != '/') entryPath += '/';
    return Dict{
        {"isFile", !isDirectory}, {"isDirectory", isDirectory},     {"name", name},
        {"fullPath", entryPath},  {"filesystemName", this->name()}, {"nativeURL", nativeURLFor(fullPath)},
    };
}

// Gives nothing when resolve fails or nothing exists at the resolved path; stat follows the final
// link, so a link to a directory gives a directory entry.
std::optional<Dict> VLMLocalFilesystem::makeEntryForLocalURL(const VLMFilesystemURL& url) {
    if (!url.fullPath()) return std::nullopt;
    Resolved resolved = resolve(*url.fullPath());
    struct stat st;
    if (resolved.error != NO_ERROR || ::stat(resolved.real.c_str(), &st) != 0) return std::nullopt;
    // The query cut off by resolve is put back, so the entry's full path is the one the page asked
    // for.
    std::string fullPath = resolved.fullPath;
    if (auto query = url.fullPath()->find('?'); query != std::string::npos)
        fullPath += url.fullPath()->substr(query);
    return makeEntryForPath(fullPath, S_ISDIR(st.st_mode));
}

// Called when building the entry failed: a second resolve tells an encoding or security error
// apart from something that is simply missing, which becomes NOT_FOUND_ERR.
VLMPluginResult VLMLocalFilesystem::entryForLocalURI(const VLMFilesystemURL& url) {
    if (auto entry = makeEntryForLocalURL(url))
        return VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(*entry));
    if (url.fullPath()) {
        Resolved resolved = resolve(*url.fullPath());
        if (resolved.error != NO_ERROR && resolved.error != NOT_FOUND_ERR)
            return fileErrorResult(IO_ERROR, resolved.error);
    }
    return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
}

// ---- lookups ----

bool VLMLocalFilesystem::valueForKeyIsNumber(const Dict& dictionary, std::string_view key) {
    // Booleans count as numbers here, so both `true` and 1 pass this check for flags.
    auto it = dictionary.find(key);
    return it != dictionary.end() && (it->second.isNumber() || it->second.isBool());
}

VLMPluginResult VLMLocalFilesystem::getFileForURL(const VLMFilesystemURL& base,
                                                  const std::string& requestedPath, const Dict* options) {
    // A flag is set only when its value is a number or boolean that reads as true; any other value
    // counts as unset.
    auto flag = [options](std::string_view key) {
        return options && valueForKeyIsNumber(*options, key) && options->find(key)->second.boolOr(false);
    };
    bool create = flag("create");
    bool exclusive = flag("exclusive");
    bool directoryRequest = flag("getDir");

    // A ':' or NUL in the requested path is refused before any lookup.
    if (requestedPath.find(':') != std::string::npos || requestedPath.find('\0') != std::string::npos)
        return fileErrorResult(IO_ERROR, ENCODING_ERR);

    // The requested path is joined below the base entry's path and normalized by resolve, so
    // "a/../b" from "/dir" gives "/dir/b" and ".." cannot climb above the root.
    std::string joined =
        fmt::format("{}/{}", stripQueryParametersFromPath(base.fullPath().value_or("")), requestedPath);
    Resolved resolved = resolve(joined);
    if (resolved.error != NO_ERROR) return fileErrorResult(IO_ERROR, resolved.error);

    struct stat st;
    // stat follows a final link, so a link is judged by its target.
    bool exists = ::stat(resolved.real.c_str(), &st) == 0;
    bool isDirectory = exists && S_ISDIR(st.st_mode);

    // Without `create`, the existing entry must be of the requested kind; with `create`, the kind
    // is not checked and the entry is reported as the kind asked for.
    if (exists && !create && isDirectory != directoryRequest)
        return fileErrorResult(IO_ERROR, TYPE_MISMATCH_ERR);
    if (!exists && !create) return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    // Create and exclusive fail on any existing entry; create alone on an existing one returns it
    // unchanged.
    if (exists && create && exclusive) return fileErrorResult(IO_ERROR, PATH_EXISTS_ERR);
    if (!exists && create) {
        if (readOnly_) return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
        if (directoryRequest) {
            if (::mkdir(resolved.real.c_str(), 0755) != 0) {
                logf("error creating directory: {}", errorText(errno));
                return fileErrorResult(IO_ERROR, ABORT_ERR);
            }
        } else {
            // O_EXCL makes the open fail if something appeared since the stat; the descriptor is
            // only needed for the create and is closed on scope exit.
            FileDescriptor fd(::open(resolved.real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (!fd) return fileErrorResult(IO_ERROR, ABORT_ERR);
        }
    }
    // A query in the requested path stays in the entry's full path, as it does for resolved URLs.
    std::string fullPath = resolved.fullPath;
    if (auto query = joined.find('?'); query != std::string::npos) fullPath += joined.substr(query);
    return VLMPluginResult::resultWithStatusMessageAsDictionary(OK,
                                                                makeEntryForPath(fullPath, directoryRequest));
}

// The root's parent is the root itself; the parent is resolved again so a link in the path is
// checked for containment like any other.
VLMPluginResult VLMLocalFilesystem::getParentForURL(const VLMFilesystemURL& url) {
    Resolved self = resolve(url.fullPath().value_or(""));
    if (self.error != NO_ERROR) return fileErrorResult(IO_ERROR, self.error);
    std::string parent = self.isRoot() ? "/" : parentPath(self.fullPath);
    Resolved resolved = resolve(parent);
    struct stat st;
    if (resolved.error != NO_ERROR) return fileErrorResult(IO_ERROR, resolved.error);
    if (::stat(resolved.real.c_str(), &st) != 0) return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    return VLMPluginResult::resultWithStatusMessageAsDictionary(
        OK, makeEntryForPath(resolved.fullPath, S_ISDIR(st.st_mode)));
}

// Only the backup key is handled, and only as a number or boolean; any other metadata, or a
// read-only file system, gives ERROR.
VLMPluginResult VLMLocalFilesystem::setMetadataForURL(const VLMFilesystemURL& url, const Dict& metadata) {
    constexpr std::string_view key = "com.apple.MobileBackup";
    if (readOnly_ || !valueForKeyIsNumber(metadata, key)) return VLMPluginResult::resultWithStatus(ERROR);
    Resolved resolved = resolve(url.fullPath().value_or(""));
    if (resolved.error != NO_ERROR) return VLMPluginResult::resultWithStatus(ERROR);
    // A true value sets the backup attribute on the resolved path; a false value removes it.
    bool excluded = metadata.find(key)->second.boolOr(false);
    int status = excluded ? ::setxattr(resolved.real.c_str(), kBackupAttribute, "false", 5, 0)
                          : ::removexattr(resolved.real.c_str(), kBackupAttribute);
    // Removing an attribute that was never set fails with ENODATA, which still counts as success.
    if (status != 0 && !(!excluded && errno == ENODATA)) return VLMPluginResult::resultWithStatus(ERROR);
    return VLMPluginResult::resultWithStatus(OK);
}

// ---- removal ----

VLMPluginResult VLMLocalFilesystem::removeItem(const fs::path& path, bool recursive) {
    // The error_code overloads report failure through `ec` instead of throwing; remove fails on a
    // non-empty directory, remove_all takes everything below.
    std::error_code ec;
    if (recursive)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (!ec) return VLMPluginResult::resultWithStatus(OK);
    logf("error removing filesystem entry at {}: {}", path.string(), ec.message());
    // Failures are logged and mapped: missing gives NOT_FOUND_ERR, permission or read-only media
    // gives NO_MODIFICATION_ALLOWED_ERR, anything else ABORT_ERR.
    switch (ec.value()) {
    case ENOENT:
        return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    case EACCES:
    case EPERM:
    case EROFS:
        return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
    default:
        return fileErrorResult(IO_ERROR, ABORT_ERR);
    }
}

VLMPluginResult VLMLocalFilesystem::removeFileAtURL(const VLMFilesystemURL& url) {
    // The last component is not followed, so removing a link removes the link itself, never its
    // target.
    Resolved resolved = resolve(url.fullPath().value_or(""), Follow::ExceptLast);
    if (resolved.error != NO_ERROR) return fileErrorResult(IO_ERROR, resolved.error);
    if (resolved.isRoot() || readOnly_) return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
    struct stat st;
    if (::lstat(resolved.real.c_str(), &st) != 0) return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    std::error_code ec;
    // A directory is removed only when empty; if is_empty itself fails it returns false, which
    // also gives INVALID_MODIFICATION_ERR.
    if (S_ISDIR(st.st_mode) && !fs::is_empty(resolved.real, ec))
        return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);
    return removeItem(resolved.real, false);
}

// Like removeFileAtURL, a final link is removed itself; anything else, a directory included, is
// removed with all its contents.
VLMPluginResult VLMLocalFilesystem::recursiveRemoveFileAtURL(const VLMFilesystemURL& url) {
    Resolved resolved = resolve(url.fullPath().value_or(""), Follow::ExceptLast);
    if (resolved.error != NO_ERROR) return fileErrorResult(IO_ERROR, resolved.error);
    if (resolved.isRoot() || readOnly_) return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
    struct stat st;
    // lstat ensures something is there, even a dangling link, before removal; a failure other than
    // ENOENT gives ABORT_ERR.
    if (::lstat(resolved.real.c_str(), &st) != 0) {
        logf("error removing filesystem entry at {}: {}", resolved.real.string(), errorText(errno));
        return fileErrorResult(IO_ERROR, errno == ENOENT ? NOT_FOUND_ERR : ABORT_ERR);
    }
    return removeItem(resolved.real, true);
}

// ---- listing ----

VLMPluginResult VLMLocalFilesystem::readEntriesAtURL(const VLMFilesystemURL& url) {
    // A resolved path that is missing or not a directory makes the iterator fail, reported as
    // NOT_FOUND_ERR.
    Resolved resolved = resolve(url.fullPath().value_or(""));
    if (resolved.error != NO_ERROR) return fileErrorResult(IO_ERROR, resolved.error);
    std::error_code ec;
    fs::directory_iterator it(resolved.real, ec);
    if (ec) return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    Array entries;
    // increment with `ec` ends the loop on an error without throwing; the check after the loop
    // turns that into NOT_FOUND_ERR and drops the entries gathered so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string childFullPath = joinPath(resolved.fullPath, it->path().filename().string());
        // A link's kind is that of its target, but only for a target inside the root.
        Resolved child = resolve(childFullPath);
        // A child link that resolves outside the root, or does not resolve, is listed as a file.
        bool directory = child.error == NO_ERROR && isDirectoryPath(child.real);
        entries.emplace_back(makeEntryForPath(childFullPath, directory));
    }
    if (ec) return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    return VLMPluginResult::resultWithStatusMessageAsArray(OK, std::move(entries));
}

// ---- writing ----

VLMPluginResult VLMLocalFilesystem::truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) {
    // A missing file is not an error here: nothing is created, and the answer is length 0.
    Resolved resolved = resolve(url.fullPath().value_or(""));
    if (resolved.error != NO_ERROR && resolved.error != NOT_FOUND_ERR)
        return fileErrorResult(IO_ERROR, resolved.error);
    if (readOnly_) return fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR);
    // A position that does not fit in off_t is refused before the cast below.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);
    std::int64_t length = 0;
    // Only a regular file is cut; anything else, or a file that fails to open, reports length 0.
    if (resolved.error == NO_ERROR) {
        FileDescriptor fd(::open(resolved.real.c_str(), O_WRONLY | O_CLOEXEC));
        struct stat st;
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            // On success the new length is the position; if ftruncate fails, the answer is the
            // size the file still has.
            if (::ftruncate(fd.get(), static_cast<off_t>(position)) == 0)
                length = static_cast<std::int64_t>(position);
            else
                length = ::fstat(fd.get(), &st) == 0 ? st.st_size : 0;
        }
    }
    return VLMPluginResult::resultWithStatusMessageAsNSInteger(OK, length);
}

// Writes `data` either at the end (append) or over a file cut to zero first (O_TRUNC); the file is
// created if missing. An empty `data` still creates or empties the file and answers 0.
VLMPluginResult VLMLocalFilesystem::writeToFileAtURL(const VLMFilesystemURL& url,
                                                     std::span<const std::uint8_t> data, bool append) {
    if (!url.fullPath()) return fileErrorResult(ERROR, NOT_FOUND_ERR);
    Resolved resolved = resolve(*url.fullPath());
    if (resolved.error != NO_ERROR) return fileErrorResult(ERROR, resolved.error);
    if (readOnly_) return fileErrorResult(ERROR, NO_MODIFICATION_ALLOWED_ERR);
    FileDescriptor fd(
        ::open(resolved.real.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644));
    if (!fd) return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
    if (data.empty()) return VLMPluginResult::resultWithStatusMessageAsDouble(OK, 0);
    struct stat st;
    // The size read here is the length before the write: 0 after O_TRUNC, the old end for an
    // append. A failed write cuts the file back to it.
    bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!writeAll(fd.get(), data, 0, false)) {
        // A half-written append is taken back, so that a failed write leaves the file as it was.
        if (regular && ::ftruncate(fd.get(), st.st_size) != 0)
            logf("error restoring {} after a failed write", resolved.real.string());
        return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
    }
    return VLMPluginResult::resultWithStatusMessageAsNSInteger(OK, static_cast<std::int64_t>(data.size()));
}

// Writes `data` at `position` and cuts the file there: a 20-byte file written with 3 bytes at
// position 5 ends as 8 bytes. The whole write is refused when position + size would not fit in
// off_t.
VLMPluginResult VLMLocalFilesystem::writeToFileAtURL(const VLMFilesystemURL& url,
                                                     std::span<const std::uint8_t> data,
                                                     std::uint64_t position) {
    if (!url.fullPath()) return fileErrorResult(ERROR, NOT_FOUND_ERR);
    Resolved resolved = resolve(*url.fullPath());
    if (resolved.error != NO_ERROR) return fileErrorResult(ERROR, resolved.error);
    if (readOnly_) return fileErrorResult(ERROR, NO_MODIFICATION_ALLOWED_ERR);
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - data.size())
        return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
    // O_RDWR rather than O_WRONLY, since CoveredBytes must read the bytes about to be overwritten.
    FileDescriptor fd(::open(resolved.real.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        // A missing file is not grown to the position first: the cut finds nothing to cut, and the
        // append makes a file that holds only the new bytes.
        fd = FileDescriptor(::open(resolved.real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        position = 0;
    }
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
    // The new end: position plus the number of bytes written; everything after it goes.
    off_t end = static_cast<off_t>(position + data.size());
    if (data.empty()) {
        // An empty write only cuts or grows the file to `position`.
        if (::ftruncate(fd.get(), end) != 0) return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
        return VLMPluginResult::resultWithStatusMessageAsDouble(OK, 0);
    }
    // The new bytes go in before the old tail is cut, and the bytes they cover are kept aside until
    // then: a write that fails (a full disk) leaves the file as it was instead of truncated.
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    CoveredBytes covered;
    // Only the old bytes that the data overlaps are saved: an 8-byte file written with 10 bytes at
    // position 4 saves bytes 4 to 7 (4 bytes); a write at or past the end saves none.
    std::uint64_t coveredLength = position < size ? std::min<std::uint64_t>(data.size(), size - position) : 0;
    if (!covered.save(fd.get(), resolved.real.parent_path(), position, coveredLength))
        return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
    // Both steps must succeed; the answer is the number of bytes written.
    if (writeAll(fd.get(), data, position, true) && ::ftruncate(fd.get(), end) == 0)
        return VLMPluginResult::resultWithStatusMessageAsNSInteger(OK,
                                                                   static_cast<std::int64_t>(data.size()));
    // On failure the saved bytes go back and the file is cut to its old size, which also removes
    // bytes a write past the old end had added.
    if (!covered.restore(fd.get()) || ::ftruncate(fd.get(), st.st_size) != 0)
        logf("error restoring {} after a failed write", resolved.real.string());
    return fileErrorResult(ERROR, INVALID_MODIFICATION_ERR);
}

// ---- reading ----

std::optional<std::string> VLMLocalFilesystem::getMimeTypeFromPath(std::string_view path) {
    // Uses the text after the last dot of the last component: "a.tar.gz" gives "gz". A name with
    // no dot, a leading dot only (".profile") or a trailing dot gives nothing.
    std::string name = lastPathComponent(path);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return MimeTypes::forExtension(std::string_view(name).substr(dot + 1));
}

std::optional<std::string> VLMLocalFilesystem::mimeTypeForFileAtPath(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // An existing file with no known extension is reported as "application/octet-stream"; a
    // missing file gives nothing.
    return getMimeTypeFromPath(path).value_or("application/octet-stream");
}

// A descriptor and the byte range to read from it, or an error; the destructor closes the
// descriptor, including on error paths.
struct VLMLocalFilesystem::OpenRange {
    std::string mimeType;
    int error = NO_ERROR;
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    ~OpenRange() {
        if (fd >= 0) ::close(fd);
    }
};

VLMLocalFilesystem::OpenRange VLMLocalFilesystem::openRange(const VLMFilesystemURL& url, std::int64_t start,
                                                            std::int64_t end) const {
    OpenRange range;
    std::string fullPath = url.fullPath().value_or("");
    range.mimeType = getMimeTypeFromPath(filesystemPathForFullPath(fullPath)).value_or("*/*");
    Resolved resolved = resolve(fullPath);
    if (resolved.error != NO_ERROR) {
        range.error = resolved.error;
        return range;
    }
    // Only regular files: a FIFO would block the open and a device would never end.
    range.fd = ::open(resolved.real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (range.fd < 0 || ::fstat(range.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        range.error = NOT_FOUND_ERR;
        return range;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // A negative start reads from the beginning; an offset at or past the end gives a count of 0.
    range.offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
    range.count = range.offset < size ? size - range.offset : 0;
    // A negative end reads to the end of the file; otherwise the range is [start, end): size 100,
    // start 10, end 30 gives offset 10 and count 20.
    if (end >= 0 && end - start >= 0)
        range.count = std::min<std::uint64_t>(range.count, static_cast<std::uint64_t>(end - start));
    // A range above kMaxReadBytes is refused as NOT_READABLE_ERR rather than read into memory.
    if (range.count > kMaxReadBytes) range.error = NOT_READABLE_ERR;
    return range;
}

void VLMLocalFilesystem::readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       const ReadCallback& callback) {
    OpenRange range = openRange(url, start, end);
    if (range.error != NO_ERROR) return callback(std::nullopt, range.mimeType, range.error);
    // The buffer holds the whole range; if the file shrank since fstat, the read ends early and
    // the buffer is cut to what came.
    Bytes bytes(static_cast<std::size_t>(range.count));
    std::size_t got = 0;
    if (!VLMLocalFilesystem::readAt(range.fd, bytes.data(), bytes.size(), range.offset, got))
        return callback(std::nullopt, range.mimeType, NOT_READABLE_ERR);
    bytes.resize(got);
    callback(std::move(bytes), range.mimeType, NO_ERROR);
}

// Reads and encodes the range one chunk at a time, so only one chunk of raw bytes is held at once.
void VLMLocalFilesystem::readFileAsBase64AtURL(const VLMFilesystemURL& url, std::int64_t start,
                                               std::int64_t end, const Base64ReadCallback& callback) {
    OpenRange range = openRange(url, start, end);
    if (range.error != NO_ERROR) return callback(std::nullopt, range.mimeType, range.error);
    // Chunks of a multiple of three bytes encode without padding until the last one.
    constexpr std::size_t kChunk = 3 * 64 * 1024;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(range.count, kChunk)));
    std::string text;
    // Room for the complete encoding: 10 bytes need (10 + 2) / 3 * 4 = 16 characters.
    text.reserve(static_cast<std::size_t>((range.count + 2) / 3 * 4));
    std::uint64_t done = 0;
    while (done < range.count) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(range.count - done, kChunk));
        std::size_t got = 0;
        if (!VLMLocalFilesystem::readAt(range.fd, chunk.data(), want, range.offset + done, got))
            return callback(std::nullopt, range.mimeType, NOT_READABLE_ERR);
        // A zero or short read means the file ended early; what was read so far is still returned
        // as success.
        if (got == 0) break;
        base64::appendEncoded(text, std::span(chunk.data(), got));
        done += got;
        if (got < want) break;
    }
    callback(std::move(text), range.mimeType, NO_ERROR);
}

// A resolve failure other than NOT_FOUND_ERR (security, encoding) is passed on as is; a missing
// file is logged as ENOENT and reported as NOT_FOUND_ERR.
void VLMLocalFilesystem::getFileMetadataForURL(const VLMFilesystemURL& url, const ResultCallback& callback) {
    std::string fullPath = url.fullPath().value_or("");
    Resolved resolved = resolve(fullPath);
    if (resolved.error != NO_ERROR && resolved.error != NOT_FOUND_ERR)
        return callback(fileErrorResult(ERROR, resolved.error));
    struct stat st;
    if (resolved.error != NO_ERROR || ::stat(resolved.real.c_str(), &st) != 0) {
        int error = resolved.error != NO_ERROR ? ENOENT : errno;
        logf("error getting metadata: {}", errorText(error));
        return callback(fileErrorResult(ERROR, error == ENOENT ? NOT_FOUND_ERR : ABORT_ERR));
    }
    // Name and type follow the path the page sees, not the name a link points at.
    std::string platformPath = filesystemPathForFullPath(fullPath);
    // Size is reported only for regular files, 0 otherwise; the modification time is given in
    // milliseconds, so 2 s plus 500000000 ns gives 2500.
    Dict metadata{
        {"fullPath", fullPath},
        {"type", getMimeTypeFromPath(platformPath).value_or("application/octet-stream")},
        {"name", lastPathComponent(platformPath)},
        {"size", S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : std::uint64_t{0}},
        {"lastModifiedDate",
         static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6},
    };
    callback(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(metadata)));
}

// ---- copy and move ----

bool VLMLocalFilesystem::canCopyMoveSrc(const fs::path& source, const fs::path& destination) {
    // Refuses a target at or below the source: source "/r/a" with target "/r/a/b" is refused,
    // "/r/ab" is not.
    return !isInside(destination.string(), source.string());
}

// The destination directory must exist and `newName` must be a single valid entry name. A source
// on another kind of file system is read and written as bytes; a local source is resolved in its
// own file system and copied or moved with POSIX calls.
void VLMLocalFilesystem::copyFileToURL(const VLMFilesystemURL& destinationDirectory,
                                       const std::string& newName, VLMFileSystem& sourceFileSystem,
                                       const VLMFilesystemURL& source, bool copy,
                                       const ResultCallback& callback) {
    Resolved destination = resolve(destinationDirectory.fullPath().value_or(""));
    if (destination.error != NO_ERROR) return callback(fileErrorResult(IO_ERROR, destination.error));
    struct stat st;
    if (::stat(destination.real.c_str(), &st) != 0) return callback(fileErrorResult(IO_ERROR, NOT_FOUND_ERR));
    // The name is checked before it is joined, so it cannot reach outside the destination
    // directory.
    if (!validName(newName)) return callback(fileErrorResult(IO_ERROR, ENCODING_ERR));
    if (readOnly_) return callback(fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR));
    fs::path target = destination.real / newName;
    std::string targetFullPath = joinPath(destination.fullPath, newName);

    // Only a local file system offers a real path to copy or rename from; any other source must be
    // read through readFileAtURL.
    auto* localSource = dynamic_cast<VLMLocalFilesystem*>(&sourceFileSystem);
    if (!localSource)
        return writeFromOtherFileSystem(sourceFileSystem, source, target, targetFullPath, callback);

    // A move takes a link itself along; a copy copies what it points at.
    Resolved from =
        localSource->resolve(source.fullPath().value_or(""), copy ? Follow::All : Follow::ExceptLast);
    // A move also changes the source's file system, so its root and a read-only source are
    // refused.
    if (from.error != NO_ERROR) return callback(fileErrorResult(IO_ERROR, from.error));
    if (!copy && (from.isRoot() || localSource->isReadOnly()))
        return callback(fileErrorResult(IO_ERROR, NO_MODIFICATION_ALLOWED_ERR));
    callback(copyOrMove(from, target, targetFullPath, copy));
}

void VLMLocalFilesystem::writeFromOtherFileSystem(VLMFileSystem& sourceFileSystem,
                                                  const VLMFilesystemURL& source, const fs::path& target,
                                                  const std::string& targetFullPath,
                                                  const ResultCallback& callback) {
    // The source may answer later, on another thread (the photo library asks the user first): the write
    // goes on in its completion. This file system lives as long as the plugin that holds the callback.
    sourceFileSystem.readFileAtURL(
        source, 0, -1,
        [this, target, targetFullPath, callback](std::optional<Bytes> bytes, std::string, int readError) {
            // A failed read keeps its own error code, or NOT_FOUND_ERR when it gave none.
            if (!bytes)
                return callback(fileErrorResult(
                    IO_ERROR, static_cast<VLMFileError>(readError ? readError : NOT_FOUND_ERR)));
            // Written beside the target and renamed over it, so the target is whole or untouched.
            fs::path partial = temporarySibling(target);
            bool written = false;
            {
                // O_EXCL guarantees the temporary file is new; the block closes the descriptor
                // before the rename.
                FileDescriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                written = fd && writeAll(fd.get(), *bytes, 0, false);
            }
            // On any failure the temporary file is removed and the target is left as it was.
            if (!written || ::rename(partial.c_str(), target.c_str()) != 0) {
                ::unlink(partial.c_str());
                return callback(fileErrorResult(IO_ERROR, ABORT_ERR));
            }
            callback(VLMPluginResult::resultWithStatusMessageAsDictionary(
                OK, makeEntryForPath(targetFullPath, false)));
        });
}

// `from.real` is the source (a link itself for a move), `target` the new path in this file system;
// returns the entry for `targetFullPath` or a file error.
VLMPluginResult VLMLocalFilesystem::copyOrMove(const Resolved& from, const fs::path& target,
                                               const std::string& targetFullPath, bool copy) {
    const fs::path& src = from.real;
    struct stat srcStat;
    // lstat so that a link being moved is judged as a link, not as its target.
    if (::lstat(src.c_str(), &srcStat) != 0) return fileErrorResult(IO_ERROR, NOT_FOUND_ERR);
    bool srcIsDirectory = S_ISDIR(srcStat.st_mode);
    struct stat targetStat;
    bool targetExists = ::lstat(target.c_str(), &targetStat) == 0;
    bool targetIsDirectory = targetExists && S_ISDIR(targetStat.st_mode);

    // Copying or moving an entry onto itself is refused.
    if (target == src) return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);
    // A directory cannot replace something that is not a directory.
    if (srcIsDirectory && targetExists && !targetIsDirectory)
        return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);

    int fallback = NO_ERROR;
    std::error_code ec;
    if (copy) {
        // A directory cannot be copied into itself or below itself, which would recurse into its
        // own copy.
        if (srcIsDirectory && !canCopyMoveSrc(src, target))
            return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);
        // A copy never replaces anything; a move may replace a file or an empty directory.
        if (targetExists) return fileErrorResult(IO_ERROR, PATH_EXISTS_ERR);
        // copy_symlinks copies links inside a directory as links instead of what they point at.
        if (srcIsDirectory)
            fs::copy(src, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        else
            fs::copy_file(src, target, ec);
        // A copy that stopped half-way (a full disk) leaves nothing behind.
        std::error_code ignored;
        // A failed copy's partial result at the target is removed; the target did not exist
        // before, so nothing of value is lost.
        if (ec) fs::remove_all(target, ignored);
    } else {
        // A file onto a directory, or a directory into itself: the rename is still tried,
        // rename(2) refuses both (EISDIR, EINVAL), and the error falls back to
        // INVALID_MODIFICATION_ERR.
        if ((!srcIsDirectory && targetIsDirectory) || (srcIsDirectory && !canCopyMoveSrc(src, target))) {
            fallback = INVALID_MODIFICATION_ERR;
        } else if (targetIsDirectory && !fs::is_empty(target, ec)) {
            return fileErrorResult(IO_ERROR, INVALID_MODIFICATION_ERR);
        }
        // rename(2) replaces an existing file or empty directory in one step, so a move that fails
        // leaves the target as it was (it is never removed beforehand).
        ec.clear();
        // `ec` was cleared just above, so only errors from this step are reported.
        if (::rename(src.c_str(), target.c_str()) != 0) {
            int error = errno;
            // Only a move across devices with no prior objection is done as copy, rename and
            // removal; any other rename failure is reported as it is.
            if (error == EXDEV && fallback == NO_ERROR) {
                // Another device: copy beside the target, rename over it, then drop the source.
                fs::path partial = temporarySibling(target);
                // A link is copied as a link, as the move would have kept it.
                if (srcIsDirectory)
                    fs::copy(src, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
                else
                    fs::copy(src, partial, fs::copy_options::copy_symlinks, ec);
                // The partial copy replaces the target in one rename, so the target is either the
                // old entry or the whole new one.
                if (!ec && ::rename(partial.c_str(), target.c_str()) != 0)
                    ec.assign(errno, std::generic_category());
                std::error_code ignored;
                // The source is removed only after the new copy is in place; on failure the
                // partial copy is removed and the source stays.
                if (ec)
                    fs::remove_all(partial, ignored);
                else
                    fs::remove_all(src, ignored);
            } else {
                ec.assign(error, std::generic_category());
            }
        }
    }
    // The errno in `ec` becomes a file error code, with `fallback` for codes that have no mapping
    // of their own.
    if (ec)
        return fileErrorResult(IO_ERROR, static_cast<VLMFileError>(codeForCopyError(ec.value(), fallback)));
    return VLMPluginResult::resultWithStatusMessageAsDictionary(
        OK, makeEntryForPath(targetFullPath, srcIsDirectory));
}

// Reads up to `count` bytes at `offset` with pread, leaving the descriptor's position alone; `got`
// holds how many came.
bool VLMLocalFilesystem::readAt(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset,
                                std::size_t& got) {
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        // An interrupted read is retried; any other error fails with `got` holding the bytes read
        // so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of file stops the loop early; a short read is still success, and callers compare
        // `got` with `count`.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace tessarin
