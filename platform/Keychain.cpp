/*
 * Keeps each service's items in one JSON file under the store root, mapping account names to the
 * base64 of the stored bytes. Every operation first derives the file path and then takes the
 * process-wide mutex. Updates also take an flock on the folder's lock file, read the whole file,
 * change one entry and write a fresh copy that is renamed over the old one. Reads take no folder
 * lock and rely on the rename to see either the old file or the new one whole.
 */
#include "platform/Keychain.h"

#include "platform/AppContainer.h"
#include "platform/Log.h"
#include "values/Base64.h"
#include "values/Json.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarin {
namespace {

// Also guards customRoot.
std::mutex storeLock; // one read-modify-write at a time within the process
std::filesystem::path customRoot;

// Service names come from bundles; keep them from naming anything but one file in the store.
std::string fileNameFor(std::string_view service) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < service.size(); ++i) {
        auto c = static_cast<unsigned char>(service[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && i > 0);
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    // '%' is escaped too, so distinct services give distinct names. For example, "a/b" becomes
    // "a%2Fb.json", a leading dot becomes "%2E", and an empty name becomes "%".
    return (name.empty() ? "%" : name) + ".json";
}

// The items of a store file (account → base64 of the bytes); empty when absent or unreadable.
Dict readItems(const std::filesystem::path& file, bool* unreadable = nullptr) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str(), false);
    if (!parsed.value || !parsed.value->isDict()) {
        // Only content that exists but is not a JSON object counts as unreadable; a missing file
        // is simply empty.
        if (unreadable) *unreadable = true;
        return {};
    }
    return std::move(parsed.value->asDict());
}

// Holds an exclusive lock on the store folder's lock file, so two processes do not interleave updates.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& root) {
        fd_ = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // When the lock file cannot be opened, no lock is taken and the caller carries on.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

bool ensureRoot(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return false;
    // Narrows the folder to its owner even when it already existed.
    return ::chmod(root.c_str(), 0700) == 0;
}

// Writes `items` to a new file beside `file` (0600) and renames it over `file`.
bool writeItems(const std::filesystem::path& file, const Dict& items) {
    std::string text;
    if (!json::write(Value(items), text)) return false;
    // The temporary file sits in the same folder, so the rename stays on one filesystem and
    // replaces the file in a single step.
    std::string temp = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mkostemp creates the file with mode 0600
    if (fd < 0) return false;
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // Interrupted writes are retried, partial writes continue where they stopped, and a write
        // of zero bytes counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    // Flushes to disk before the rename, so the name never points at contents that have not
    // reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failure, and its result still counts.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    // On failure the old file is left as it was and the temporary copy is removed.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

} // namespace

std::filesystem::path Keychain::storeRoot() {
    {
        std::lock_guard lock(storeLock);
        // The lock is released before userDataHome is called.
        if (!customRoot.empty()) return customRoot;
    }
    return AppContainer::userDataHome() / "tessarin-keychain";
}

void Keychain::setStoreRoot(const std::filesystem::path& root) {
    std::lock_guard lock(storeLock);
    // Made absolute so that later changes of the working directory do not move the store; an empty
    // path restores the default.
    customRoot = root.empty() ? root : std::filesystem::absolute(root);
}

std::filesystem::path Keychain::storeFile() const {
    return storeRoot() / fileNameFor(service_);
}

std::optional<std::string> Keychain::stringForKey(std::string_view account) const {
    // storeFile calls storeRoot, which takes storeLock itself, and the mutex is not recursive, so
    // the path must be computed before locking.
    auto file = storeFile();
    std::lock_guard lock(storeLock);
    Dict items = readItems(file);
    auto it = items.find(account);
    if (it == items.end() || !it->second.isString()) return std::nullopt;
    auto bytes = base64::decode(it->second.asString());
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // Bytes stored with setBytes that are not valid UTF-8 read back as nothing here.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    return text;
}

bool Keychain::setString(std::string_view text, std::string_view account) const {
    return setBytes(text, account);
}

bool Keychain::setBytes(std::string_view bytes, std::string_view account) const {
    auto file = storeFile();
    std::lock_guard lock(storeLock);
    if (!ensureRoot(file.parent_path())) {
        logf("Keychain: cannot create the store folder {}", file.parent_path().string());
        return false;
    }
    FolderLock folderLock(file.parent_path());
    bool unreadable = false;
    Dict items = readItems(file, &unreadable);
    // An unreadable file is overwritten with just the new entry, and whatever it held is lost.
    if (unreadable) logf("Keychain: unreadable store {} is replaced", file.string());
    auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Replaces any existing entry for the account.
    items.insert_or_assign(std::string(account), base64::encode({data, bytes.size()}));
    if (!writeItems(file, items)) {
        logf("Keychain: cannot write {}", file.string());
        return false;
    }
    return true;
}

bool Keychain::remove(std::string_view account) const {
    auto file = storeFile();
    std::lock_guard lock(storeLock);
    std::error_code ec;
    // No store file means there is nothing to remove, which counts as success; no folder is
    // created.
    if (!std::filesystem::exists(file, ec)) return true;
    FolderLock folderLock(file.parent_path());
    Dict items = readItems(file);
    auto it = items.find(account);
    // An absent account leaves the file unwritten.
    if (it == items.end()) return true;
    items.erase(it);
    return writeItems(file, items);
}

} // namespace tessarin
