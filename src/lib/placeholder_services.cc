/*
 * Opens a SQLite database and ties the connection to a shared object that closes it on
 * destruction; each failure path closes the handle itself and returns SQLite's message.
 */
#include "src/lib/placeholder_services.h"

#include <sqlite3.h>

namespace quorvane::lib {

common::Result<std::shared_ptr<HistoryDb>> HistoryDb::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before closing.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return common::Err{msg};
  }
  // Set before the first query, so a lock held by another connection is waited on for up to five
  // seconds.
  sqlite3_busy_timeout(db, 5000);
  // Opening is lazy: reading the schema is what finds a file that is not a database.
  char* err = nullptr;
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    sqlite3_close(db);
    return common::Err{msg};
  }
  return std::shared_ptr<HistoryDb>(new HistoryDb(db));
}

HistoryDb::~HistoryDb() { sqlite3_close(db_); }

}  // namespace quorvane::lib
