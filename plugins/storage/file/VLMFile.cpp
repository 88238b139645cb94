/*
 * Implements the page-facing file plugin: each registered action turns its URL argument into a
 * target (a parsed URL plus the file system it names), forwards the work to that VLMFileSystem and
 * answers through sendPluginResult. pluginInitialize must run before any action, because it fills
 * fileSystems_ in a fixed order: temporary, then persistent, then assets-library, then the
 * configured extras. A file system's index in that list is the type number requestFileSystem
 * takes. Reads, writes, copies and moves run on a background worker, and their completions hold
 * shared pointers to the plugin and copies of the command. A process-wide weak pointer and an
 * optional assets-library factory, both behind one mutex, let other code reach the plugin.
 */
#include "plugins/storage/file/VLMFile.h"

#include "bridge/VLMBridgeHost.h"
#include "bridge/VLMCommandDelegate.h"
#include "bridge/VLMSettings.h"
#include "bridge/VLMWebViewEngineProtocol.h"
#include "platform/AppContainer.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "plugins/storage/file/VLMAssetLibraryFilesystem.h"
#include "plugins/storage/file/VLMLocalFilesystem.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

namespace tessarin {
namespace fs = std::filesystem;
namespace {

// Used when the settings give no "iosextrafilesystems" value. The names are matched against
// getAvailableFileSystems, and this order is the order in which the extras are registered and
// numbered.
constexpr std::string_view kDefaultExtraFileSystems =
    "library,library-nosync,documents,documents-nosync,cache,bundle,root";

// Guards both sharedPlugin and assetsLibraryFactory, which other threads may read or set while
// pluginInitialize runs.
std::mutex sharedLock;
// Weak, so the process-wide handle never keeps a destroyed plugin alive; sharedInstance then
// yields null.
std::weak_ptr<VLMFile> sharedPlugin;
// Read only once, in pluginInitialize, so it must be set before that call to have any effect.
VLMFile::FileSystemFactory assetsLibraryFactory;

// Sets the extended attribute "user.xdg.robots.backup" to the 5 bytes "false", with no terminator;
// a failure is not reported to the caller.
void excludeFromBackup(const fs::path& path) {
    ::setxattr(path.c_str(), "user.xdg.robots.backup", "false", 5, 0);
}

// Free space as the count of blocks available to unprivileged users times the fragment size; for
// example, 1000 blocks of 4096 bytes gives 4,096,000. It yields nothing when statvfs fails.
std::optional<std::uint64_t> freeSpaceOf(const std::string& path) {
    // Filled by statvfs; only f_bavail and f_frsize are read.
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// For an existing directory the file URL gets a trailing '/', so "/x/tmp" ends in "tmp/". A path
// that is missing or is not a directory keeps the URL as fileURLFromPath made it.
std::string directoryURL(const fs::path& path) {
    std::string out = fileURLFromPath(path);
    std::error_code ec;
    if (fs::is_directory(path, ec) && out.back() != '/') out += '/';
    return out;
}

// Strict UTF-8 (no overlong forms, no surrogates); NUL is a valid character.
bool isValidUtf8(const Bytes& bytes) {
    // The scan walks the bytes one character at a time. Each lead byte sets the length, the
    // smallest code point allowed for that length, and the bits the lead byte carries.
    std::size_t i = 0, n = bytes.size();
    while (i < n) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t min, code;
        if ((c & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = c & 0x07;
        } else {
            // Continuation bytes (0x80-0xBF) met as a lead byte, and lead bytes 0xF8 and above,
            // land here.
            return false;
        }
        // Rejects a sequence cut off by the end of the buffer before any continuation byte is
        // read.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Rejects overlong forms, code points past U+10FFFF and surrogates. For example, C0 80
        // decodes to 0, below the minimum 0x80, and ED A0 80 decodes to 0xD800, a surrogate.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A binary string: each byte is the character of that code (0-255), as the page's API defines it.
std::string binaryString(const Bytes& bytes) {
    // Each byte becomes the UTF-8 encoding of the code point of the same value. For example, 0x41
    // stays 'A', and 0xE9 becomes C3 A9 (0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F)). The output can
    // therefore be up to twice the input length.
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Query parameters are dropped, then trailing slashes are dropped except a lone "/". So "/a/b/"
// gives "b", "name" gives "name", and "/" gives an empty string.
std::string lastComponentOf(std::string_view fullPath) {
    std::string path = VLMLocalFilesystem::stripQueryParametersFromPath(fullPath);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// File errors answered with the IO_ERROR status; some paths below use the ERROR status instead, as
// the page's API expects.
VLMPluginResult ioError(VLMFileError code) {
    return fileErrorResult(IO_ERROR, code);
}

} // namespace

// Maps each action name the page sends to its handler; the name must match exactly for the command
// to reach the method.
VLMFile::VLMFile(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    registerAction("requestFileSystem", &VLMFile::requestFileSystem);
    registerAction("requestAllFileSystems", &VLMFile::requestAllFileSystems);
    registerAction("requestAllPaths", &VLMFile::requestAllPaths);
    registerAction("resolveLocalFileSystemURI", &VLMFile::resolveLocalFileSystemURI);
    registerAction("getDirectory", &VLMFile::getDirectory);
    registerAction("getFile", &VLMFile::getFile);
    registerAction("getParent", &VLMFile::getParent);
    registerAction("setMetadata", &VLMFile::setMetadata);
    registerAction("remove", &VLMFile::remove);
    registerAction("removeRecursively", &VLMFile::removeRecursively);
    registerAction("copyTo", &VLMFile::copyTo);
    registerAction("moveTo", &VLMFile::moveTo);
    registerAction("getFileMetadata", &VLMFile::getFileMetadata);
    registerAction("readEntries", &VLMFile::readEntries);
    registerAction("readAsText", &VLMFile::readAsText);
    registerAction("readAsDataURL", &VLMFile::readAsDataURL);
    registerAction("readAsArrayBuffer", &VLMFile::readAsArrayBuffer);
    registerAction("readAsBinaryString", &VLMFile::readAsBinaryString);
    registerAction("truncate", &VLMFile::truncate);
    registerAction("write", &VLMFile::write);
    registerAction("testFileExists", &VLMFile::testFileExists);
    registerAction("testDirectoryExists", &VLMFile::testDirectoryExists);
    registerAction("getFreeDiskSpace", &VLMFile::getFreeDiskSpace);
    registerAction("_getLocalFilesystemPath", &VLMFile::_getLocalFilesystemPath);
}

// Null before pluginInitialize has run and after the plugin is destroyed.
std::shared_ptr<VLMFile> VLMFile::sharedInstance() {
    std::lock_guard lock(sharedLock);
    return sharedPlugin.lock();
}

void VLMFile::setAssetsLibraryFactory(FileSystemFactory factory) {
    std::lock_guard lock(sharedLock);
    assetsLibraryFactory = std::move(factory);
}

std::string VLMFile::pageOrigin() const {
    auto engine = webViewEngine();
    auto url = engine ? Url::parse(engine->URL()) : std::nullopt;
    if (!url) return {};
    if (url->scheme == "file") return "null";
    if (url->host.empty()) return {};
    std::string origin = url->scheme + "://" + url->host;
    if (url->port >= 0) origin += ":" + std::to_string(url->port);
    return origin;
}

// shared_from_this needs the plugin to be owned by a shared_ptr; background tasks use this handle
// to keep the plugin alive until they answer.
std::shared_ptr<VLMFile> VLMFile::self() {
    return std::static_pointer_cast<VLMFile>(shared_from_this());
}

std::vector<VLMFile::ExtraRoot> VLMFile::getAvailableFileSystems() const {
    // Without a host view controller the bundle root is an empty string.
    auto host = viewController();
    std::string bundle = host ? host->bundle().bundlePath().string() : std::string();
    // Nothing outside the application container is written: the bundle and "/" are read-only.
    return {
        {"library", AppContainer::library().string(), false},
        {"library-nosync", AppContainer::noCloud().string(), false},
        {"documents", AppContainer::documents().string(), false},
        {"documents-nosync", (AppContainer::documents() / "NoCloud").string(), false},
        {"cache", AppContainer::caches().string(), false},
        {"bundle", bundle, true},
        {"root", "/", true},
    };
}

// Publishing the plugin comes first, under the lock, so that sharedInstance finds it even while
// the file systems are still being set up.
void VLMFile::pluginInitialize() {
    {
        std::lock_guard lock(sharedLock);
        sharedPlugin = self();
    }
    // Clearing first means a repeated call rebuilds the list instead of appending a second set,
    // which would shift no type numbers but duplicate names.
    fileSystems_.clear();
    fileSystems_.reserve(3);

    // These paths are kept in members for later actions; for example, getFreeDiskSpace and
    // requestFileSystem measure rootDocsPath_.
    appLibraryPath_ = (AppContainer::library() / "files").string();
    appTempPath_ = AppContainer::tmp().lexically_normal().string();
    rootDocsPath_ = AppContainer::documents().string();
    appDocsPath_ = (AppContainer::documents() / "files").string();

    auto delegate = commandDelegate();
    std::string location = "compatibility";
    std::string extras(kDefaultExtraFileSystems);
    if (delegate) {
        // Setting values are lowercased, so "Library" and "library" select the same storage; the
        // defaults apply when there is no delegate.
        location = lowercase(delegate->settings().stringForKey("iospersistentfilelocation", location));
        extras = lowercase(delegate->settings().stringForKey("iosextrafilesystems", extras));
    }

    std::error_code ec;
    fs::create_directories(appTempPath_, ec);
    // An existing directory is accepted even when create_directories reported an error. If neither
    // holds, no temporary file system is registered, and every later type number drops by one.
    if (!ec || fs::is_directory(appTempPath_))
        registerFilesystem(std::make_shared<VLMLocalFilesystem>("temporary", appTempPath_));
    else
        logf("Unable to create temporary directory: {}", ec.message());

    // "library" keeps persistent files in Library/files, created on demand. "compatibility" uses
    // the documents root as it is, without creating it.
    if (location == "library") {
        ec.clear();
        fs::create_directories(appLibraryPath_, ec);
        if (!ec || fs::is_directory(appLibraryPath_))
            registerFilesystem(std::make_shared<VLMLocalFilesystem>("persistent", appLibraryPath_));
        else
            logf("Unable to create library directory: {}", ec.message());
    } else if (location == "compatibility") {
        registerFilesystem(std::make_shared<VLMLocalFilesystem>("persistent", rootDocsPath_));
    } else {
        // With any other value no persistent file system is registered and only the log tells why.
        logf("File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of "
             "\"library\" (for new applications) or \"compatibility\" (for compatibility with previous "
             "versions)");
    }

    FileSystemFactory factory;
    {
        std::lock_guard lock(sharedLock);
        // The factory is copied under the lock and called outside it, so a factory that calls
        // setAssetsLibraryFactory cannot deadlock.
        factory = assetsLibraryFactory;
    }
    // Always there, so that the type numbers of the extras do not depend on it.
    auto photos = factory ? factory() : nullptr;
    // A factory that returns null falls back to the default asset-library file system, so this
    // slot is filled in every case.
    registerFilesystem(photos ? std::move(photos) : std::make_shared<VLMAssetLibraryFilesystem>());

    std::vector<std::string> names;
    // Splits on commas with no trimming. "cache,,root" yields "cache", "", "root", and the empty
    // name is later logged as unrecognized.
    for (std::size_t start = 0;;) {
        std::size_t comma = extras.find(',', start);
        names.push_back(extras.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    auto available = getAvailableFileSystems();
    // The two nosync roots are created and marked for backup exclusion only when their name was
    // configured; creation errors are not checked.
    for (const auto& extra : available) {
        if (extra.name != "library-nosync" && extra.name != "documents-nosync") continue;
        if (std::find(names.begin(), names.end(), extra.name) == names.end()) continue;
        fs::create_directories(extra.root, ec);
        excludeFromBackup(extra.root);
    }
    std::vector<std::string> installed;
    for (const auto& name : names) {
        // A name listed twice is registered once, so its second mention neither duplicates a file
        // system nor takes a type number.
        if (std::find(installed.begin(), installed.end(), name) != installed.end()) continue;
        auto extra = std::find_if(available.begin(), available.end(),
                                  [&](const ExtraRoot& e) { return e.name == name; });
        if (extra == available.end()) {
            logf("Unrecognized extra filesystem identifier: {}", name);
            continue;
        }
        // The read-only flag comes from getAvailableFileSystems, so "bundle" and "root" refuse
        // writes.
        registerFilesystem(std::make_shared<VLMLocalFilesystem>(extra->name, extra->root, extra->readOnly));
        installed.push_back(name);
    }
}

void VLMFile::registerFilesystem(std::shared_ptr<VLMFileSystem> fileSystem) {
    // Without a command delegate no transformer is installed.
    if (auto delegate = commandDelegate()) {
        // Held weakly so a file system never keeps the delegate alive; once the delegate is gone,
        // URLs pass through unchanged.
        std::weak_ptr<VLMCommandDelegate> weakDelegate = delegate;
        // The delegate's transformer is looked up at each use, so a later change applies at once.
        fileSystem->setUrlTransformer([weakDelegate](const std::string& url) {
            auto delegate = weakDelegate.lock();
            auto transformer = delegate ? delegate->urlTransformer() : nullptr;
            return transformer ? transformer(url) : url;
        });
    }
    fileSystems_.push_back(std::move(fileSystem));
}

// ---- lookups for other plugins ----

std::shared_ptr<VLMFileSystem> VLMFile::fileSystemByName(std::string_view name) const {
    // The first file system with the name wins; registration already keeps names unique except
    // where a factory reuses one.
    for (const auto& fileSystem : fileSystems_)
        if (fileSystem->name() == name) return fileSystem;
    return nullptr;
}

std::shared_ptr<VLMFileSystem> VLMFile::filesystemForURL(const VLMFilesystemURL& url) const {
    // A URL that names no file system matches none, rather than matching a default.
    if (!url.fileSystemName()) return nullptr;
    return fileSystemByName(*url.fileSystemName());
}

std::optional<std::string> VLMFile::filesystemPathForURL(const VLMFilesystemURL& url) const {
    auto fileSystem = filesystemForURL(url);
    return fileSystem ? fileSystem->filesystemPathForURL(url) : std::nullopt;
}

std::optional<VLMFilesystemURL> VLMFile::fileSystemURLforArg(const std::string& text) const {
    // file: URLs are mapped to a platform path and then to the file system that owns it; every
    // other text is parsed as a file-system URL directly.
    if (text.rfind("file://", 0) == 0) {
        auto path = pathFromFileURL(text);
        auto resolved = path ? VLMLocalFilesystem::resolvePlatformPath(path->string()) : std::nullopt;
        if (!resolved) return std::nullopt;
        return fileSystemURLforLocalPath(*resolved);
    }
    return VLMFilesystemURL::fileSystemURLWithString(text);
}

// Picks the file system whose root lies deepest, by taking the shortest fullPath among those that
// claim the path. For a file at <documents>/NoCloud/x, "documents" gives "/NoCloud/x" and
// "documents-nosync" gives "/x", so "documents-nosync" wins. On equal lengths the earlier
// registration is kept.
std::optional<VLMFilesystemURL> VLMFile::fileSystemURLforLocalPath(const std::string& path) const {
    std::optional<VLMFilesystemURL> best;
    for (const auto& fileSystem : fileSystems_) {
        auto url = fileSystem->URLforFilesystemPath(path);
        if (!url || !url->fullPath()) continue;
        if (!best || url->fullPath()->size() < best->fullPath()->size()) best = std::move(url);
    }
    return best;
}

std::optional<Dict> VLMFile::makeEntryForPath(const std::string& fullPath, const std::string& fileSystemName,
                                              bool isDirectory) const {
    auto fileSystem = fileSystemByName(fileSystemName);
    if (!fileSystem) return std::nullopt;
    return fileSystem->makeEntryForPath(fullPath, isDirectory);
}

std::optional<Dict> VLMFile::makeEntryForLocalURL(const VLMFilesystemURL& url) const {
    auto fileSystem = filesystemForURL(url);
    return fileSystem ? fileSystem->makeEntryForLocalURL(url) : std::nullopt;
}

// A URL with no fullPath is treated as the root "/".
std::optional<Dict> VLMFile::getDirectoryEntry(const std::string& platformPath, bool isDirectory) const {
    auto url = fileSystemURLforLocalPath(platformPath);
    if (!url) return std::nullopt;
    auto fileSystem = filesystemForURL(*url);
    if (!fileSystem) return std::nullopt;
    return fileSystem->makeEntryForPath(url->fullPath().value_or("/"), isDirectory);
}

std::optional<std::string> VLMFile::getMimeTypeFromPath(std::string_view path) {
    return VLMLocalFilesystem::getMimeTypeFromPath(path);
}

// Nothing when the argument is missing or not a string, when the URL does not parse, or when it
// names no registered file system.
std::optional<VLMFile::Target> VLMFile::targetForArgument(const VLMInvokedUrlCommand& command,
                                                          std::size_t index) const {
    const Array& arguments = command.arguments();
    if (index >= arguments.size() || !arguments[index].isString()) return std::nullopt;
    auto url = fileSystemURLforArg(arguments[index].asString());
    if (!url) return std::nullopt;
    auto fileSystem = filesystemForURL(*url);
    if (!fileSystem) return std::nullopt;
    return Target{std::move(*url), std::move(fileSystem)};
}

// Every failure is answered with NOT_FOUND_ERR here, so callers only return when nothing comes
// back.
std::optional<VLMFile::Target> VLMFile::targetOrAnswer(const VLMInvokedUrlCommand& command,
                                                       std::size_t index) const {
    auto target = targetForArgument(command, index);
    if (!target) sendPluginResult(ioError(NOT_FOUND_ERR), command);
    return target;
}

// ---- actions ----

void VLMFile::requestFileSystem(const VLMInvokedUrlCommand& command) {
    // The type is the index into fileSystems_, so its meaning depends on the registration order in
    // pluginInitialize.
    std::int64_t type = command.argumentAtIndex(0, 0).intOr(0);
    double size = command.argumentAtIndex(1, 0).numberOr(0);
    if (type < 0 || static_cast<std::uint64_t>(type) >= fileSystems_.size()) {
        logf("No filesystem of type requested");
        sendPluginResult(fileErrorResult(ERROR, NOT_FOUND_ERR), command);
        return;
    }
    // When statvfs fails the quota is not checked. Otherwise a request of 5e9 bytes with 4e9 free
    // is refused with QUOTA_EXCEEDED_ERR.
    auto free = freeSpaceOf(rootDocsPath_);
    if (free && size > static_cast<double>(*free)) {
        sendPluginResult(ioError(QUOTA_EXCEEDED_ERR), command);
        return;
    }
    const auto& fileSystem = fileSystems_[static_cast<std::size_t>(type)];
    Dict answer{{"name", fileSystem->name()}, {"root", fileSystem->makeEntryForPath("/", true)}};
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(answer)), command);
}

void VLMFile::requestAllFileSystems(const VLMInvokedUrlCommand& command) {
    // Roots come in registration order, so the position of each entry matches its type number.
    Array roots;
    for (const auto& fileSystem : fileSystems_)
        roots.emplace_back(fileSystem->makeEntryForPath("/", true));
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsArray(OK, std::move(roots)), command);
}

void VLMFile::requestAllPaths(const VLMInvokedUrlCommand& command) {
    std::error_code ec;
    fs::path cloud = AppContainer::library() / "Cloud";
    fs::path noCloud = AppContainer::noCloud();
    // Both directories are created before their URLs are built, so directoryURL sees them as
    // directories and adds the trailing '/'. Creation errors are ignored.
    fs::create_directories(cloud, ec);
    fs::create_directories(noCloud, ec);
    excludeFromBackup(noCloud);
    auto host = viewController();
    fs::path bundle = host ? host->bundle().bundlePath() : fs::path();
    // applicationStorageDirectory is the parent of the library folder, and applicationDirectory is
    // empty when there is no host.
    Dict paths{
        {"applicationDirectory", bundle.empty() ? std::string() : directoryURL(bundle)},
        {"applicationStorageDirectory", directoryURL(AppContainer::library().parent_path())},
        {"dataDirectory", directoryURL(noCloud)},
        {"syncedDataDirectory", directoryURL(cloud)},
        {"documentsDirectory", directoryURL(AppContainer::documents())},
        {"cacheDirectory", directoryURL(AppContainer::caches())},
        {"tempDirectory", directoryURL(AppContainer::tmp())},
    };
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(paths)), command);
}

void VLMFile::resolveLocalFileSystemURI(const VLMInvokedUrlCommand& command) {
    const Array& arguments = command.arguments();
    std::optional<VLMFilesystemURL> url;
    if (!arguments.empty() && arguments[0].isString()) {
        // Decoded and escaped again, so that a page may pass either form.
        const std::string& text = arguments[0].asString();
        // Text with an embedded NUL, or text that does not percent-decode, gets no URL. Decoding
        // and re-encoding makes "a%20b" and "a b" resolve alike.
        auto decoded = text.find('\0') == std::string::npos ? percentDecode(text) : std::nullopt;
        if (decoded) url = fileSystemURLforArg(percentEncode(*decoded, kUrlFragmentAllowed));
    }
    std::shared_ptr<VLMFileSystem> fileSystem = url ? filesystemForURL(*url) : nullptr;
    // Any failure to parse or to find the file system is reported as ENCODING_ERR with the ERROR
    // status, unlike the NOT_FOUND_ERR of targetOrAnswer.
    if (!fileSystem) {
        sendPluginResult(fileErrorResult(ERROR, ENCODING_ERR), command);
        return;
    }
    sendPluginResult(fileSystem->entryForLocalURI(*url), command);
}

void VLMFile::getDirectory(const VLMInvokedUrlCommand& command) {
    // Works on a copy, because the command's arguments are not changed in place.
    Array arguments = command.arguments();
    Dict options;
    if (arguments.size() > 2 && arguments[2].isDict()) options = arguments[2].asDict();
    // Adds getDir=1 to the caller's options, or to a new dictionary when argument 2 is missing or
    // is not one, so getFile is asked for a directory.
    options.insert_or_assign("getDir", 1);
    if (arguments.size() > 2)
        arguments[2] = Value(std::move(options));
    else {
        // Pads the list to two arguments so the options land at index 2.
        arguments.resize(2);
        arguments.emplace_back(std::move(options));
    }
    // Keeps the callback id, so getFile's answer reaches the page's getDirectory callback.
    getFile(VLMInvokedUrlCommand(std::move(arguments), command.callbackId(), command.className(),
                                 command.methodName()));
}

void VLMFile::getFile(const VLMInvokedUrlCommand& command) {
    auto base = targetOrAnswer(command, 0);
    if (!base) return;
    OptionalValue path = command.argumentAtIndex(1);
    // A missing path becomes an empty string, but a path of any non-string type is refused with
    // ENCODING_ERR.
    if (path && !path->isString()) {
        sendPluginResult(ioError(ENCODING_ERR), command);
        return;
    }
    OptionalValue options = command.argumentAtIndex(2);
    const Dict* optionsDict = options && options->isDict() ? &options->asDict() : nullptr;
    sendPluginResult(
        base->fileSystem->getFileForURL(base->url, path ? path->asString() : std::string(), optionsDict),
        command);
}

void VLMFile::getParent(const VLMInvokedUrlCommand& command) {
    if (auto target = targetOrAnswer(command, 0))
        sendPluginResult(target->fileSystem->getParentForURL(target->url), command);
}

void VLMFile::setMetadata(const VLMInvokedUrlCommand& command) {
    auto target = targetOrAnswer(command, 0);
    if (!target) return;
    OptionalValue metadata = command.argumentAtIndex(1);
    // Stands in when the metadata argument is missing or not a dictionary, so the file system
    // always receives a dictionary.
    static const Dict empty;
    sendPluginResult(target->fileSystem->setMetadataForURL(
                         target->url, metadata && metadata->isDict() ? metadata->asDict() : empty),
                     command);
}

void VLMFile::remove(const VLMInvokedUrlCommand& command) {
    auto target = targetOrAnswer(command, 0);
    if (!target) return;
    // A URL without a full path, or with an empty one, is refused before the file system is asked.
    if (target->url.fullPath().value_or("").empty()) {
        sendPluginResult(ioError(NO_MODIFICATION_ALLOWED_ERR), command);
        return;
    }
    sendPluginResult(target->fileSystem->removeFileAtURL(target->url), command);
}

void VLMFile::removeRecursively(const VLMInvokedUrlCommand& command) {
    auto target = targetOrAnswer(command, 0);
    if (!target) return;
    if (target->url.fullPath().value_or("").empty()) {
        sendPluginResult(ioError(NO_MODIFICATION_ALLOWED_ERR), command);
        return;
    }
    sendPluginResult(target->fileSystem->recursiveRemoveFileAtURL(target->url), command);
}

void VLMFile::copyTo(const VLMInvokedUrlCommand& command) {
    doCopyMove(command, true);
}
void VLMFile::moveTo(const VLMInvokedUrlCommand& command) {
    doCopyMove(command, false);
}

void VLMFile::doCopyMove(const VLMInvokedUrlCommand& command, bool isCopy) {
    const Array& arguments = command.arguments();
    // True only when argument i exists and is a string.
    auto text = [&](std::size_t i) { return i < arguments.size() && arguments[i].isString(); };
    if (!text(0) || !text(1)) {
        sendPluginResult(ioError(NOT_FOUND_ERR), command);
        return;
    }
    std::optional<std::string> name;
    // With three or more arguments the new name must be a string at index 2. With two, it defaults
    // to the source's last component, so a source ending in "/photos/a.jpg" gives "a.jpg".
    if (arguments.size() >= 3) {
        if (text(2)) name = arguments[2].asString();
    } else if (auto source = fileSystemURLforArg(arguments[0].asString()); source && source->fullPath()) {
        name = lastComponentOf(*source->fullPath());
    }
    // A missing name or one containing ':' is refused with ENCODING_ERR. These checks answer on
    // the calling thread, before any background work starts.
    if (!name || name->find(':') != std::string::npos) {
        sendPluginResult(ioError(ENCODING_ERR), command);
        return;
    }
    commandDelegate()->runInBackground([self = self(), command, name = std::move(*name), isCopy] {
        // Both targets are resolved on the worker thread, so an unknown file system there is
        // answered with NOT_FOUND_ERR.
        auto source = self->targetForArgument(command, 0);
        auto destination = self->targetForArgument(command, 1);
        if (!source || !destination) {
            self->sendPluginResult(ioError(NOT_FOUND_ERR), command);
            return;
        }
        // The answer may come later, from another thread: the completion holds what it needs.
        destination->fileSystem->copyFileToURL(
            destination->url, name, *source->fileSystem, source->url, isCopy,
            [self, command](VLMPluginResult result) { self->sendPluginResult(result, command); });
    });
}

void VLMFile::getFileMetadata(const VLMInvokedUrlCommand& command) {
    auto target = targetOrAnswer(command, 0);
    if (!target) return;
    auto plugin = self();
    // The completion may run later; its copy of the plugin pointer keeps the plugin alive until it
    // answers.
    target->fileSystem->getFileMetadataForURL(target->url, [plugin, command](VLMPluginResult result) {
        plugin->sendPluginResult(result, command);
    });
}

void VLMFile::readEntries(const VLMInvokedUrlCommand& command) {
    if (auto target = targetOrAnswer(command, 0))
        sendPluginResult(target->fileSystem->readEntriesAtURL(target->url), command);
}

void VLMFile::readFile(const VLMInvokedUrlCommand& command, const Target& target, std::int64_t start,
                       std::int64_t end, ReadKind kind) {
    // A file system may answer after the read returned, on another thread: the completions hold copies of
    // what they use, and the worker is not kept waiting.
    commandDelegate()->runInBackground([self = self(), command, target, start, end, kind] {
        // An error code of 0 is reported as NOT_FOUND_ERR, so a failed read never answers without
        // a code.
        auto fail = [self, command](int error) {
            self->sendPluginResult(ioError(static_cast<VLMFileError>(error ? error : NOT_FOUND_ERR)),
                                   command);
        };
        if (kind == ReadKind::DataURL) {
            // Encoded while read: the raw bytes are never held as a whole.
            target.fileSystem->readFileAsBase64AtURL(
                target.url, start, end,
                [self, command, fail](std::optional<std::string> text, std::string mimeType, int error) {
                    if (!text) return fail(error);
                    // The answer takes the form "data:" + MIME type + ";base64," + the encoded
                    // text.
                    self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                               OK, fmt::format("data:{};base64,{}", mimeType, *text)),
                                           command);
                });
            return;
        }
        target.fileSystem->readFileAtURL(
            target.url, start, end,
            [self, command, kind, fail](std::optional<Bytes> bytes, std::string, int error) {
                if (!bytes) return fail(error);
                if (kind == ReadKind::ArrayBuffer) {
                    // Bytes stay bytes: the page gets them whole where the engine can hand them over.
                    self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsArrayBuffer(OK, std::move(*bytes)),
                        command);
                } else if (kind == ReadKind::BinaryString) {
                    self->sendPluginResult(
                        VLMPluginResult::resultWithStatusMessageAsString(OK, binaryString(*bytes)), command);
                } else if (!isValidUtf8(*bytes)) {
                    self->sendPluginResult(ioError(ENCODING_ERR), command);
                } else {
                    self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(
                                               OK, std::string(bytes->begin(), bytes->end())),
                                           command);
                }
            });
    });
}

