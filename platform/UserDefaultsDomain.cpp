/*
 * Keeps a named dictionary of values in memory behind one mutex, loads it from its property-list
 * file on first access, and rewrites the whole file on flush. Each change serialises its entry
 * once through makeEntry and bumps generation_. flush snapshots the shared entries under the lock,
 * writes them outside it through writeFile and writeAll, then records the generation it covered as
 * durable. Every accessor except replace calls loadLocked under the mutex first; loading falls
 * back from the file to its ".bak" copy when the file does not parse. Successful rewrites in every
 * domain are counted in one process-wide atomic.
 */
#include "platform/UserDefaultsDomain.h"

#include "platform/Log.h"
#include "platform/UserDefaultsPlist.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tessarin {
namespace {

// Appends to the whole file name rather than swapping an extension, so "prefs.plist" with ".tmp"
// gives "prefs.plist.tmp"; the temporary, backup and corrupt names all rely on this.
std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix) {
    std::filesystem::path out = file;
    out += suffix;
    return out;
}

// Counts successful rewrites across all domains and is only read as a tally, so relaxed atomic
// operations are enough.
std::atomic<std::uint64_t> fileWrites{0};

// Has to run right after the failing call, before anything else can overwrite errno.
std::string lastError() {
    return std::strerror(errno);
}

bool readWholeFile(const std::filesystem::path& path, std::string& out, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    struct stat info {};
    // The reserve is only a hint: if fstat fails or reports size 0, it is skipped and the loop
    // below still reads to end of file.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = lastError();
            ::close(fd);
            return false;
        }
        // A zero-byte read means end of file.
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Writes the pieces in order with gathered writes, so the document is never copied into one buffer.
// Every piece is non-empty.
bool writeAll(int fd, const std::vector<std::string_view>& pieces) {
    // At most 256 pieces go to one writev call, so a larger document takes several calls.
    constexpr std::size_t kBatch = 256;
    std::size_t index = 0, offset = 0;
    while (index < pieces.size()) {
        iovec batch[kBatch];
        std::size_t count = 0;
        for (std::size_t i = index; i < pieces.size() && count < kBatch; ++i, ++count) {
            // Only the first piece of a batch can resume partway, when an earlier short write left
            // `offset` bytes of it already written.
            std::size_t skip = i == index ? offset : 0;
            batch[count].iov_base = const_cast<char*>(pieces[i].data() + skip);
            batch[count].iov_len = pieces[i].size() - skip;
        }
        ssize_t written = ::writev(fd, batch, static_cast<int>(count));
        if (written < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure rather than being retried, so the loop cannot spin
        // without progress.
        if (written <= 0) return false;
        // Moves index and offset forward by the bytes written. Example: pieces of 10 and 20 bytes
        // and writev returns 15; the first piece is consumed (left becomes 5), index moves to 1,
        // and since 5 < 20 offset becomes 5, so the next batch starts at byte 5 of the second
        // piece.
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            std::size_t rest = pieces[index].size() - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++index;
            offset = 0;
        }
    }
    return true;
}

bool syncDirectory(const std::filesystem::path& directory) {
    // Opens the directory itself, because only an fsync of the directory makes a rename inside it
    // durable.
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

UserDefaultsDomain::UserDefaultsDomain(std::string name, std::filesystem::path file)
    : name_(std::move(name))
    , file_(std::move(file)) {}

// Serialises the key and value exactly once, so every later flush reuses entry->serialised; the
// value is moved into the entry only after appendEntry has read it.
std::shared_ptr<const UserDefaultsDomain::Entry> UserDefaultsDomain::makeEntry(std::string_view key,
                                                                               Value value) {
    auto entry = std::make_shared<Entry>();
    plist::appendEntry(entry->serialised, key, value);
    entry->value = std::move(value);
    return entry;
}

std::shared_ptr<const Value> UserDefaultsDomain::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // Aliasing pointer: the value lives as long as its entry.
    return std::shared_ptr<const Value>(it->second, &it->second->value);
}

