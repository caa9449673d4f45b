/*
 * Runs the five history and capacity commands by name with JSON arguments and compares each reply
 * payload with the expected text. Most replies are checked as whole strings, so member order, null
 * members and number format count as part of the contract. A test fills the database and the
 * metrics directly, then goes through the dispatcher, and at the end looks at both stores again to
 * see what a command changed or left alone.
 */
#include "src/commands/history/history_commands.h"

#include <gtest/gtest.h>

#include "src/commands/history/history_test_util.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::commands::history {
namespace {

using lib::testing::CallReply;

// The five commands behind the real dispatcher, with the services start-up would register.
class HistoryCommandsTest : public testing::HistoryDbFixture {
 protected:
  // The base fixture runs first because db_ is dereferenced below. A fatal failure there returns
  // only from that function, so it has to be asked for here before going on.
  void SetUp() override {
    HistoryDbFixture::SetUp();
    if (HasFatalFailure()) return;
    lib::CommandTable table;
    register_history_commands(table, *db_, *metrics_);
    // Counted before the table is moved into the dispatcher; afterwards its size would say
    // nothing.
    ASSERT_EQ(table.size(), 5u);
    dispatcher_ = std::make_unique<lib::Dispatcher>(std::move(table), runtime_);
    driver_ = std::make_unique<lib::testing::TestDriver>(*dispatcher_);
  }

  // A failed ASSERT here leaves only this helper; the test that called it carries on, already
  // marked as failed.
  void add(std::string id, std::uint64_t ts, std::string profile, std::string table,
           std::string type) {
    ASSERT_TRUE(
        db_->insert(testing::entry_of(std::move(id), ts, std::move(profile), std::move(table), std::move(type))));
  }

  // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and this
  // function has one to return.
  CallReply call(const std::string& name, const std::string& args) {
    auto r = driver_->call(name, args);
    EXPECT_TRUE(r.replied) << name;
    return r;
  }
  void expect_ok(const std::string& name, const std::string& args, const std::string& payload) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << ": " << r.payload;
    EXPECT_EQ(r.payload, payload) << name << " " << args;
  }
  // An error payload is a JSON string, so the plain text is quoted the same way before comparing.
  // That matters for messages that contain quotes themselves, such as the one for a limit of "5".
  void expect_error(const std::string& name, const std::string& args, const std::string& text) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args;
    std::string quoted;
    common::json::write_string(quoted, text);
    EXPECT_EQ(r.payload, quoted) << name << " " << args;
  }

  std::shared_ptr<SessionMetrics> metrics_ = std::make_shared<SessionMetrics>();
  lib::Runtime runtime_{lib::Runtime::Options{1, 1}};
  // Members are destroyed in reverse order: the driver goes before the dispatcher it was built on,
  // and the dispatcher before the runtime.
  std::unique_ptr<lib::Dispatcher> dispatcher_;
  std::unique_ptr<lib::testing::TestDriver> driver_;
};

TEST_F(HistoryCommandsTest, GetOperationHistoryPassesItsFiltersUnchanged) {
  // The timestamp equals i, so newest first means highest number first. Odd rows are "default",
  // multiples of 3 are "Orders" and multiples of 5 are "put".
  for (int i = 1; i <= 60; ++i) {
    add("r" + std::to_string(i), i, i % 2 ? "default" : "prod", i % 3 ? "Users" : "Orders",
        i % 5 ? "scan" : "put");
  }
  // Returns the ids in reply order. A payload that is not an array gives an empty list, so the
  // comparison fails instead of the parsing crashing.
  auto ids = [&](const std::string& args) {
    auto r = call("get_operation_history", args);
    EXPECT_TRUE(r.ok) << r.payload;
    std::vector<std::string> out;
    auto v = common::json::parse(r.payload);
    if (v && v->is_array()) {
      for (const auto& e : *v) out.push_back(e["id"].get<std::string>());
    }
    return out;
  };
  auto fifty = ids(R"({"limit":50})");
  // Fatal, because front() and back() on an empty vector are undefined. Fifty of sixty rows,
  // newest first, run from r60 down to r11.
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(fifty.front(), "r60");
  EXPECT_EQ(fifty.back(), "r11");
  EXPECT_EQ(ids("{}").size(), 60u);
  // For optional arguments a JSON null counts as absent, so this matches the call with no
  // arguments.
  EXPECT_EQ(ids(R"({"profile":null,"search":null,"limit":null,"offset":null})").size(), 60u);
  // "PUT" finds the stored "put" because LIKE ignores ASCII case. Multiples of 5 that are also odd
  // leave six rows, 55 down to 5.
  EXPECT_EQ(ids(R"({"profile":"default","search":"PUT"})"),
            (std::vector<std::string>{"r55", "r45", "r35", "r25", "r15", "r5"}));
  // "Orders" narrows those six to multiples of 15: r45 and r15. The offset skips r45 and the limit
  // takes r15.
  EXPECT_EQ(ids(R"({"profile":"default","tableName":"Orders","search":"PUT","limit":1,"offset":1})"),
            std::vector<std::string>{"r15"});
  EXPECT_EQ(ids(R"({"tableName":""})"), std::vector<std::string>{});
}

TEST_F(HistoryCommandsTest, RepliesCarryTheWholeEntry) {
  add("only", 7, "default", "T", "put");
  expect_ok("get_operation_history", "{}",
            R"([{"id":"only","timestamp":7,"profile":"default","tableName":"T","operationType":"put",)"
            R"("isRead":false,"durationMs":0,"consumedRcu":null,"consumedWcu":null,"itemCount":null,)"
            R"("scannedCount":null,"replayParams":null,"error":null}])");
}

