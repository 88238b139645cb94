#include "plugins/storage/sql/SQLiteConnection.h"

#include <sqlite3.h>

namespace tessarin {

SQLiteConnection::~SQLiteConnection() {
    if (db_) sqlite3_close(db_);
}

bool SQLiteConnection::useWithoutWaiting(Work work, const Background& background) {
    {
        std::unique_lock deferred(deferredLock_);
        if (!runningDeferred_) {
            // Trying never waits, so taking it under the queue's lock cannot deadlock.
            std::unique_lock use(useLock_, std::try_to_lock);
            if (use.owns_lock()) {
                deferred.unlock();
                work(db_);
                return true;
            }
        }
        deferred_.push_back(std::move(work));
        if (runningDeferred_) return false;
        runningDeferred_ = true;
    }
    background([self = shared_from_this()] { self->runDeferred(); });
    return false;
}

void SQLiteConnection::runDeferred() {
    for (;;) {
        Work work;
        {
            std::lock_guard deferred(deferredLock_);
            if (deferred_.empty()) {
                runningDeferred_ = false;
                return;
            }
            work = std::move(deferred_.front());
            deferred_.pop_front();
        }
        use(work);
    }
}

void SQLiteConnection::close() {
    std::lock_guard lock(useLock_);
    if (!db_) return;
    // Every statement is finalized before the use lock is released, so nothing keeps the handle busy.
    sqlite3_close(db_);
    db_ = nullptr;
}

} // namespace tessarin
