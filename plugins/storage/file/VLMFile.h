#pragma once
// The file plugin (service "File"): a sandboxed file system for the page, with named file systems
// ("temporary", "persistent" and the extra roots) whose entries the page addresses with vlmfile: URLs.
//
// The file-system list is built once in pluginInitialize on the main thread and only read afterwards, from
// the main thread and from background work alike.

#include "bridge/VLMPlugin.h"
#include "plugins/storage/file/VLMFileSystem.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class VLMFile : public VLMPlugin {
public:
    // Makes the photo-library file system ("assets-library"); set by the plugin that provides one.
    using FileSystemFactory = std::function<std::shared_ptr<VLMFileSystem>()>;

    struct ExtraRoot {
        std::string name;
        std::string root;
        bool readOnly;
    };

    explicit VLMFile(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;

    // The instance that initialised last (the URL-loading handler serves through it), or nullptr.
    static std::shared_ptr<VLMFile> sharedInstance();
    static void setAssetsLibraryFactory(FileSystemFactory factory);
    // The origin of the application's page ("app://localhost", "null" for a file page), or "" when no
    // page is shown. Main thread.
    std::string pageOrigin() const;

    // The extra roots the preference may name, with their directories in the application container.
    std::vector<ExtraRoot> getAvailableFileSystems() const;

    // Operations for other plugins.
    void registerFilesystem(std::shared_ptr<VLMFileSystem> fileSystem);
    const std::vector<std::shared_ptr<VLMFileSystem>>& fileSystems() const { return fileSystems_; }
    std::shared_ptr<VLMFileSystem> fileSystemByName(std::string_view name) const;
    std::shared_ptr<VLMFileSystem> filesystemForURL(const VLMFilesystemURL& url) const;
    std::optional<std::string> filesystemPathForURL(const VLMFilesystemURL& url) const;
    // A "file://" URL becomes the URL of the file system that holds the path; anything else is parsed.
    std::optional<VLMFilesystemURL> fileSystemURLforArg(const std::string& text) const;
    // The URL in the file system with the shortest full path for it; the earlier file system wins ties.
    std::optional<VLMFilesystemURL> fileSystemURLforLocalPath(const std::string& path) const;
    std::optional<Dict> makeEntryForPath(const std::string& fullPath, const std::string& fileSystemName,
                                         bool isDirectory) const;
    std::optional<Dict> makeEntryForLocalURL(const VLMFilesystemURL& url) const;
    std::optional<Dict> makeEntryForURL(const VLMFilesystemURL& url) const {
        return makeEntryForLocalURL(url);
    }
    std::optional<Dict> getDirectoryEntry(const std::string& platformPath, bool isDirectory) const;
    static std::optional<std::string> getMimeTypeFromPath(std::string_view path);

    const std::string& rootDocsPath() const { return rootDocsPath_; }
    const std::string& appDocsPath() const { return appDocsPath_; }
    const std::string& appLibraryPath() const { return appLibraryPath_; }
    const std::string& appTempPath() const { return appTempPath_; }

    // Actions.
    void requestFileSystem(const VLMInvokedUrlCommand& command);
    void requestAllFileSystems(const VLMInvokedUrlCommand& command);
    void requestAllPaths(const VLMInvokedUrlCommand& command);
    void resolveLocalFileSystemURI(const VLMInvokedUrlCommand& command);
    void getDirectory(const VLMInvokedUrlCommand& command);
    void getFile(const VLMInvokedUrlCommand& command);
    void getParent(const VLMInvokedUrlCommand& command);
    void setMetadata(const VLMInvokedUrlCommand& command);
    void remove(const VLMInvokedUrlCommand& command);
    void removeRecursively(const VLMInvokedUrlCommand& command);
    void copyTo(const VLMInvokedUrlCommand& command);
    void moveTo(const VLMInvokedUrlCommand& command);
    void getFileMetadata(const VLMInvokedUrlCommand& command);
    void readEntries(const VLMInvokedUrlCommand& command);
    void readAsText(const VLMInvokedUrlCommand& command);
    void readAsDataURL(const VLMInvokedUrlCommand& command);
    void readAsArrayBuffer(const VLMInvokedUrlCommand& command);
    void readAsBinaryString(const VLMInvokedUrlCommand& command);
    void truncate(const VLMInvokedUrlCommand& command);
    void write(const VLMInvokedUrlCommand& command);
    void testFileExists(const VLMInvokedUrlCommand& command);
    void testDirectoryExists(const VLMInvokedUrlCommand& command);
    void getFreeDiskSpace(const VLMInvokedUrlCommand& command);
    void _getLocalFilesystemPath(const VLMInvokedUrlCommand& command);

private:
    struct Target {
        VLMFilesystemURL url;
        std::shared_ptr<VLMFileSystem> fileSystem;
    };
    enum class ReadKind { Text, DataURL, ArrayBuffer, BinaryString };

    // The URL of argument `index` with its registered file system, or nothing.
    std::optional<Target> targetForArgument(const VLMInvokedUrlCommand& command, std::size_t index) const;
    // Answers IO_ERROR with NOT_FOUND_ERR when argument `index` names no registered file system.
    std::optional<Target> targetOrAnswer(const VLMInvokedUrlCommand& command, std::size_t index) const;
    void readFile(const VLMInvokedUrlCommand& command, const Target& target, std::int64_t start,
                  std::int64_t end, ReadKind kind);
    void doCopyMove(const VLMInvokedUrlCommand& command, bool isCopy);
    std::shared_ptr<VLMFile> self();

    std::vector<std::shared_ptr<VLMFileSystem>> fileSystems_;
    std::string rootDocsPath_;
    std::string appDocsPath_;
    std::string appLibraryPath_;
    std::string appTempPath_;
};

} // namespace tessarin