TEST_F(HistoryCommandsTest, DeleteAndClearAnswerNullAndLeaveTheTotals) {
  add("a", 1, "p1", "T", "put");
  add("b", 2, "p1", "T", "put");
  add("c", 3, "p2", "T", "put");
  metrics_->record("p1", "T", std::nullopt, 2.0);

  expect_ok("delete_history_entry", R"({"id":"a"})", "null");
  // The same id again: a DELETE that matches no row still succeeds.
  expect_ok("delete_history_entry", R"({"id":"a"})", "null");
  expect_ok("clear_operation_history", R"({"profile":"p1"})", "null");
  // Row a was already gone, the clear took b, and c of the other profile stays.
  ASSERT_EQ(db_->query({})->size(), 1u);
  expect_ok("clear_operation_history", "{}", "null");
  EXPECT_TRUE(db_->query({})->empty());
  // The recorded 2.0 outlives the rows, since deleting history touches the database and not the
  // metrics.
  EXPECT_EQ(metrics_->get_stats("p1", std::nullopt).total_wcu, 2.0);
}

TEST_F(HistoryCommandsTest, CapacityCommands) {
  expect_ok("get_capacity_stats", "{}", R"({"totalRcu":0.0,"totalWcu":0.0,"perTable":{}})");
  metrics_->record("default", "Orders", 0.5, std::nullopt);
  metrics_->record("default", "Orders", std::nullopt, 1.0);
  metrics_->record("other", "Orders", 2.0, std::nullopt);
  expect_ok("get_capacity_stats", R"({"profile":"default"})",
            R"({"totalRcu":0.5,"totalWcu":1.0,"perTable":{"Orders":{"rcu":0.5,"wcu":1.0}}})");
  // Without a profile the table's totals are summed over profiles: 0.5 + 2.0 = 2.5 read units.
  expect_ok("get_capacity_stats", R"({"tableName":"Orders"})",
            R"({"totalRcu":2.5,"totalWcu":1.0,"perTable":{"Orders":{"rcu":2.5,"wcu":1.0}}})");
  expect_ok("get_capacity_stats", R"({"profile":"default","tableName":"Users"})",
            R"({"totalRcu":0.0,"totalWcu":0.0,"perTable":{}})");
  expect_ok("clear_session_metrics", R"({"profile":"default"})", "null");
  // Only the read units of "other" remain after "default" is cleared.
  expect_ok("get_capacity_stats", "{}",
            R"({"totalRcu":2.0,"totalWcu":0.0,"perTable":{"Orders":{"rcu":2.0,"wcu":0.0}}})");
  expect_ok("clear_session_metrics", "{}", "null");
  expect_ok("get_capacity_stats", "{}", R"({"totalRcu":0.0,"totalWcu":0.0,"perTable":{}})");
}

TEST_F(HistoryCommandsTest, BadArgumentsAreRefusedBeforeAnythingChanges) {
  // One row and one total stand as witnesses that none of the refused calls had an effect.
  add("keep", 1, "p", "T", "put");
  metrics_->record("p", "T", 1.0, std::nullopt);
  // For a required argument, null and a missing key give the same message.
  const std::string missing_id =
      "invalid args `id` for command `delete_history_entry`: command delete_history_entry missing required key id";
  const struct {
    const char* command;
    const char* args;
    std::string error;
  } cases[] = {
      {"delete_history_entry", "{}", missing_id},
      {"delete_history_entry", R"({"id":null})", missing_id},
      {"delete_history_entry", R"({"id":5})",
       "invalid args `id` for command `delete_history_entry`: invalid type: integer `5`, expected a string"},
      {"get_operation_history", R"({"limit":"5"})",
       "invalid args `limit` for command `get_operation_history`: invalid type: string \"5\", expected i64"},
      {"get_operation_history", R"({"offset":1.5})",
       "invalid args `offset` for command `get_operation_history`: invalid type: floating point `1.5`, expected i64"},
      {"clear_operation_history", R"({"profile":7})",
       "invalid args `profile` for command `clear_operation_history`: invalid type: integer `7`, expected a string"},
      {"clear_session_metrics", R"({"profile":false})",
       "invalid args `profile` for command `clear_session_metrics`: invalid type: boolean `false`, expected a string"},
      {"get_capacity_stats", R"({"tableName":[]})",
       "invalid args `tableName` for command `get_capacity_stats`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) expect_error(c.command, c.args, c.error);
  // A mistyped profile taken as absent would have cleared everything, which these two checks would
  // show.
  EXPECT_EQ(db_->query({})->size(), 1u);
  EXPECT_EQ(metrics_->get_stats("p", std::nullopt).total_rcu, 1.0);
}

TEST_F(HistoryCommandsTest, DatabaseErrorsAreTheCommandsErrors) {
  // The table is dropped from outside, through the command-line tool, while the fixture's own
  // connection stays open.
  ASSERT_EQ(testing::sqlite3_cli(dir_.path() / "history.db", "DROP TABLE operation_history;").status,
            0);
  const std::string cause = "no such table: operation_history";
  // The connection still holds the old schema, so the statement prepares and the table is
  // found missing when the first row is read.
  expect_error("get_operation_history", "{}", "Failed to read row: " + cause);
  // By now the connection has noticed the new schema, so the same command fails one step earlier
  // and under another prefix.
  expect_error("get_operation_history", "{}", "Failed to prepare query: " + cause);
  // These calls still get their own messages and not a lock error: an SQLite failure that is
  // returned, not thrown, does not mark the connection broken.
  expect_error("delete_history_entry", R"({"id":"x"})", "Failed to delete history entry: " + cause);
  expect_error("clear_operation_history", R"({"profile":"p"})", "Failed to delete history: " + cause);
  expect_error("clear_operation_history", "{}", "Failed to clear history: " + cause);
}

}  // namespace
}  // namespace quorvane::commands::history
