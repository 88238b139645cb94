#pragma once
// What every file system the file plugin serves implements: lookups, listing, reads, writes, copies and
// removals of entries addressed by VLMFilesystemURL, each answered with a plugin result whose error
// messages are the file error codes below.
//
// Operations may run on the main thread and on background threads at once; implementations keep no
// state that needs a lock beyond their name and transformer, which are set before first use.

#include "bridge/VLMPluginResult.h"
#include "plugins/storage/file/VLMFilesystemURL.h"
#include "values/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tessarin {

// The error codes of the page's file API (7 and 8 are never produced).
enum VLMFileError : int {
    NO_ERROR = 0,
    NOT_FOUND_ERR = 1,
    SECURITY_ERR = 2,
    ABORT_ERR = 3,
    NOT_READABLE_ERR = 4,
    ENCODING_ERR = 5,
    NO_MODIFICATION_ALLOWED_ERR = 6,
    INVALID_MODIFICATION_ERR = 9,
    QUOTA_EXCEEDED_ERR = 10,
    TYPE_MISMATCH_ERR = 11,
    PATH_EXISTS_ERR = 12,
};

// An error answer: the status with the bare code as its message.
inline VLMPluginResult fileErrorResult(VLMCommandStatus status, VLMFileError code) {
    return VLMPluginResult::resultWithStatusMessageAsInt(status, code);
}

class VLMFileSystem {
public:
    using UrlTransformer = std::function<std::string(const std::string&)>;
    using ResultCallback = std::function<void(VLMPluginResult)>;
    // Bytes (none when nothing could be read), MIME type, and NO_ERROR or a file error code.
    using ReadCallback = std::function<void(std::optional<Bytes>, std::string, int)>;

    virtual ~VLMFileSystem() = default;

    virtual VLMPluginResult entryForLocalURI(const VLMFilesystemURL& url) = 0;
    // `options` holds "create", "exclusive" and "getDir"; nullptr when the page gave none.
    virtual VLMPluginResult getFileForURL(const VLMFilesystemURL& base, const std::string& requestedPath,
                                          const Dict* options) = 0;
    virtual VLMPluginResult getParentForURL(const VLMFilesystemURL& url) = 0;
    virtual VLMPluginResult setMetadataForURL(const VLMFilesystemURL& url, const Dict& metadata) = 0;
    virtual VLMPluginResult removeFileAtURL(const VLMFilesystemURL& url) = 0;
    virtual VLMPluginResult recursiveRemoveFileAtURL(const VLMFilesystemURL& url) = 0;
    virtual VLMPluginResult readEntriesAtURL(const VLMFilesystemURL& url) = 0;
    virtual VLMPluginResult truncateFileAtURL(const VLMFilesystemURL& url, std::uint64_t position) = 0;
    virtual VLMPluginResult writeToFileAtURL(const VLMFilesystemURL& url, std::span<const std::uint8_t> data,
                                             bool append) = 0;
    // The plugin's write: everything from `position` on is replaced by `data`. The default truncates and
    // appends; a file system that can do it without losing the old tail on failure overrides it.
    virtual VLMPluginResult writeToFileAtURL(const VLMFilesystemURL& url, std::span<const std::uint8_t> data,
                                             std::uint64_t position) {
        truncateFileAtURL(url, position);
        return writeToFileAtURL(url, data, true);
    }
    // This file system is the destination. The callback receives exactly one result.
    virtual void copyFileToURL(const VLMFilesystemURL& destinationDirectory, const std::string& newName,
                               VLMFileSystem& sourceFileSystem, const VLMFilesystemURL& source, bool copy,
                               const ResultCallback& callback) = 0;
    // A negative `end` reads to the end of the file.
    virtual void readFileAtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                               const ReadCallback& callback) = 0;
    // The same read, answered as standard base64 text (for array buffers and data URLs). The default
    // encodes what readFileAtURL gives; a file system may encode while it reads instead.
    using Base64ReadCallback = std::function<void(std::optional<std::string>, std::string, int)>;
    virtual void readFileAsBase64AtURL(const VLMFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       const Base64ReadCallback& callback);
    virtual void getFileMetadataForURL(const VLMFilesystemURL& url, const ResultCallback& callback) = 0;
    virtual std::optional<Dict> makeEntryForLocalURL(const VLMFilesystemURL& url) = 0;
    virtual Dict makeEntryForPath(const std::string& fullPath, bool isDirectory) = 0;

    // Optional: the platform path of an entry, and the URL of a platform path inside this file system.
    // File systems without platform paths answer nothing.
    virtual std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL&) { return std::nullopt; }
    virtual std::optional<VLMFilesystemURL> URLforFilesystemPath(const std::string&) { return std::nullopt; }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const UrlTransformer& urlTransformer() const { return urlTransformer_; }
    void setUrlTransformer(UrlTransformer transformer) { urlTransformer_ = std::move(transformer); }

protected:
    explicit VLMFileSystem(std::string name)
        : name_(std::move(name)) {}

private:
    std::string name_;
    UrlTransformer urlTransformer_;
};

} // namespace tessarin
