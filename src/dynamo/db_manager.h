// DbManager: the process-wide registry of open local databases. It opens a database under an
// id (a file, or memory without a path), hands out the shared handle by id and closes it
// again; it refuses to open one id twice or one file under two ids. Files compare as path
// values component by component ("a//b/./c/" is "a/b/c"); nothing is resolved.
//
//   auto db = dbs.open(id, dir / (id + ".sqlite"));   // blocking: call it on the pool
//   auto handle = dbs.get(id);                         // nullptr when not open
//   dbs.close(id);                                     // holders keep their reference
//
// The initialisers of a new database (clone, import) and the per-id change lock live here
// too: every change of one local database (creation, run mode, deletion) holds its id's
// lock, so two changes of one id never interleave.
//
// Thread safety: every member may be called from any thread; one mutex guards the maps and
// is held while a file opens, so a slow open delays lookups. An exception under the lock
// leaves it unusable: then open, close and create_empty fail with kLockPoisoned and get
// finds nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

// Declared only: the engine's headers cost seconds to parse in every unit that includes
// this one, and most of those never touch a database or a table request themselves.
namespace tessaloy {
class Database;
}
namespace tessaloy::actions::create_table {
struct CreateTableRequest;
}
namespace quorvane::lib {
class AsyncSemaphore;
class Runtime;
}  // namespace quorvane::lib

namespace quorvane::dynamo {

class DynamoService;

inline constexpr std::string_view kNoLocalDatabase = "No local database with id '{}'";
// A saved database whose file is gone, or whose file the engine could not use.
inline constexpr std::string_view kDbFileMissing = "Database file {} is missing";
inline constexpr std::string_view kDbFileNotSqlite = "Database file {} is not an SQLite database";
inline constexpr std::string_view kDbFileReadOnly = "Database file {} is read-only";
inline constexpr std::string_view kDbFileUnusable = "Database file {} cannot be opened: {}";
inline constexpr std::string_view kDbFileExists = "Database file {} already exists";

using DbHandle = std::shared_ptr<tessaloy::Database>;

class DbManager {
 public:
  DbManager() = default;
  virtual ~DbManager() = default;
  DbManager(const DbManager&) = delete;
  DbManager& operator=(const DbManager&) = delete;

  // The shared handle of the open database with exactly this id, or nullptr. The caller
  // keeps its own reference: a later close does not end work already under way.
  virtual DbHandle get(const std::string& id) const;
  // Opens an existing file (or a new in-memory database without a path) and registers it;
  // blocking. A missing file is never made anew: it fails with kDbFileMissing naming it, and
  // a file that is not SQLite or that cannot be written fails with kDbFileNotSqlite or
  // kDbFileReadOnly. A file whose mode lets others in is narrowed to the owner.
  common::Result<DbHandle> open(const std::string& id, const std::optional<std::filesystem::path>& path);
  // Makes a new database file (mode 0600, so its -wal and -shm companions are too) and
  // registers it; blocking. A file already there is refused; a failure removes what it made.
  common::Result<DbHandle> create(const std::string& id, const std::filesystem::path& path);
  common::Status close(const std::string& id);
  // create (or open in memory without a path), then the tables in order; the first refused
  // table ends it with the engine's text and the database stays open (the caller decides).
  common::Result<DbHandle> create_empty(const std::string& id, const std::optional<std::filesystem::path>& path,
                                        std::vector<tessaloy::actions::create_table::CreateTableRequest> tables);

  // Serialises the changes of one id: hold the returned guard for the whole change.
  class ChangeGuard {
   public:
    explicit ChangeGuard(std::shared_ptr<lib::AsyncSemaphore> s) : s_(std::move(s)) {}
    ChangeGuard(ChangeGuard&&) = default;
    ChangeGuard& operator=(ChangeGuard&&) = default;
    ~ChangeGuard();

   private:
    std::shared_ptr<lib::AsyncSemaphore> s_;
  };
  boost::asio::awaitable<ChangeGuard> lock_changes(std::string id);

 private:
  enum class FileMode { Existing, New };
  common::Result<DbHandle> open_guarded(const std::string& id, const std::optional<std::filesystem::path>& path,
                                        FileMode mode);
  common::Result<DbHandle> open_locked(const std::string& id, const std::optional<std::filesystem::path>& path,
                                       FileMode mode);

  mutable std::mutex mu_;
  bool poisoned_ = false;
  std::map<std::string, DbHandle> databases_;
  std::map<std::string, std::string> paths_;  // normalised path -> id

  std::mutex locks_mu_;
  std::map<std::string, std::shared_ptr<lib::AsyncSemaphore>> change_locks_;
};

// The path as DbManager compares it: empty and "." components (other than a leading ".")
// dropped, no trailing separator.
std::string normalized_path_key(const std::filesystem::path& path);

// Removes a database file with its "-wal" and "-shm" companions; missing files are no
// error, and nothing else is touched. Blocking.
void remove_database_files(const std::filesystem::path& file);

// The new database `id` at `path` with the source table's schema (always on demand) and
// its items, copied typed, page by page; a sample copies at most `sample_limit` items of
// the first page. Success leaves the database open under `id`; any failure after the file
// was made closes it and removes the file.
boost::asio::awaitable<common::Status> clone_from_aws(DbManager& manager, lib::Runtime& runtime, std::string id,
                                                      std::filesystem::path path, const DynamoService& source,
                                                      std::string source_table,
                                                      std::optional<std::int32_t> sample_limit);

// What an import skipped: the lines the importer could not read, and its warnings as it
// gives them (in order).
struct ImportReport {
  std::uint64_t skipped_lines = 0;
  std::vector<std::string> warnings;
};

// The new database `id` at `path` filled by the bulk importer on the blocking pool. A
// failure closes the database and removes the file.
boost::asio::awaitable<common::Result<ImportReport>> import_from_file(DbManager& manager, lib::Runtime& runtime, std::string id,
                                                        std::filesystem::path path, std::filesystem::path source_dir,
                                                        std::filesystem::path schema_path);

}  // namespace quorvane::dynamo
