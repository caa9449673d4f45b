// The item write commands through the dispatcher, against two real DynamoDB-compatible
// endpoints (dynalite and our own tessaloy-serve) and a local database, with the history
// read back through the sqlite3 CLI and the written items through the AWS CLI.
#include "src/commands/write/write.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"

namespace quorvane::commands::write {
namespace {

using commands::testing::CommandsFixture;
using nlohmann::json;

const json kTableRequest = json::parse(R"({"TableName":"Tbl","BillingMode":"PAY_PER_REQUEST",
  "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],
  "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})");

// The history rows as the sqlite3 CLI shows them, one "type|isRead|wcu|itemCount|profile"
// text a row, oldest first.
std::vector<std::string> history_rows(const CommandsFixture& f) {
  auto cli = history::testing::sqlite3_cli(
      f.dir.path() / "history.db",
      "select operation_type,is_read,consumed_wcu,item_count,profile from operation_history order by timestamp, rowid");
  EXPECT_EQ(cli.status, 0) << cli.out;
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < cli.out.size()) {
    auto nl = cli.out.find('\n', at);
    if (nl == std::string::npos) nl = cli.out.size();
    if (nl > at) rows.push_back(cli.out.substr(at, nl - at));
    at = nl + 1;
  }
  return rows;
}

json reply_of(const lib::testing::CallReply& r) {
  EXPECT_TRUE(r.ok) << r.payload;
  return r.ok ? json::parse(r.payload) : json();
}

// A fixture with a local database "ldb" holding the table Tbl.
struct LocalDb {
  explicit LocalDb(CommandsFixture& f) {
    auto made = testing::memory_db_with_table(kTableRequest);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (made) f.db_manager->add("ldb", *made);
  }
};

TEST(WriteItemReply, MembersAlwaysPresentAndCountsSaturate) {
  EXPECT_EQ(write_item_reply({}).dump(), R"({"attributes":null,"consumedCapacity":null})");
  EXPECT_EQ(write_item_reply({.attributes = json{{"z", 1}, {"a", "x"}}, .consumed_capacity = 1.5}).dump(),
            R"({"attributes":{"a":"x","z":1},"consumedCapacity":1.5})");
  EXPECT_EQ(batch_write_reply({.processed_count = 3, .unprocessed_count = 1, .consumed_capacity = std::nullopt}).dump(),
            R"({"processedCount":3,"unprocessedCount":1,"consumedCapacity":null,"failures":[]})");
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(saturated_item_count(0), 0);
  EXPECT_EQ(saturated_item_count(30), 30);
  EXPECT_EQ(saturated_item_count(kMax), kMax);
  EXPECT_EQ(saturated_item_count(std::uint64_t{kMax} + 1), kMax);
  EXPECT_EQ(saturated_item_count(std::numeric_limits<std::uint64_t>::max()), kMax);
}

// ---- Against real endpoints ---------------------------------------------------------------

struct PeerCase {
  const char* name;
  std::function<std::unique_ptr<testing::PeerServer>()> start;
};

class WritePeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(WritePeers, WritesRecordOneRowEachAndTheCliSeesThem) {
  NEED_PEER(peer, GetParam().start());
  testing::create_table(testing::endpoint_client(peer->url()), "Tbl");
  CommandsFixture f;
  const std::string profile = "local:" + peer->url();
  const bool dynalite = GetParam().name == std::string("dynalite");