void VLMFile::readAsText(const VLMInvokedUrlCommand& command) {
    auto target = targetOrAnswer(command, 0);
    if (!target) return;
    // Only "utf-8" is accepted, compared without case, so "UTF-8" passes; a missing or non-string
    // encoding is refused. For this action, start and end are arguments 2 and 3.
    OptionalValue encoding = command.argumentAtIndex(1);
    if (!encoding || !encoding->isString() || lowercase(encoding->asString()) != "utf-8") {
        logf("Only UTF-8 encodings are currently supported by readAsText");
        sendPluginResult(ioError(ENCODING_ERR), command);
        return;
    }
    // A missing start or end is read as 0; what 0 means as an end is left to the file system.
    readFile(command, *target, command.argumentAtIndex(2, 0).intOr(0), command.argumentAtIndex(3, 0).intOr(0),
             ReadKind::Text);
}

void VLMFile::readAsDataURL(const VLMInvokedUrlCommand& command) {
    // The other read actions take start and end at arguments 1 and 2.
    if (auto target = targetOrAnswer(command, 0))
        readFile(command, *target, command.argumentAtIndex(1, 0).intOr(0),
                 command.argumentAtIndex(2, 0).intOr(0), ReadKind::DataURL);
}

void VLMFile::readAsArrayBuffer(const VLMInvokedUrlCommand& command) {
    if (auto target = targetOrAnswer(command, 0))
        readFile(command, *target, command.argumentAtIndex(1, 0).intOr(0),
                 command.argumentAtIndex(2, 0).intOr(0), ReadKind::ArrayBuffer);
}

