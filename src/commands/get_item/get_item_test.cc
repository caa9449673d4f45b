/*
 * Runs the `get_item` command against an in-memory database registered with the fixture, checking
 * both the replies and the history entries. One item is put directly through a service on the same
 * database, then read through the command, so the test covers a hit, a miss and three kinds of
 * failure.
 */
#include "src/commands/get_item/get_item.h"

#include <gtest/gtest.h>

#include <future>

#include "src/commands/streaming/test_fixture.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::get_item {
namespace {

using commands::testing::CommandsFixture;
using nlohmann::json;

// The "localdb:" path: the item comes from the open database, the entry carries the
// profile as given and no capacity.
TEST(GetItemCommand, FromALocalDatabase) {
  CommandsFixture f;
  auto made = testing::memory_db_with_key_table("Users");
  ASSERT_TRUE(made) << made.error();
  auto db = *made;
  f.db_manager->add("db1", db);
  // Shares `db` with the manager's "db1", so the command finds what is put here.
  auto svc = dynamo::DynamoService::local(f.rt, db);
  std::promise<bool> put;
  dynamo::PutItemArgs args{.table = "Users", .item = {{"pk", "u1"}, {"age", 41}}};
  f.rt.spawn([&]() -> boost::asio::awaitable<void> {
    auto task = svc.put_item(std::move(args));
    auto r = co_await std::move(task);
    put.set_value(r.ok());
  });
  // Blocks until the put has finished: the reads below need the row, and the coroutine uses locals
  // of this test by reference.
  ASSERT_TRUE(put.get_future().get());

  auto got = f.call("get_item", {{"tableName", "Users"}, {"key", {{"pk", "u1"}}}, {"profile", "localdb:db1"}});
  ASSERT_TRUE(got.ok) << got.payload;
  EXPECT_EQ(got.payload, R"({"age":41,"pk":"u1"})");
  auto missing = f.call("get_item", {{"tableName", "Users"}, {"key", {{"pk", "u2"}}}, {"profile", "localdb:db1"}});
  EXPECT_EQ(missing.payload, "null");

  auto e = f.entries();
  // The hit and the miss both count, since finding no item is not a failure.
  ASSERT_EQ(e.size(), 2u);
  for (const auto& entry : e) {
    EXPECT_EQ(entry.operation_type, "getItem");
    EXPECT_EQ(entry.profile, "localdb:db1");
    EXPECT_FALSE(entry.consumed_rcu);
    EXPECT_FALSE(entry.replay_params);
  }
  EXPECT_EQ(f.events_named("history-updated"), 2u);

  // Failures record nothing: a database that is not open, an engine refusal, bad arguments.
  EXPECT_EQ(f.call("get_item", {{"tableName", "Users"}, {"key", {{"pk", "u1"}}}, {"profile", "localdb:db2"}}).payload,
            lib::reply_error_payload("No local database with id 'db2'"));
  EXPECT_FALSE(f.call("get_item", {{"tableName", "Gone"}, {"key", {{"pk", "u1"}}}, {"profile", "localdb:db1"}}).ok);
  EXPECT_EQ(f.call("get_item", {{"tableName", "Users"}, {"profile", "localdb:db1"}}).payload,
            lib::reply_error_payload("invalid args `key` for command `get_item`: command get_item missing required key key"));
  // Still the two entries from above, so none of the three failed calls added one.
  EXPECT_EQ(f.entries().size(), 2u);
}

}  // namespace
}  // namespace quorvane::commands::get_item
