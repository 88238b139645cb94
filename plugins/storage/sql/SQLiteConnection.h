#pragma once
// One open database connection, shared by the registry and by every statement that is using it. A
// statement holds the connection's use lock from prepare to finalize, so that the change count, the last
// rowid and the error text it reads are its own, and so that close() waits for it instead of pulling the
// handle away underneath it. Any thread may use it.

#include <filesystem>
#include <mutex>
#include <utility>

struct sqlite3;

namespace tessarin {

class SQLiteConnection {
public:
    // Takes ownership of an open handle.
    SQLiteConnection(sqlite3* db, std::filesystem::path path)
        : db_(db)
        , path_(std::move(path)) {}
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // Runs `work` with the handle while no other statement uses the connection; the handle is nullptr
    // once the connection has been closed.
    template <typename Work> decltype(auto) use(Work&& work) {
        std::lock_guard lock(useLock_);
        return std::forward<Work>(work)(db_);
    }

    // Waits for the statement in progress, then closes the handle. Later uses see nullptr.
    void close();

    const std::filesystem::path& path() const { return path_; }

private:
    std::mutex useLock_;
    sqlite3* db_;
    const std::filesystem::path path_;
};

} // namespace tessarin
