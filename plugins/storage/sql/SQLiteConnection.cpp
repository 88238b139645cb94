#include "plugins/storage/sql/SQLiteConnection.h"

#include <sqlite3.h>

namespace tessarin {

SQLiteConnection::~SQLiteConnection() {
    if (db_) sqlite3_close(db_);
}

void SQLiteConnection::close() {
    std::lock_guard lock(useLock_);
    if (!db_) return;
    // Every statement is finalized before the use lock is released, so nothing keeps the handle busy.
    sqlite3_close(db_);
    db_ = nullptr;
}

} // namespace tessarin
