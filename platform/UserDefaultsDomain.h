#pragma once
// One user-defaults domain: a dictionary kept in memory and, for a persistent domain, in one property-list
// file (platform/UserDefaultsPlist.h). Safe for use from any thread.
//
// Durability. flush() returns once everything written before the call is on disk: the whole dictionary is
// written to "<file>.tmp" and fsync'ed, the current file becomes the backup "<file>.bak", the new file is
// renamed over the current one, and the directory is fsync'ed. A crash at any point leaves either the
// current file or, between the two renames, only the backup; both hold every acknowledged write.
//
// Group commit. At most one flush per domain runs at a time. A caller whose writes the running flush does
// not cover waits for it and then starts the next one, which covers every write made meanwhile, so callers
// that arrive together share one rewrite. Each entry keeps its serialised form from the time it was set,
// and a rewrite hands those texts to one gathered write rather than serialising the dictionary again.
//
// Recovery. The file is read on first use. A file that does not read back is logged, kept aside as
// "<file>.corrupt", and the domain starts from the backup copy (logged too); with no good copy it starts
// empty. Files are never deleted: an emptied domain is written as an empty dictionary, so a stale backup
// can never come back.

#include "values/Value.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class UserDefaultsDomain {
public:
    // `file` empty: a volatile domain (the registration domain), never written.
    UserDefaultsDomain(std::string name, std::filesystem::path file);
    UserDefaultsDomain(const UserDefaultsDomain&) = delete;
    UserDefaultsDomain& operator=(const UserDefaultsDomain&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& file() const { return file_; }

    // Stored value, shared rather than copied (values may be megabytes).
    std::shared_ptr<const Value> get(std::string_view key) const;
    // The caller checked that `value` is storable.
    void set(std::string key, Value value);
    void remove(std::string_view key);
    void replace(const Dict& contents);
    Dict contents() const;
    // Calls `visit` for every member, in key order, under the domain's lock.
    void forEach(const std::function<void(const std::string&, const Value&)>& visit) const;

    bool isDirty() const;
    // Files written by every domain of the process so far (tests and benchmarks count rewrites).
    static std::uint64_t fileWriteCount();
    // Makes every write made before the call durable. False when the file could not be written (logged).
    bool flush();

private:
    struct Entry {
        Value value;
        std::string serialised; // this member as a line pair of the file
    };
    using Entries = std::map<std::string, std::shared_ptr<const Entry>, std::less<>>;

    static std::shared_ptr<const Entry> makeEntry(std::string_view key, Value value);
    void loadLocked() const;
    bool readFile(const std::filesystem::path& path, Entries& out, std::string& error) const;
    bool writeFile(const std::vector<std::shared_ptr<const Entry>>& entries) const;

    const std::string name_;
    const std::filesystem::path file_;

    mutable std::mutex mutex_;
    mutable std::condition_variable flushDone_;
    mutable bool loaded_ = false;
    mutable Entries entries_;
    std::uint64_t generation_ = 0;        // bumped by every change
    std::uint64_t durableGeneration_ = 0; // the generation on disk
    bool flushing_ = false;
};

} // namespace tessarin
