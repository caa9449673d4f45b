// The operation history database, `history.db`: one row per data operation the user ran,
// kept until the user deletes it.
//
//   auto db = QV_TRY(HistoryDb::open(data_dir / "history.db"));
//   QV_TRY(db->insert(entry));
//   auto rows = QV_TRY(db->query({.profile = "default", .limit = 50}));
//
// Thread safety: one SQLite connection (opened without SQLite's own locking) behind one
// mutex; every operation holds it from preparing its statement until the statement is done,
// so any thread may call any operation. When an operation faults while it holds the mutex,
// the connection is no longer trusted and every later call answers "Lock error: {}".
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/history/recorder.h"
#include "src/commands/history/replay_params.h"

struct sqlite3;

namespace quorvane::commands::history {

// One row as the program handles it: the recorded operation with its id and the time it was
// recorded; the JSON form has all thirteen members in the order of to_value.
struct OperationHistoryEntry : RecordedOperation {
  std::string id;
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch

  bool operator==(const OperationHistoryEntry&) const = default;

  // id, timestamp, profile, tableName, operationType, isRead, durationMs, consumedRcu,
  // consumedWcu, itemCount, scannedCount, replayParams, error; absent values as null.
  common::json::OrderedValue to_value() const;
};

// The filters of a history query; an absent one does not filter. `search` matches, with
// SQLite's LIKE (ASCII case ignored, "%" and "_" wildcards), anywhere in the table name,
// the operation type or the stored replay parameters.
struct HistoryQuery {
  std::optional<std::string> profile;
  std::optional<std::string> table_name;
  std::optional<std::string> search;
  std::optional<std::int64_t> limit;   // negative: no limit
  std::optional<std::int64_t> offset;  // also without a limit
};

class HistoryDb {
 public:
  // Opens or creates the file (owner-only, 0600) and creates the table and its indexes
  // when missing; a file of an older version gains the `error` column.
  static common::Result<std::shared_ptr<HistoryDb>> open(const std::filesystem::path& path);

  // What open_recovering did with a file that is not an SQLite database.
  struct MovedAside {
    std::filesystem::path moved_to;  // "<file>.unreadable-<UTC time>"
    std::string cause;               // SQLite's description
  };
  struct Opened {
    std::shared_ptr<HistoryDb> db;
    std::optional<MovedAside> moved_aside;
  };
  // As open; but a file that SQLite finds is no database (or a damaged one) is kept under a
  // name beside it and a new history begins in a new file. Other failures are open's.
  static common::Result<Opened> open_recovering(const std::filesystem::path& path,
                                                std::chrono::system_clock::time_point now);
  ~HistoryDb();
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  common::Status insert(const OperationHistoryEntry& entry);
  // Matching rows, newest first.
  common::Result<std::vector<OperationHistoryEntry>> query(const HistoryQuery& q);
  // Deleting what is not there succeeds.
  common::Status delete_entry(const std::string& id);
  common::Status delete_by_profile(const std::string& profile);
  common::Status delete_all();

 private:
  friend struct HistoryDbTestAccess;
  explicit HistoryDb(sqlite3* db) : db_(db) {}

  // Runs `body` under the mutex. A fault inside marks the connection broken and is answered
  // with `fault_prefix` and its description; after that every call is a lock error.
  template <class R, class F>
  R locked(std::string_view fault_prefix, F&& body) {
    std::unique_lock<std::mutex> lock;
    try {
      lock = std::unique_lock<std::mutex>(mu_);
    } catch (const std::system_error& e) {
      return common::Err{std::string(kLockError) + e.what()};
    }
    if (broken_) return common::Err{std::string(kLockError) + std::string(kBrokenLock)};
    try {
      return body();
    } catch (const std::exception& e) {
      broken_ = true;
      return common::Err{std::string(fault_prefix) + e.what()};
    } catch (...) {
      broken_ = true;
      return common::Err{std::string(fault_prefix) + "unknown fault"};
    }
  }

  static constexpr std::string_view kLockError = "Lock error: ";
  static constexpr std::string_view kBrokenLock = "poisoned lock: another task failed inside";

  std::mutex mu_;
  bool broken_ = false;  // guarded by mu_
  sqlite3* db_;
};

// With a profile, that profile's rows; without one, every row.
common::Status clear_operation_history(HistoryDb& db, const std::optional<std::string>& profile);

}  // namespace quorvane::commands::history
