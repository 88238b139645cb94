#pragma once
// A file system over one directory tree: maps the page's full paths ("/dir/a.txt") to platform paths
// under its root and carries out the file operations there.
//
// Every operation resolves its path before touching anything: "." and ".." are folded, symbolic links
// are followed component by component (dangling ones included), and a path whose resolved form lies
// outside the resolved root is refused with SECURITY_ERR. A read-only file system (the bundle, "/")
// refuses every change with NO_MODIFICATION_ALLOWED_ERR.
//
// No lock is taken: operations may run at once from any thread; the last platform operation wins.

#include "plugins/storage/file/VLMFileSystem.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class VLMLocalFilesystem : public VLMFileSystem {
public:
    // Reads beyond this size are refused (NOT_READABLE_ERR) instead of exhausting memory.
    static constexpr std::uint64_t kMaxReadBytes = 256ull << 20;

    VLMLocalFilesystem(std::string name, std::string root, bool readOnly = false);

    // The root exactly as given at creation.
    const std::string& fsRoot() const { return fsRoot_; }
    bool isReadOnly() const { return readOnly_; }

    VLMPluginResult entryForLocalURI(const VLMFilesystemURL& url) override;
    VLMPluginResult getFileForURL(const VLMFilesystemURL& base, const std::string& requestedPath,
                                  const Dict* options) override;
    VLMPluginResult getParentForURL(const VLMFilesystemURL& url) override;
    VLMPluginResult setMetadataForURL(const VLMFilesystemURL& url, const Dict& metadata) override;
    VLMPluginResult removeFileAtURL(const VLMFilesystemURL& url) override;
    VLMPluginResult recursiveRemoveFileAtURL(const VLMFilesystemURL& url) override;
    VLMPluginResult readEntriesAtURL(const VLMFilesystemURL& url) override;
    VLMPluginResult truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) override;
    VLMPluginResult writeToFileAtURL(const VLMFilesystemURL& url, std::span<const std::uint8_t> data,
                                     bool append) override;
    VLMPluginResult writeToFileAtURL(const VLMFilesystemURL& url, std::span<const std::uint8_t> data,
                                     std::uint64_t position) override;
    void copyFileToURL(const VLMFilesystemURL& destinationDirectory, const std::string& newName,
                       VLMFileSystem& sourceFileSystem, const VLMFilesystemURL& source, bool copy,
                       const ResultCallback& callback) override;
    void readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                       const ReadCallback& callback) override;
    // Encodes while it reads, so that no copy of the raw bytes is held.
    void readFileAsBase64AtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                               const Base64ReadCallback& callback) override;
    void getFileMetadataForURL(const VLMFilesystemURL& url, const ResultCallback& callback) override;
    std::optional<Dict> makeEntryForLocalURL(const VLMFilesystemURL& url) override;
    Dict makeEntryForPath(const std::string& fullPath, bool isDirectory) override;
    // The platform path (root joined with the folded full path), only when it resolves inside the root.
    std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) override;
    std::optional<VLMFilesystemURL> URLforFilesystemPath(const std::string& path) override;

    // Path mapping.
    static std::string stripQueryParametersFromPath(std::string_view path);
    // Folds "..", "." and empty components; ".." never climbs above the start. Keeps a leading "/".
    static std::string normalizePath(std::string_view path);
    // The root joined with the folded full path (query removed); no resolution, no check.
    std::string filesystemPathForFullPath(std::string_view fullPath) const;
    // The full path ("/..." or "/" for the root) of a platform path under the root, or nothing. The root
    // must end at a component boundary of the path.
    std::optional<std::string> fullPathForFileSystemPath(std::string_view path) const;
    std::optional<VLMFilesystemURL> URLforFullPath(std::optional<std::string_view> fullPath) const;

    // The MIME type of the path's extension, or nothing for no extension or an unknown one.
    static std::optional<std::string> getMimeTypeFromPath(std::string_view path);
    // Nothing when no file exists there; else the extension's type or "application/octet-stream".
    static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);
    // True when the dictionary holds a number (or a boolean, as the page's JSON gives) under the key.
    static bool valueForKeyIsNumber(const Dict& dictionary, std::string_view key);
    // False when `destination` is `source` or lies inside it.
    static bool canCopyMoveSrc(const std::filesystem::path& source, const std::filesystem::path& destination);

    // An absolute platform path with every symbolic link resolved (a missing tail taken as written), or
    // nothing for a relative path or a link loop.
    static std::optional<std::string> resolvePlatformPath(std::string_view absolutePath);
    // Reads up to `count` bytes at `offset` into `out`, retrying short reads; `got` says how many came
    // (fewer only at the end of the file). False on a read error.
    static bool readAt(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset, std::size_t& got);

    // A full path checked against the root.
    struct Resolved {
        VLMFileError error = NO_ERROR;
        std::string fullPath;       // folded, "/" for the root, no query
        std::filesystem::path real; // the platform path with every symbolic link resolved
        bool isRoot() const { return fullPath == "/"; }
    };
    enum class Follow { All, ExceptLast };
    // With ExceptLast a symbolic link in the last place is taken as itself (to remove or move it).
    Resolved resolve(std::string_view fullPath, Follow follow = Follow::All) const;

private:
    std::optional<std::string> realRoot() const;
    VLMPluginResult removeItem(const std::filesystem::path& path, bool recursive);
    VLMPluginResult copyOrMove(const Resolved& source, const std::filesystem::path& target,
                               const std::string& targetFullPath, bool copy);
    void writeFromOtherFileSystem(VLMFileSystem& sourceFileSystem, const VLMFilesystemURL& source,
                                  const std::filesystem::path& target, const std::string& targetFullPath,
                                  const ResultCallback& callback);
    // Opens the range of a read: the descriptor, offset and length, or the error code (with the MIME type
    // the answer carries either way).
    struct OpenRange;
    OpenRange openRange(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end) const;
    std::string nativeURLFor(const std::string& fullPath) const;

    std::string fsRoot_;
    bool readOnly_;
    // The root resolved once it exists; it stays where it was found even if a link is put in its place.
    mutable std::mutex realRootLock_;
    mutable std::optional<std::string> realRoot_;
};

} // namespace tessarin
