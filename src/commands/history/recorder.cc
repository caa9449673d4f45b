/*
 * Turns one finished data operation into a history row, an addition to the session totals and an
 * event, in that order. Each of the three steps has its own guard, so a failure in one does not
 * keep the next from running. A failed history step is reported on standard error, while
 * exceptions from the other two are dropped silently.
 */
#include "src/commands/history/recorder.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "common/ids/uuid.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/session_metrics.h"
#include "src/lib/app_handle.h"

namespace quorvane::commands::history {

namespace {

constexpr std::string_view kRecordFailed = "Failed to record operation history: ";

// The line is put together first and written with a single call, so reports from several threads
// do not mix within a line.
void report_failure(const std::string& cause) {
  std::string line(kRecordFailed);
  line.append(cause).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

RecordedOperation RecordedOperation::read(std::string profile, std::string table_name,
                                          std::string_view operation_type, std::uint64_t duration_ms) {
  RecordedOperation op;
  op.profile = std::move(profile);
  op.table_name = std::move(table_name);
  op.operation_type = operation_type;
  op.is_read = true;
  op.duration_ms = duration_ms;
  return op;
}

void RecordedOperation::count_page(std::optional<double> rcu, std::int64_t count, std::int64_t scanned) {
  // Clamping comes before the narrowing: 3000000000 becomes 2147483647 and -5 becomes 0, where a
  // bare cast would wrap.
  auto i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
  };
  // Assigns and does not add up, so a second call replaces the figures of the first.
  consumed_rcu = rcu;
  item_count = i32(count);
  scanned_count = i32(scanned);
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // Without this check a negative count would turn into a huge unsigned number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

common::Result<OperationHistoryEntry> make_entry(const RecordedOperation& op,
                                                 std::chrono::system_clock::time_point now) {
  auto id = common::ids::new_v4();
  if (!id) return common::Err{std::move(id).error()};
  // The operation is copied into the entry's base part; the id and time follow it.
  return OperationHistoryEntry{op, id->to_string(), unix_millis(now)};
}

void record_operation(HistoryDb& db, SessionMetrics& metrics, const lib::AppHandle& app,
                      const RecordedOperation& op) {
  // The entry first, so that a window reacting to the event already finds it.
  try {
    if (auto entry = make_entry(op, std::chrono::system_clock::now()); !entry) {
      report_failure(entry.error());
    } else if (auto inserted = db.insert(*entry); !inserted) {
      report_failure(inserted.error());
    }
  } catch (const std::exception& e) {
    report_failure(e.what());
  }
  try {
    metrics.record(op.profile, op.table_name, op.consumed_rcu, op.consumed_wcu);
  } catch (const std::exception&) {
    // Only memory exhaustion gets here; the caller's command must still answer.
  }
  try {
    app.emit(std::string(kHistoryUpdatedEvent), "null");
  } catch (const std::exception&) {
    // The windows learn of the change with the next event; the command goes on.
  }
}

}  // namespace quorvane::commands::history