void VLMFile::readAsBinaryString(const VLMInvokedUrlCommand& command) {
    if (auto target = targetOrAnswer(command, 0))
        readFile(command, *target, command.argumentAtIndex(1, 0).intOr(0),
                 command.argumentAtIndex(2, 0).intOr(0), ReadKind::BinaryString);
}

void VLMFile::truncate(const VLMInvokedUrlCommand& command) {
    auto target = targetOrAnswer(command, 0);
    if (!target) return;
    // A missing or non-number length reads as -1 and is refused. Fractions are cut off by the
    // cast, so 10.7 truncates to 10.
    double length = command.argumentAtIndex(1, 0).numberOr(-1);
    if (length < 0) {
        sendPluginResult(ioError(INVALID_MODIFICATION_ERR), command);
        return;
    }
    sendPluginResult(target->fileSystem->truncateFileAtURL(target->url, static_cast<std::uint64_t>(length)),
                     command);
}

void VLMFile::write(const VLMInvokedUrlCommand& command) {
    // Runs entirely on the worker, including resolving the target, so a missing target is also
    // answered from there.
    commandDelegate()->runInBackground([self = self(), command] {
        auto target = self->targetOrAnswer(command, 0);
        if (!target) return;
        double position = command.argumentAtIndex(2, 0).numberOr(-1);
        const Array& arguments = command.arguments();
        const Value* data = arguments.size() > 1 ? &arguments[1] : nullptr;
        // The data type is checked before the position, so a call with both wrong reports "Invalid
        // parameter type".
        if (!data || !(data->isString() || data->isBytes())) {
            self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Invalid parameter type"), command);
            return;
        }
        if (position < 0) {
            self->sendPluginResult(fileErrorResult(ERROR, INVALID_MODIFICATION_ERR), command);
            return;
        }
        // A string is written as its own bytes, with no conversion; a fractional position is cut
        // off by the cast.
        std::span<const std::uint8_t> bytes =
            data->isBytes() ? std::span<const std::uint8_t>(data->asBytes())
                            : std::span(reinterpret_cast<const std::uint8_t*>(data->asString().data()),
                                        data->asString().size());
        self->sendPluginResult(
            target->fileSystem->writeToFileAtURL(target->url, bytes, static_cast<std::uint64_t>(position)),
            command);
    });
}