  json put = reply_of(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "a"}, {"v", 1}}}, {"profile", profile}}));
  EXPECT_TRUE(put["attributes"].is_null());
  ASSERT_TRUE(put["consumedCapacity"].is_number()) << put;
  if (dynalite) {
    EXPECT_EQ(put, json::parse(R"({"attributes":null,"consumedCapacity":1})"));
  }
  const double put_wcu = put["consumedCapacity"].get<double>();

  aws::testing::ScratchDir home;
  auto [status, out] = testing::aws_cli(home.path().string(), "dynamodb get-item --endpoint-url " + peer->url() +
                                                         " --table-name Tbl --key '{\"pk\":{\"S\":\"a\"}}' --output json");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out)["Item"], json::parse(R"({"pk":{"S":"a"},"v":{"N":"1"}})"));

  json updated = reply_of(f.call("update_item", {{"tableName", "Tbl"}, {"key", {{"pk", "a"}}},
                                                 {"updateExpression", "SET v = v + :one"},
                                                 {"expressionAttributeValues", {{":one", 1}}},
                                                 {"returnValues", "ALL_NEW"}, {"profile", profile}}));
  EXPECT_EQ(updated["attributes"], (json{{"pk", "a"}, {"v", 2}}));

  // The old item comes back with its keys in order, whatever order the new one was given in.
  auto replaced = f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"zz", true}, {"pk", "a"}}},
                                      {"returnValues", "ALL_OLD"}, {"profile", profile}});
  ASSERT_TRUE(replaced.ok) << replaced.payload;
  EXPECT_EQ(json::parse(replaced.payload)["attributes"], (json{{"pk", "a"}, {"v", 2}}));
  EXPECT_EQ(replaced.payload.rfind(R"({"attributes":{"pk":"a","v":2},"consumedCapacity":)", 0), 0u) << replaced.payload;

  auto deleted = f.call("delete_item", {{"tableName", "Tbl"}, {"key", {{"pk", "a"}}},
                                        {"returnValues", "ALL_OLD"}, {"profile", profile}});
  ASSERT_TRUE(deleted.ok) << deleted.payload;
  EXPECT_EQ(deleted.payload.rfind(R"({"attributes":{"pk":"a","zz":true},"consumedCapacity":)", 0), 0u) << deleted.payload;

  auto rows = history_rows(f);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> types = {"put", "update", "put", "delete"};
  double wcu = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rfind(types[i] + "|0|", 0), 0u) << rows[i];
    EXPECT_NE(rows[i].find("||" + profile), std::string::npos) << rows[i];  // no item count
  }
  for (const auto& e : f.entries()) wcu += e.consumed_wcu.value_or(0);
  EXPECT_GE(wcu, 4 * put_wcu);
  EXPECT_EQ(f.events_named("history-updated"), 4u);
  json stats = reply_of(f.call("get_capacity_stats", {{"profile", profile}}));
  EXPECT_DOUBLE_EQ(stats["totalWcu"].get<double>(), wcu);
  EXPECT_DOUBLE_EQ(stats["totalRcu"].get<double>(), 0);

  // Without a profile the environment's endpoint is used and the row says "default".
  aws::testing::ScopedEnv endpoint{{"DYNAMODB_LOCAL_ENDPOINT", peer->url()}};
  reply_of(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "b"}}}}));
  rows = history_rows(f);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4].substr(rows[4].rfind('|') + 1), "default");
}

// The same refusals on an endpoint and on a local database: different texts, each attempt
// one row with null capacity and one event.
TEST_P(WritePeers, RefusalsAreRecordedWithoutCapacity) {
  NEED_PEER(peer, GetParam().start());
  testing::create_table(testing::endpoint_client(peer->url()), "Tbl");
  CommandsFixture f;
  LocalDb local(f);
  const std::string cloud = "local:" + peer->url();
  const std::string ldb = "localdb:ldb";
  for (const auto& p : {cloud, ldb}) {
    ASSERT_TRUE(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "a"}}}, {"profile", p}}).ok);
  }
  const std::size_t before = f.entries().size();

  struct Case {
    const char* command;
    json args;
    std::function<void(const lib::testing::CallReply&)> on_cloud, on_local;
  };
  auto fails_with = [](std::string text) {
    return [text](const lib::testing::CallReply& r) { EXPECT_EQ(r.payload, lib::reply_error_payload(text)); };
  };
  auto fails_starting = [](std::string prefix) {
    return [prefix](const lib::testing::CallReply& r) {
      ASSERT_FALSE(r.ok) << r.payload;
      EXPECT_EQ(json::parse(r.payload).get<std::string>().rfind(prefix, 0), 0u) << r.payload;
    };
  };
  auto succeeds_with_null_attributes = [](const lib::testing::CallReply& r) {
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_TRUE(json::parse(r.payload)["attributes"].is_null());
  };
  const std::string not_object = "Expected a JSON object of attributes";
  const std::vector<Case> cases = {
      {"update_item", {{"key", json::array({1})}, {"updateExpression", "SET v = :v"}, {"expressionAttributeValues", {{":v", 1}}}},
       fails_with("Key must be a JSON object. Please provide a valid JSON object with the table's primary key attributes."),
       fails_with(not_object)},
      {"put_item", {{"item", {{"pk", "a"}}}, {"conditionExpression", "attribute_not_exists(pk)"}},
       fails_starting("The condition was not met, so nothing was changed."),
       fails_with("The conditional request failed")},
      {"delete_item", {{"key", {{"pk", "gone"}}}, {"returnValues", "ALL_NEW"}},
       succeeds_with_null_attributes,
       fails_with("1 validation error detected: Value 'ALL_NEW' at 'returnValues' failed to satisfy constraint: "
                  "Member must satisfy enum value set: [ALL_OLD, NONE]")},
      {"put_item", {{"item", {{"pk", "c"}}}, {"expressionAttributeValues", "x"}},
       [](const lib::testing::CallReply& r) { EXPECT_TRUE(r.ok) << r.payload; },
       fails_with(not_object)},
  };
  std::size_t expected = before;
  for (const auto& c : cases) {
    for (const auto& p : {cloud, ldb}) {
      json args = c.args;
      args["tableName"] = "Tbl";
      args["profile"] = p;
      auto r = f.call(c.command, args);
      SCOPED_TRACE(std::string(c.command) + " " + args.dump());
      (p == cloud ? c.on_cloud : c.on_local)(r);
      auto e = f.entries();
      ASSERT_EQ(e.size(), ++expected);
      // Newest first.
      EXPECT_EQ(e.front().profile, p);
      if (!r.ok || p == ldb) {
        EXPECT_FALSE(e.front().consumed_wcu);
      }
      EXPECT_EQ(f.events_named("history-updated"), expected);
    }
  }

  // Nothing resolved or nothing readable: no row, no event.
  EXPECT_EQ(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "a"}}}, {"profile", "localdb:nope"}}).payload,
            lib::reply_error_payload("No local database with id 'nope'"));
  EXPECT_EQ(f.call("put_item", json::object()).payload,
            lib::reply_error_payload("invalid args `tableName` for command `put_item`: command put_item missing required key tableName"));
  auto bad_ops = f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", json::parse(R"([{"operation":"put"}])")}, {"profile", cloud}});
  ASSERT_FALSE(bad_ops.ok);
  EXPECT_EQ(json::parse(bad_ops.payload).get<std::string>().rfind("invalid args `operations` for command `batch_write_item`", 0), 0u)
      << bad_ops.payload;
  EXPECT_EQ(f.entries().size(), expected);
  EXPECT_EQ(f.events_named("history-updated"), expected);
}

