#pragma once
// The photo library as a read-only file system ("assets-library"): the images and videos of the user's
// Pictures folder (subfolders included), addressed the way the phone addresses its photos:
//   assets-library://asset/asset.<EXT>?id=<path inside the folder, percent-encoded>&ext=<EXT>
// or the same through vlmfile://localhost/assets-library/asset/asset.<EXT>?id=...&ext=<EXT>. An item is
// looked up by its id alone.
//
// An id never leaves the folder: it is resolved like a local file system's path ("..", links) and must
// end inside the folder's resolved path, at a regular file whose extension names an image or a video.
// Reading needs the user's permission (VLMPhotoLibraryAccess). Every change is refused; listing and
// lookups by relative path are not offered.
//
// Completions run at once when the permission is known, else later on a worker thread after the user
// answered. Any thread.

#include "plugins/storage/file/VLMFileSystem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

class VLMAssetLibraryFilesystem : public VLMFileSystem {
public:
    // Where the library lives; nothing when there is none (every lookup then finds no item).
    using FolderLookup = std::function<std::optional<std::filesystem::path>()>;
    // Reads beyond this size are refused (NOT_READABLE_ERR), as in the local file systems.
    static constexpr std::uint64_t kMaxReadBytes = 256ull << 20;

    // The user's Pictures folder (platform/UserDirectories.h) unless another lookup is given.
    explicit VLMAssetLibraryFilesystem(std::string name = "assets-library", FolderLookup folder = {});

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
    void getFileMetadataForURL(const VLMFilesystemURL& url, const ResultCallback& callback) override;
    std::optional<Dict> makeEntryForLocalURL(const VLMFilesystemURL& url) override;
    Dict makeEntryForPath(const std::string& fullPath, bool isDirectory) override;
    // The item's real path, only when it exists and the user has already granted access (no question).
    std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) override;

    // The photo-library URL text of a URL: a vlmfile: URL of this file system becomes
    // "assets-library:/" + the text after "vlmfile://localhost/assets-library"; others stay as they are.
    static std::string assetLibraryURLForLocalURL(const VLMFilesystemURL& url);
    // The URL of the item at `path` inside the library folder ("holiday/beach.jpg").
    static std::string assetURLForLibraryPath(std::string_view path);
    // The decoded id of a photo-library URL (host "asset", query parameter "id"), or nothing.
    static std::optional<std::string> idOfAssetURL(std::string_view url);
    // The same rules as the local file systems'.
    static std::optional<std::string> getMimeTypeFromPath(std::string_view path);

private:
    FolderLookup folder_;
};

} // namespace tessarin