void UserDefaultsDomain::set(std::string key, Value value) {
    // Serialising a large value can be slow, so it runs before the mutex is taken.
    auto entry = makeEntry(key, std::move(value)); // serialise outside the lock
    std::lock_guard lock(mutex_);
    loadLocked();
    // Replacing the shared pointer leaves earlier get() results and running flush snapshots
    // holding the old entry alive.
    entries_.insert_or_assign(std::move(key), std::move(entry));
    // isDirty and flush compare this counter with durableGeneration_.
    ++generation_;
}

void UserDefaultsDomain::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = entries_.find(key);
    // Removing a key that is absent changes nothing and leaves the generation alone, so it does
    // not make the domain dirty.
    if (it == entries_.end()) return;
    entries_.erase(it);
    ++generation_;
}

void UserDefaultsDomain::replace(const Dict& contents) {
    // The new map and its serialised entries are built before locking; loadLocked is not called
    // because the file's contents would be discarded anyway.
    Entries fresh;
    for (const auto& [key, value] : contents)
        fresh.emplace(key, makeEntry(key, value));
    std::lock_guard lock(mutex_);
    loaded_ = true; // whatever the file held is replaced
    entries_ = std::move(fresh);
    ++generation_;
}

Dict UserDefaultsDomain::contents() const {
    Dict out;
    // Copies each value through forEach, so the whole copy is taken under a single hold of the
    // lock.
    forEach([&out](const std::string& key, const Value& value) { out.emplace(key, value); });
    return out;
}

// `visit` runs with the mutex held and must not call back into this domain, because std::mutex is
// not recursive.
void UserDefaultsDomain::forEach(const std::function<void(const std::string&, const Value&)>& visit) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    for (const auto& [key, entry] : entries_)
        visit(key, entry->value);
}

std::uint64_t UserDefaultsDomain::fileWriteCount() {
    return fileWrites.load(std::memory_order_relaxed);
}

bool UserDefaultsDomain::isDirty() const {
    std::lock_guard lock(mutex_);
    // Dirty while some change is newer than the last generation known to be on disk; a failed
    // flush leaves the domain dirty.
    return generation_ != durableGeneration_;
}

bool UserDefaultsDomain::flush() {
    // A volatile domain has nothing to write, which is reported as success.
    if (file_.empty()) return true;
    std::unique_lock lock(mutex_);
    // The generation this caller needs on disk; writes made after this point may get covered but
    // are not waited for.
    const std::uint64_t target = generation_;
    while (durableGeneration_ < target) {
        if (flushing_) {
            // The running flush may have started before our writes; look again when it ends.
            flushDone_.wait(lock);
            continue;
        }
        flushing_ = true;
        // May exceed target when other threads changed entries meanwhile; recording it lets their
        // flushes return without another rewrite.
        const std::uint64_t covered = generation_;
        // Only shared pointers are copied, so the file is written without the lock while set and
        // remove go on; the pointers keep the snapshotted entries alive.
        std::vector<std::shared_ptr<const Entry>> snapshot;
        snapshot.reserve(entries_.size());
        for (const auto& [key, entry] : entries_)
            snapshot.push_back(entry);
        lock.unlock();
        bool ok = writeFile(snapshot);
        // Drops the snapshot's references before the lock is retaken, so entries replaced during
        // the write are freed outside the lock.
        snapshot.clear();
        lock.lock();
        flushing_ = false;
        // durableGeneration_ is only ever raised, and only after a complete successful write.
        if (ok && covered > durableGeneration_) durableGeneration_ = covered;
        // Wakes every waiter; each rechecks its own target and may start the next flush.
        flushDone_.notify_all();
        // On failure this caller returns false, while woken waiters still try their own write.
        if (!ok) return false;
    }
    return true;
}

