/*
 * Drives record_operation with a real history database, real session totals and a fake shell host
 * that keeps the emitted events. Each recording is checked from those three sides: the rows read
 * back, the capacity stats and the number of events. The history can be made to fail by dropping
 * its table through the sqlite3 shell, which shows that the other two effects do not depend on it.
 */
#include "src/commands/history/recorder.h"

#include <gtest/gtest.h>

#include <set>

#include "src/commands/history/history_db.h"
#include "src/commands/history/history_test_util.h"
#include "src/commands/history/session_metrics.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::history {
namespace {

using testing::sqlite3_cli;

class RecorderTest : public testing::HistoryDbFixture {
 protected:
  std::vector<OperationHistoryEntry> rows() {
    auto r = db_->query({});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<OperationHistoryEntry>{};
  }
  // Counts only events with the exact name, an empty label and the payload null, so one sent in
  // another form shows up as a count that is too low.
  size_t history_events() const {
    size_t n = 0;
    for (const auto& e : shell_.events()) {
      if (e.name == "history-updated" && e.label.empty() && e.payload_json == "null") ++n;
    }
    return n;
  }

  SessionMetrics metrics_;
  lib::testing::FakeShellHost shell_;
  lib::Runtime runtime_{lib::Runtime::Options{1, 1}};
  lib::Services services_;
  // Declared last because it is built from the shell, runtime and services above; members are
  // destroyed in reverse order, so it also goes before them.
  lib::AppHandle app_{shell_, runtime_, services_,
                      [this]() -> common::Result<std::filesystem::path> { return dir_.path(); }};
};

TEST_F(RecorderTest, WritesTheEntryAddsTheUnitsAndTellsTheWindows) {
  ReplayParams p;
  p.key_condition_expression = "pk = :v";
  p.limit = 100;
  // Taken with the same truncation as the entry's own time, so the inclusive bounds hold even when
  // all three fall in one millisecond.
  auto before = unix_millis(std::chrono::system_clock::now());
  record_operation(*db_, metrics_, app_,
                   {.profile = "default",
                    .table_name = "Orders",
                    .operation_type = kOpQuery,
                    .is_read = true,
                    .duration_ms = 42,
                    .consumed_rcu = 0.5,
                    .item_count = 3,
                    .scanned_count = 7,
                    .replay_params = p});
  auto after = unix_millis(std::chrono::system_clock::now());

  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  const auto& e = all[0];
  // The pattern of a random UUID: version digit 4, and 8, 9, a or b at the start of the fourth
  // group.
  EXPECT_TRUE(lib::testing::regex_match(e.id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << e.id;
  EXPECT_GE(e.timestamp, before);
  EXPECT_LE(e.timestamp, after);
  EXPECT_EQ(e.profile, "default");
  EXPECT_EQ(e.table_name, "Orders");
  EXPECT_EQ(e.operation_type, "query");
  EXPECT_TRUE(e.is_read);
  EXPECT_EQ(e.duration_ms, 42u);
  EXPECT_EQ(e.consumed_rcu, 0.5);
  EXPECT_FALSE(e.consumed_wcu);
  EXPECT_EQ(e.item_count, 3);
  EXPECT_EQ(e.scanned_count, 7);
  EXPECT_EQ(e.replay_params, p);

  EXPECT_EQ(metrics_.get_stats("default", "Orders"), (CapacityStats{0.5, 0, {{"Orders", {0.5, 0}}}}));
  EXPECT_EQ(history_events(), 1u);
}

TEST_F(RecorderTest, OperationsInOneMillisecondGetDistinctIds) {
  // Quick enough that many entries can share a timestamp, so ids derived from the time would
  // collide. A repeated id would also be refused by the primary key and leave fewer than 20 rows.
  for (int i = 0; i < 20; ++i) {
    record_operation(*db_, metrics_, app_,
                     {.profile = "", .table_name = "T", .operation_type = kOpScan, .is_read = true});
  }
  auto all = rows();
  ASSERT_EQ(all.size(), 20u);
  std::set<std::string> ids;
  for (const auto& e : all) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(history_events(), 20u);
  // An operation without units still opens its profile's totals, with nothing in them.
  EXPECT_EQ(metrics_.get_stats("", std::nullopt), CapacityStats{});
}

TEST_F(RecorderTest, AHistoryThatRefusesTheEntryCostsOneLineAndNothingElse) {
  ASSERT_EQ(sqlite3_cli(path_, "DROP TABLE operation_history;").status, 0);
  ::testing::internal::CaptureStderr();
  record_operation(*db_, metrics_, app_,
                   {.profile = "default",
                    .table_name = "Orders",
                    .operation_type = kOpPut,
                    .is_read = false,
                    .duration_ms = 5,
                    .consumed_wcu = 1.0});
  std::string err = ::testing::internal::GetCapturedStderr();
  // Three layers in one line: the recorder's prefix, the database operation's prefix and SQLite's
  // cause.
  EXPECT_EQ(err,
            "Failed to record operation history: Failed to insert history entry: no such table: "
            "operation_history\n");
  // The write unit is counted although no history row exists for it.
  EXPECT_EQ(metrics_.get_stats("default", std::nullopt),
            (CapacityStats{0, 1, {{"Orders", {0, 1}}}}));
  EXPECT_EQ(history_events(), 1u);
}

TEST(RecorderClockTest, MillisecondsAreTruncatedAndZeroBefore1970) {
  using namespace std::chrono;
  system_clock::time_point epoch{};
  EXPECT_EQ(unix_millis(epoch), 0u);
  // 1,500,999,999 ns is 1500.999999 ms, which rounding would make 1501.
  EXPECT_EQ(unix_millis(epoch + duration_cast<system_clock::duration>(nanoseconds(1'500'999'999))),
            1500u);
  EXPECT_EQ(unix_millis(epoch - seconds(1)), 0u);
  EXPECT_EQ(unix_millis(epoch - nanoseconds(1000)), 0u);
}

TEST_F(RecorderTest, AnEntryFromBefore1970SortsLast) {
  // Calls make_entry directly, since record_operation takes the current time and offers no way to
  // set it.
  auto old = make_entry({.profile = "p", .table_name = "t", .operation_type = kOpGetItem,
                         .is_read = true},
                        std::chrono::system_clock::time_point{} - std::chrono::hours(24));
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->timestamp, 0u);
  // The insert works because the time was held at 0; a wrapped negative value would lie beyond
  // SQLite's integer range and be refused.
  ASSERT_TRUE(db_->insert(*old));
  record_operation(*db_, metrics_, app_,
                   {.profile = "p", .table_name = "t", .operation_type = kOpGetItem, .is_read = true});
  auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].id, old->id);
}

}  // namespace
}  // namespace quorvane::commands::history