void VLMFile::testFileExists(const VLMInvokedUrlCommand& command) {
    // The argument is a raw platform path, not a file-system URL. stat follows links, and an empty
    // path reports 0.
    std::string path = command.argumentAtIndex(0, "").stringOr("");
    struct stat st;
    bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(OK, exists ? 1 : 0), command);
}

void VLMFile::testDirectoryExists(const VLMInvokedUrlCommand& command) {
    std::string path = command.argumentAtIndex(0, "").stringOr("");
    struct stat st;
    // An existing path counts only when stat says it is a directory; a link to a directory counts
    // too.
    bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(OK, exists ? 1 : 0), command);
}

void VLMFile::getFreeDiskSpace(const VLMInvokedUrlCommand& command) {
    // Before pluginInitialize, rootDocsPath_ is empty and the documents folder is measured
    // directly. When statvfs fails the answer is "0", sent as a decimal string.
    auto free = freeSpaceOf(rootDocsPath_.empty() ? AppContainer::documents().string() : rootDocsPath_);
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, std::to_string(free.value_or(0))),
                     command);
}

void VLMFile::_getLocalFilesystemPath(const VLMInvokedUrlCommand& command) {
    std::optional<std::string> path;
    if (OptionalValue text = command.argumentAtIndex(0); text && text->isString()) {
        // Each file system decides whether it has a real path; for assets-library there is one
        // only once access has been granted.
        if (auto url = fileSystemURLforArg(text->asString())) path = filesystemPathForURL(*url);
    }
    if (!path) {
        sendPluginResult(
            VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Cannot resolve URL to a file"), command);
        return;
    }
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(OK, *path), command);
}

} // namespace tessarin
