// record_operation: the one way a data operation of the user interface enters the
// operation history and the session capacity totals. The item reads, scans and queries and
// the item writes call it once per operation, after the data source has answered and before
// the command replies.
//
//   record_operation(db, metrics, app, {.profile = profile.value_or("default"),
//                                       .table_name = table, .operation_type = kOpPut,
//                                       .is_read = false, .duration_ms = ms,
//                                       .consumed_wcu = units});
//
// It never fails towards its caller: an entry that cannot be written costs one line on
// standard error, and the totals and the "history-updated" event still follow.
//
// Thread safety: runs on whichever thread finishes the command; it takes the history
// database's mutex for the insert and, after releasing it, the totals' mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "src/commands/history/replay_params.h"

namespace quorvane::lib {
class AppHandle;
}

// Declared only: recording commands hand these over by reference; the history database's
// header stays with the code that opens or queries it.
namespace quorvane::commands::history {
class HistoryDb;
class SessionMetrics;
struct OperationHistoryEntry;
}  // namespace quorvane::commands::history

namespace quorvane::commands::history {

// The operation types the recording commands use (plain texts, so a record's owned type can
// be initialised from one).
inline constexpr const char* kOpGetItem = "getItem";
inline constexpr const char* kOpQuery = "query";
inline constexpr const char* kOpQueryIndex = "queryIndex";
inline constexpr const char* kOpScan = "scan";
inline constexpr const char* kOpPut = "put";
inline constexpr const char* kOpUpdate = "update";
inline constexpr const char* kOpDelete = "delete";
inline constexpr const char* kOpBatchWrite = "batchWrite";

// The event sent after every recording, with the payload null.
inline constexpr std::string_view kHistoryUpdatedEvent = "history-updated";

// What the recording command knows of its operation; the history entry is this with an id
// and a time. A refused operation that is recorded carries no capacity and no counts.
struct RecordedOperation {
  std::string profile{};
  std::string table_name{};
  std::string operation_type{};
  bool is_read = false;
  std::uint64_t duration_ms = 0;  // of the data-source call, measured by the caller
  std::optional<double> consumed_rcu{};
  std::optional<double> consumed_wcu{};
  std::optional<std::int32_t> item_count{};
  std::optional<std::int32_t> scanned_count{};
  std::optional<ReplayParams> replay_params{};
  // The failure text of a refused operation; absent for one that succeeded.
  std::optional<std::string> error{};

  bool operator==(const RecordedOperation&) const = default;

  // A read of `table_name` for `profile` whose data-source call took `duration_ms`.
  static RecordedOperation read(std::string profile, std::string table_name, std::string_view operation_type,
                                std::uint64_t duration_ms);
  // The capacity and counts of one page that was read; a count is kept to 0..INT32_MAX.
  void count_page(std::optional<double> rcu, std::int64_t count, std::int64_t scanned);
};

void record_operation(HistoryDb& db, SessionMetrics& metrics, const lib::AppHandle& app,
                      const RecordedOperation& op);

// Milliseconds since the Unix epoch, truncated; 0 for a time before 1970.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);

// The entry record_operation writes for `op`, with a new random id and the given time.
common::Result<OperationHistoryEntry> make_entry(const RecordedOperation& op,
                                                 std::chrono::system_clock::time_point now);

}  // namespace quorvane::commands::history
