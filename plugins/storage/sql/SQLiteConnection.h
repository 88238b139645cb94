#pragma once
// One open database connection, shared by the registry and by every statement that is using it. A
// statement holds the connection's use lock from prepare to finalize, so that the change count, the last
// rowid and the error text it reads are its own, and so that close() waits for it instead of pulling the
// handle away underneath it. Any thread may use it.
//
// The main thread never waits for that lock (a long statement of a background batch would stall the
// page): it uses the connection only when it is free, and otherwise hands its statement to the
// background, behind the main-thread statements already waiting there, so they keep their order.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

struct sqlite3;

namespace tessarin {

class SQLiteConnection : public std::enable_shared_from_this<SQLiteConnection> {
public:
    using Work = std::function<void(sqlite3*)>;
    // Runs a task on a background thread.
    using Background = std::function<void(std::function<void()>)>;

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

    // Runs `work` as use() does, but never waits for a statement: when the connection is busy, or work
    // handed over earlier still waits, `work` is queued and runs through `background` after it. Returns
    // true when it ran on the calling thread.
    bool useWithoutWaiting(Work work, const Background& background);

    // Waits for the statement in progress, then closes the handle. Later uses see nullptr.
    void close();

    const std::filesystem::path& path() const { return path_; }

private:
    void runDeferred();

    std::mutex useLock_;
    sqlite3* db_;
    const std::filesystem::path path_;
    // Held only to queue or take one piece of work, never across a statement.
    std::mutex deferredLock_;
    std::deque<Work> deferred_;
    bool runningDeferred_ = false;
};

} // namespace tessarin