bool UserDefaultsDomain::writeFile(const std::vector<std::shared_ptr<const Entry>>& entries) const {
    // The temporary file sits in the same directory, so the final rename stays within one
    // filesystem.
    const std::filesystem::path directory = file_.parent_path();
    const std::filesystem::path temporary = withSuffix(file_, ".tmp");
    auto failed = [&](const char* step, const std::string& reason) {
        logf("UserDefaults: could not write {} ({}: {})", file_.string(), step, reason);
        return false;
    };

    std::error_code ec;
    // Any error here shows up as a failure of the open below.
    std::filesystem::create_directories(directory, ec);

    std::vector<std::string_view> document;
    // One slot for the head, one per entry and one for the tail.
    document.reserve(entries.size() + 2);
    document.push_back(plist::documentHead());
    for (const auto& entry : entries)
        document.push_back(entry->serialised);
    document.push_back(plist::documentTail());

    // O_TRUNC discards leftovers of an earlier failed attempt; mode 0600 gives read and write
    // access to the owner only.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failed("open", lastError());
    if (!writeAll(fd, document)) {
        // errno is captured before close can change it.
        std::string reason = lastError();
        ::close(fd);
        return failed("write", reason);
    }
    // Data reaches disk before the rename, so the file name never points at unwritten content.
    if (::fdatasync(fd) != 0) {
        std::string reason = lastError();
        ::close(fd);
        return failed("fsync", reason);
    }
    if (::close(fd) != 0) return failed("close", lastError());
    // The current file becomes the backup; between these two renames only the backup exists, and the
    // loader takes it.
    if (::rename(file_.c_str(), withSuffix(file_, ".bak").c_str()) != 0 && errno != ENOENT)
        return failed("keep backup", lastError());
    // rename replaces file_ in one step; readers see either the backup state or the new file.
    if (::rename(temporary.c_str(), file_.c_str()) != 0) return failed("rename", lastError());
    // Until the directory is synced, both renames could be lost on a crash.
    if (!syncDirectory(directory)) return failed("fsync directory", lastError());
    // Counted only after every step has succeeded.
    fileWrites.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Adds to `out` only after the whole document has parsed, so a failed read leaves `out` unchanged.
bool UserDefaultsDomain::readFile(const std::filesystem::path& path, Entries& out, std::string& error) const {
    std::string text;
    if (!readWholeFile(path, text, error)) return false;
    plist::ReadResult result = plist::read(text);
    if (!result.dictionary) {
        error = std::move(result.error);
        return false;
    }
    for (auto& [key, value] : *result.dictionary)
        out.emplace(key, makeEntry(key, std::move(value)));
    return true;
}

// Runs under the mutex. loaded_ is set before any reading, so a failed load is not retried and the
// domain continues with whatever was recovered.
void UserDefaultsDomain::loadLocked() const {
    if (loaded_) return;
    loaded_ = true;
    if (file_.empty()) return;

    std::error_code ec;
    std::string error;
    bool damaged = false;
    // An error from exists counts as the file being absent.
    if (std::filesystem::exists(file_, ec)) {
        if (readFile(file_, entries_, error)) return;
        // Leaves entries_ empty before the backup is tried.
        entries_.clear();
        damaged = true;
        const std::filesystem::path aside = withSuffix(file_, ".corrupt");
        logf("UserDefaults: {} is damaged ({}); kept as {}", file_.string(), error, aside.string());
        // Moving the damaged file aside keeps its text and frees the path for a restored copy.
        std::filesystem::rename(file_, aside, ec);
    }

    const std::filesystem::path backup = withSuffix(file_, ".bak");
    // Also reached when the file is simply missing, as after a crash between the two renames in
    // writeFile.
    if (std::filesystem::exists(backup, ec)) {
        if (readFile(backup, entries_, error)) {
            logf("UserDefaults: domain {} restored from the backup copy {}", name_, backup.string());
            // Put the good copy back in place so the next flush keeps it as the backup.
            std::filesystem::rename(backup, file_, ec);
            // Syncs the directory so that the restored name survives a crash.
            if (!ec) syncDirectory(file_.parent_path());
            return;
        }
        entries_.clear();
        logf("UserDefaults: backup copy {} is damaged too ({})", backup.string(), error);
        damaged = true;
    }
    // A domain with neither a file nor a backup is new and starts empty without a message.
    if (damaged) logf("UserDefaults: domain {} starts empty: no readable copy is left", name_);
}

} // namespace tessarin
