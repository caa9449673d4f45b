/*
 * Wraps one SQLite connection and its prepared statements, and turns result codes into
 * SqliteFailure values. A Connection hands out Statement objects, either fresh or borrowed from a
 * cache keyed by statement text; the caller binds, steps, reads columns and lets the object go,
 * which finalizes a fresh statement or gives a cached one back. A Statement points into its
 * Connection, so it must be destroyed first. It must also be reset before it is bound for another
 * run.
 */
#include "engine/storage/sqlite.h"

#include <sqlite3.h>

#include <cerrno>

namespace tessaloy::storage::sqlite {

namespace {
SqliteFailure make_failure(int extended_code, std::string message) {
  SqliteFailure f;
  f.extended_code = extended_code;
  f.message = std::move(message);
  return f;
}
// Describes a failure found by this code and not by SQLite, so extended_code keeps its default.
SqliteFailure store_failure(std::string description) {
  SqliteFailure f;
  f.message = std::move(description);
  return f;
}
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

// ---- Statement ------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), in_use_(other.in_use_) {
  // Emptying the source makes its destructor do nothing; otherwise the statement would be
  // finalized or given back twice.
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (in_use_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

SqliteFailure Statement::failure(int rc) const { return conn_->last_failure(rc); }

SqlResult<void> Statement::bind(int index, const SqlParam& value) {
  int rc = SQLITE_OK;
  if (auto* s = std::get_if<std::string>(&value)) {
    rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else if (auto* b = std::get_if<SqlBlob>(&value)) {
    rc = sqlite3_bind_blob64(stmt_, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
  } else {
    rc = sqlite3_bind_null(stmt_, index);
  }
  if (rc != SQLITE_OK) return common::Err{failure(rc)};
  return {};
}

SqlResult<void> Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind NULL: an empty view may have one, an empty text is not NULL.
  const char* bytes = text.data() != nullptr ? text.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return common::Err{failure(rc)};
  return {};
}

SqlResult<void> Statement::bind_all(const std::vector<SqlParam>& values) {
  // SQLite numbers parameters from 1, so element 0 goes to ?1. The first bind that fails ends the
  // loop.
  for (std::size_t i = 0; i < values.size(); ++i) QV_TRY(bind(static_cast<int>(i + 1), values[i]));
  return {};
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return common::Err{failure(rc)};
}

SqlResult<void> Statement::run() {
  while (QV_TRY(step())) {
  }
  return {};
}

void Statement::reset() {
  // A reset repeats the error of the last step, which step has reported already, so its result is
  // dropped. Bindings outlive a reset and need their own call.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqlResult<std::string> Statement::text(int i) const {
  // The type is read before the value because sqlite3_column_text converts: it would turn a number
  // into text without any failure.
  int t = sqlite3_column_type(stmt_, i);
  if (t != SQLITE_TEXT) {
    return common::Err{store_failure("Invalid column type " + std::string(type_name(t)) +
                                     " at index: " + std::to_string(i) + ", name: " +
                                     sqlite3_column_name(stmt_, i))};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // The byte count is taken after the text call and used as the length, so a text with embedded
  // zero bytes comes back whole.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

SqlResult<std::optional<std::string>> Statement::optional_text(int i) const {
  if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::optional<std::string>{};
  return std::optional<std::string>(QV_TRY(text(i)));
}

SqlResult<std::int64_t> Statement::integer(int i) const {
  int t = sqlite3_column_type(stmt_, i);
  if (t != SQLITE_INTEGER) {
    return common::Err{store_failure("Invalid column type " + std::string(type_name(t)) +
                                     " at index: " + std::to_string(i) + ", name: " +
                                     sqlite3_column_name(stmt_, i))};
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
}

// ---- Connection -----------------------------------------------------------------------

SqlResult<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message; it is read before the
    // close below frees it.
    SqliteFailure f = make_failure(db ? sqlite3_extended_errcode(db) : rc,
                                   db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return common::Err{std::move(f)};
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // The cache owns these statements, whether or not a Statement has borrowed them.
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

SqliteFailure Connection::last_failure(int rc) const {
  // The low byte of an extended code is its primary code: 778, a failed write, gives 10,
  // SQLITE_IOERR.
  int ext = sqlite3_extended_errcode(db_);
  // The connection's code can lag behind a statement's (or be OK); trust rc then.
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;
  const char* msg = sqlite3_errmsg(db_);
  if ((sqlite3_errcode(db_) & 0xff) != (rc & 0xff)) msg = sqlite3_errstr(rc);
  // A write that the file system refused for want of space is a full disk, whichever step
  // of SQLite's met it (some report it as a plain I/O error): say so.
  if ((ext & 0xff) == SQLITE_IOERR && sqlite3_system_errno(db_) == ENOSPC) {
    ext = SQLITE_FULL;
    msg = sqlite3_errstr(SQLITE_FULL);
  }
  return make_failure(ext, msg ? msg : "");
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    SqliteFailure f = last_failure(rc);
    sqlite3_finalize(stmt);
    return common::Err{std::move(f)};
  }
  // Text that holds no statement, such as a lone comment, prepares without an error but yields a
  // null pointer.
  if (!stmt) return common::Err{store_failure("empty statement")};
  return Statement(this, stmt, nullptr);
}

SqlResult<Statement> Connection::prepare_cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    // Handing out the busy statement again would disturb the rows still being read from it.
    if (it->second.in_use) return prepare(sql);
    it->second.in_use = true;
    return Statement(this, it->second.stmt, &it->second.in_use);
  }
  // A full cache drops all its idle statements at once, whatever their age. Those in use stay,
  // because their Statement objects hold the slot's address, so the cache can exceed its capacity
  // for a while.
  if (cache_.size() >= kCacheCapacity) {
    for (auto e = cache_.begin(); e != cache_.end();) {
      if (!e->second.in_use) {
        sqlite3_finalize(e->second.stmt);
        e = cache_.erase(e);
      } else {
        ++e;
      }
    }
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    SqliteFailure f = last_failure(rc);
    sqlite3_finalize(stmt);
    return common::Err{std::move(f)};
  }
  auto [slot, inserted] = cache_.emplace(sql, Cached{stmt, true});
  return Statement(this, slot->second.stmt, &slot->second.in_use);
}

SqlResult<void> Connection::execute_batch(const std::string& sql) {
  char* err = nullptr;
  // SQLite stops at the first failing statement; what ran before it stays, unless a surrounding
  // transaction is rolled back.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return common::Err{make_failure(sqlite3_extended_errcode(db_), std::move(msg))};
  }
  return {};
}

}  // namespace tessaloy::storage::sqlite
