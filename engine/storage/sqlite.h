// A thin owner of one SQLite connection: prepared statements (fresh or from a per-text
// cache), binding of SqlParam values, typed column reads and batches. Failures are
// SqliteFailure values carrying SQLite's extended result code and message.
//
// Not thread-safe: a Connection and its statements are used by one thread at a time (the
// store is only touched under its Database's lock).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "engine/errors/sqlite_failure.h"
#include "engine/storage/sql_builders.h"

namespace tessaloy::storage::sqlite {

using errors::SqliteFailure;
template <class T>
using SqlResult = common::Result<T, SqliteFailure>;

class Connection;

// One prepared statement. A statement taken from the cache goes back to it (reset, bindings
// cleared) when this object is destroyed; a fresh one is finalized.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  SqlResult<void> bind(int index, const SqlParam& value);
  SqlResult<void> bind_all(const std::vector<SqlParam>& values);
  // Binds a text without making a parameter of it first; SQLite keeps its own copy.
  SqlResult<void> bind_text(int index, std::string_view text);
  // Runs one step: true when a row is available, false when the statement is done.
  SqlResult<bool> step();
  // Steps a statement that returns no rows to its end.
  SqlResult<void> run();
  // Resets for another run with new bindings.
  void reset();

  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  // A column that must hold text (a NULL or a number is a failure).
  SqlResult<std::string> text(int i) const;
  // Text or NULL.
  SqlResult<std::optional<std::string>> optional_text(int i) const;
  // A column that must hold an integer.
  SqlResult<std::int64_t> integer(int i) const;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, bool* in_use)
      : conn_(conn), stmt_(stmt), in_use_(in_use) {}
  SqliteFailure failure(int rc) const;

  Connection* conn_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache slot's flag, or nullptr for a fresh statement
};

class Connection {
 public:
  static SqlResult<std::unique_ptr<Connection>> open(const std::string& path, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SqlResult<Statement> prepare(std::string_view sql);
  // Takes the statement of exactly this text from the cache, preparing it when missing.
  // When that statement is in use already, a fresh one is prepared instead.
  SqlResult<Statement> prepare_cached(const std::string& sql);
  // Runs several statements separated by semicolons, as one batch.
  SqlResult<void> execute_batch(const std::string& sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  // The failure of the last call on this connection.
  SqliteFailure last_failure(int rc) const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  static constexpr std::size_t kCacheCapacity = 256;

  sqlite3* db_;
  // Node-based so that the in_use flags handed to statements keep their address.
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace tessaloy::storage::sqlite