INSTANTIATE_TEST_SUITE_P(Peers, WritePeers,
                         ::testing::Values(PeerCase{"dynalite", [] { return testing::start_dynalite(); }},
                                           PeerCase{"tessaloy-serve", [] { return testing::start_tessaloy_serve(); }}),
                         [](const auto& info) { return std::string(info.param.name == std::string("dynalite") ? "Dynalite" : "TessaloyServe"); });

json batch_of(int n, int upper_case_at = -1) {
  json ops = json::array();
  for (int i = 1; i <= n; ++i) {
    ops.push_back({{"operation", i == upper_case_at ? "PUT" : "put"}, {"item", {{"pk", "k" + std::to_string(i)}}}});
  }
  return ops;
}

TEST(BatchWriteCommand, AgainstTessaloyServeAndALocalDatabase) {
  NEED_PEER(peer, testing::start_tessaloy_serve());
  auto client = testing::endpoint_client(peer->url());
  testing::create_table(client, "Tbl");
  testing::create_table(client, "Half");
  CommandsFixture f;
  LocalDb local(f);
  const std::string cloud = "local:" + peer->url();
  auto count_items = [&](const std::string& table) {
    auto r = client.scan({{"TableName", table}, {"Select", "COUNT"}});
    EXPECT_TRUE(r) << r.error().display();
    return r ? (*r)["Count"].get<int>() : -1;
  };

  json sixty = reply_of(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", batch_of(60)}, {"profile", cloud}}));
  EXPECT_EQ(sixty["processedCount"], 60);
  EXPECT_EQ(sixty["unprocessedCount"], 0);
  EXPECT_EQ(count_items("Tbl"), 60);

  // The 30th operation is refused when its batch is reached: the first 25 stay written.
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Half"}, {"operations", batch_of(30, 30)}, {"profile", cloud}}).payload,
            lib::reply_error_payload(
                "Invalid operation type: 'PUT'. Each batch operation must be either 'put' or 'delete'."));
  EXPECT_EQ(count_items("Half"), 25);
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", batch_of(30, 30)}, {"profile", "localdb:ldb"}}).payload,
            lib::reply_error_payload("Unknown batch operation 'PUT' (expected 'put' or 'delete')"));

  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", json::array()}, {"profile", cloud}}).payload,
            R"({"processedCount":0,"unprocessedCount":0,"consumedCapacity":null,"failures":[]})");
  // Deletes and the [operation, item] pair form on a local database.
  json thirty = batch_of(29);
  thirty.push_back(json::array({"delete", {{"pk", "k1"}}}));
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", thirty}, {"profile", "localdb:ldb"}}).payload,
            R"({"processedCount":30,"unprocessedCount":0,"consumedCapacity":null,"failures":[]})");

  auto rows = history_rows(f);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].rfind("batchWrite|0|", 0), 0u) << rows[0];
  EXPECT_NE(rows[0].find("|60|" + cloud), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1], "batchWrite|0|||" + cloud);
  EXPECT_EQ(rows[2], "batchWrite|0|||localdb:ldb");
  EXPECT_EQ(rows[3], "batchWrite|0||0|" + cloud);
  EXPECT_EQ(rows[4], "batchWrite|0||30|localdb:ldb");
  EXPECT_EQ(f.events_named("history-updated"), 5u);
}

}  // namespace
}  // namespace quorvane::commands::write
