// The item write commands through the dispatcher, against two real DynamoDB-compatible
// endpoints (dynalite and our own tessaloy-serve) and a local database, with the history
// read back through the sqlite3 CLI and the written items through the AWS CLI.
#include "src/commands/write/write.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "engine/database.h"
#include "engine/database_records.h"
#include "src/aws/client.h"
#include "src/aws/test_support.h"
#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::write {
namespace {

using commands::testing::CommandsFixture;
using nlohmann::json;

// The one table of these tests, with the string pk as its whole key. An item whose pk is the
// number 7 is therefore refused by the local database, which the failure-text cases further down
// rely on.
const json kTableRequest = json::parse(R"({"TableName":"Tbl","BillingMode":"PAY_PER_REQUEST",
  "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],
  "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})");

// The history rows as the sqlite3 CLI shows them, one "type|isRead|wcu|itemCount|profile"
// text a row, oldest first.
std::vector<std::string> history_rows(const CommandsFixture& f) {
  // Two writes can carry the same timestamp, so rowid settles their order. A null column prints as
  // empty text: a batch row with neither capacity nor item count reads
  // "batchWrite|0|||localdb:ldb".
  auto cli = history::testing::sqlite3_cli(
      f.dir.path() / "history.db",
      "select operation_type,is_read,consumed_wcu,item_count,profile from operation_history order by timestamp, rowid");
  EXPECT_EQ(cli.status, 0) << cli.out;
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < cli.out.size()) {
    // The end of the output closes a last line without a newline, and empty lines add no row.
    // After the last line `at` may be one past the size, which ends the loop as well.
    auto nl = cli.out.find('\n', at);
    if (nl == std::string::npos) nl = cli.out.size();
    if (nl > at) rows.push_back(cli.out.substr(at, nl - at));
    at = nl + 1;
  }
  return rows;
}

// A failed call is reported here and comes back as null JSON, so its error text is never taken for
// a reply. Looking up a member of that null gives null again; callers that need a number assert on
// it first.
json reply_of(const lib::testing::CallReply& r) {
  EXPECT_TRUE(r.ok) << r.payload;
  return r.ok ? json::parse(r.payload) : json();
}

// A fixture with a local database "ldb" holding the table Tbl.
struct LocalDb {
  // Hands the database to the fixture's manager under the id "ldb", which is what the profile
  // "localdb:ldb" resolves to. The struct keeps nothing itself, and the error text is read only
  // when there is no database.
  explicit LocalDb(CommandsFixture& f) {
    auto made = testing::memory_db_with_table(kTableRequest);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (made) f.db_manager->add("ldb", *made);
  }
};

// An empty result still yields both members as null, so the reader of a reply can count on them
// being there.
TEST(WriteItemReply, MembersAlwaysPresentAndCountsSaturate) {
  EXPECT_EQ(write_item_reply({}).dump(), R"({"attributes":null,"consumedCapacity":null})");
  // z is given first but a is written first: the keys inside `attributes` come out sorted, while
  // the reply's own members keep their fixed order.
  EXPECT_EQ(write_item_reply({.attributes = json{{"z", 1}, {"a", "x"}}, .consumed_capacity = 1.5}).dump(),
            R"({"attributes":{"a":"x","z":1},"consumedCapacity":1.5})");
  EXPECT_EQ(batch_write_reply({.processed_count = 3, .unprocessed_count = 1, .consumed_capacity = std::nullopt}).dump(),
            R"({"processedCount":3,"unprocessedCount":1,"consumedCapacity":null,"failures":[]})");
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(saturated_item_count(0), 0);
  EXPECT_EQ(saturated_item_count(30), 30);
  EXPECT_EQ(saturated_item_count(kMax), kMax);
  // One past the limit, 2147483648, is the first count that no longer fits. A plain narrowing
  // would make it negative; it has to stay at 2147483647.
  EXPECT_EQ(saturated_item_count(std::uint64_t{kMax} + 1), kMax);
  EXPECT_EQ(saturated_item_count(std::numeric_limits<std::uint64_t>::max()), kMax);
}

// ---- Against real endpoints ---------------------------------------------------------------

class WritePeers : public testing::PeerTest {};

// One item goes through put, update, replacing put and delete, and each step expects the
// attributes the step before left behind. The steps can't be reordered or dropped without changing
// the later expectations and the four history rows.
TEST_P(WritePeers, WritesRecordOneRowEachAndTheCliSeesThem) {
  NEED_PEER(peer, GetParam().start());
  testing::create_table(testing::endpoint_client(peer->url()), "Tbl");
  CommandsFixture f;
  const std::string profile = "local:" + peer->url();
  // The exact capacity figure is checked for dynalite alone; the other peer only has to answer
  // with some number.
  const bool dynalite = GetParam().name == std::string("Dynalite");

  json put = reply_of(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "a"}, {"v", 1}}}, {"profile", profile}}));
  EXPECT_TRUE(put["attributes"].is_null());
  ASSERT_TRUE(put["consumedCapacity"].is_number()) << put;
  if (dynalite) {
    EXPECT_EQ(put, json::parse(R"({"attributes":null,"consumedCapacity":1})"));
  }
  // Kept as the yardstick for the total below: the first put writes a small item that did not
  // exist before.
  const double put_wcu = put["consumedCapacity"].get<double>();

  aws::testing::ScratchDir home;
  // Reads the item around the commands under test, in its typed form: the plain number 1 that was
  // sent must be stored as {"N":"1"}, not as a string.
  auto [status, out] = testing::aws_cli(home.path().string(), "dynamodb get-item --endpoint-url " + peer->url() +
                                                         " --table-name Tbl --key '{\"pk\":{\"S\":\"a\"}}' --output json");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out)["Item"], json::parse(R"({"pk":{"S":"a"},"v":{"N":"1"}})"));

  // ALL_NEW asks for the item after the update, so v is 1 + 1 = 2 and the untouched pk comes
  // along.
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
  // Compared as raw text, because parsing would hide the order of the keys. The comparison stops
  // just before the capacity, whose figure depends on the peer.
  EXPECT_EQ(replaced.payload.rfind(R"({"attributes":{"pk":"a","v":2},"consumedCapacity":)", 0), 0u) << replaced.payload;

  auto deleted = f.call("delete_item", {{"tableName", "Tbl"}, {"key", {{"pk", "a"}}},
                                        {"returnValues", "ALL_OLD"}, {"profile", profile}});
  ASSERT_TRUE(deleted.ok) << deleted.payload;
  // A put replaces the whole item and merges nothing, so the deleted item has zz from the second
  // put and no v.
  EXPECT_EQ(deleted.payload.rfind(R"({"attributes":{"pk":"a","zz":true},"consumedCapacity":)", 0), 0u) << deleted.payload;

  auto rows = history_rows(f);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> types = {"put", "update", "put", "delete"};
  // Summed from the stored entries, so that the capacity statistics can be checked against the
  // very rows they are computed from.
  double wcu = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The second column is 0 for a write, since it tells reads from writes.
    EXPECT_EQ(rows[i].rfind(types[i] + "|0|", 0), 0u) << rows[i];
    EXPECT_NE(rows[i].find("||" + profile), std::string::npos) << rows[i];  // no item count
  }
  for (const auto& e : f.entries()) wcu += e.consumed_wcu.value_or(0);
  // None of the later writes may cost less than the first put. With dynalite's figure of 1, the
  // four rows must add up to at least 4.
  EXPECT_GE(wcu, 4 * put_wcu);
  EXPECT_EQ(f.events_named("history-updated"), 4u);
  // The statistics must agree with the rows for this profile. Read capacity stays 0: the item was
  // read with the AWS CLI, which goes past the commands and leaves no history.
  json stats = reply_of(f.call("get_capacity_stats", {{"profile", profile}}));
  EXPECT_DOUBLE_EQ(stats["totalWcu"].get<double>(), wcu);
  EXPECT_DOUBLE_EQ(stats["totalRcu"].get<double>(), 0);

  // Without a profile the environment's endpoint is used and the row says "default".
  aws::testing::ScopedEnv endpoint{{"DYNAMODB_LOCAL_ENDPOINT", peer->url()}};
  reply_of(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "b"}}}}));
  rows = history_rows(f);
  ASSERT_EQ(rows.size(), 5u);
  // The profile is the last column, so the text after the last bar is compared.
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
  // Both sources need an item "a" before the cases run, otherwise the attribute_not_exists case
  // would succeed.
  for (const auto& p : {cloud, ldb}) {
    ASSERT_TRUE(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "a"}}}, {"profile", p}}).ok);
  }
  // The two puts above have left rows of their own, so counting starts from here and not from
  // zero.
  const std::size_t before = f.entries().size();

  struct Case {
    const char* command;
    // Holds only what is particular to the case; the loop adds the table name and the profile for
    // each source.
    json args;
    // One check for each source, since the same arguments can be refused by one and accepted by
    // the other, or refused by both in different words.
    std::function<void(const lib::testing::CallReply&)> on_cloud, on_local;
  };
  // The whole payload is compared, so the text must match to the letter. `text` is captured by
  // value because the returned check outlives this call.
  auto fails_with = [](std::string text) {
    return [text](const lib::testing::CallReply& r) { EXPECT_EQ(r.payload, lib::reply_error_payload(text)); };
  };
  // For texts whose ending is not pinned down here. The payload is a JSON string, so it is parsed
  // before the prefix is compared; otherwise its opening quote would be in the way.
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
  // Runs on across all cases and is never reset: it starts at 2 and grows by one for each of the 4
  // x 2 calls, ending at 10.
  std::size_t expected = before;
  for (const auto& c : cases) {
    for (const auto& p : {cloud, ldb}) {
      // The arguments are a fresh copy for each source, so the profile of one call does not reach
      // the next.
      json args = c.args;
      args["tableName"] = "Tbl";
      args["profile"] = p;
      auto r = f.call(c.command, args);
      // A failed assertion inside one of these checks leaves only that check, so the history is
      // still examined for the same call.
      SCOPED_TRACE(std::string(c.command) + " " + args.dump());
      (p == cloud ? c.on_cloud : c.on_local)(r);
      auto e = f.entries();
      // Exactly one more row for this call, whether it was accepted or refused. The loop stops
      // here on a mismatch, since all later counts would be off too.
      ASSERT_EQ(e.size(), ++expected);
      // Newest first.
      EXPECT_EQ(e.front().profile, p);
      // A refused write has no capacity, and neither has a write to the local database. An
      // accepted write to an endpoint may carry a figure, so it is left out of this check.
      if (!r.ok || p == ldb) {
        EXPECT_FALSE(e.front().consumed_wcu);
      }
      // The events are counted over the fixture's whole life, including the two seeding puts, so
      // their number equals the number of rows.
      EXPECT_EQ(f.events_named("history-updated"), expected);
    }
  }

  // Nothing resolved or nothing readable: no row, no event.
  EXPECT_EQ(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "a"}}}, {"profile", "localdb:nope"}}).payload,
            lib::reply_error_payload("No local database with id 'nope'"));
  // The arguments are refused before a profile comes into play, which is why this leaves no trace
  // in the history.
  EXPECT_EQ(f.call("put_item", json::object()).payload,
            lib::reply_error_payload("invalid args `tableName` for command `put_item`: command put_item missing required key tableName"));
  // The operation has no item. The profile is a working one, so the missing row can only come from
  // the unreadable arguments. Only the start of the text is compared, as the rest describes the
  // parse error.
  auto bad_ops = f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", json::parse(R"([{"operation":"put"}])")}, {"profile", cloud}});
  ASSERT_FALSE(bad_ops.ok);
  EXPECT_EQ(json::parse(bad_ops.payload).get<std::string>().rfind("invalid args `operations` for command `batch_write_item`", 0), 0u)
      << bad_ops.payload;
  // The three calls above have added neither a row nor an event to the total of the loop.
  EXPECT_EQ(f.entries().size(), expected);
  EXPECT_EQ(f.events_named("history-updated"), expected);
}

// Runs each WritePeers test once for each peer and names the runs after the peer.
INSTANTIATE_TEST_SUITE_P(Peers, WritePeers, testing::both_peers(), testing::peer_name);

// Builds n puts with the keys k1 to kn. `upper_case_at` counts from 1 like the keys and spells
// that one operation "PUT", which is not accepted; the default -1 matches none. batch_of(30, 30)
// thus spoils only the last operation.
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
  // A table of its own for the batch that fails halfway, so that its 25 items can be counted apart
  // from the 60 in Tbl.
  testing::create_table(client, "Half");
  CommandsFixture f;
  LocalDb local(f);
  const std::string cloud = "local:" + peer->url();
  // Counts through a direct client, so the scans add nothing to the history checked at the end.
  // Only one page is read, which is enough for these few tiny items. A failed scan gives -1, which
  // matches no expected count.
  auto count_items = [&](const std::string& table) {
    auto r = client.scan({{"TableName", table}, {"Select", "COUNT"}});
    EXPECT_TRUE(r) << r.error().display();
    return r ? (*r)["Count"].get<int>() : -1;
  };

  // DynamoDB takes at most 25 operations in one batch request, so 60 need at least three: 25, 25
  // and 10. The reply adds them up as one call.
  json sixty = reply_of(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", batch_of(60)}, {"profile", cloud}}));
  EXPECT_EQ(sixty["processedCount"], 60);
  EXPECT_EQ(sixty["unprocessedCount"], 0);
  EXPECT_EQ(count_items("Tbl"), 60);

  // The 30th operation is refused when its batch is reached: the first 25 stay written.
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Half"}, {"operations", batch_of(30, 30)}, {"profile", cloud}}).payload,
            lib::reply_error_payload(
                "Invalid operation type: 'PUT'. Each batch operation must be either 'put' or 'delete'."));
  EXPECT_EQ(count_items("Half"), 25);
  // The local database refuses the same operation in its own words, and the text must reach the
  // caller unchanged.
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", batch_of(30, 30)}, {"profile", "localdb:ldb"}}).payload,
            lib::reply_error_payload("Unknown batch operation 'PUT' (expected 'put' or 'delete')"));

  // An empty list is a success with nothing done, not an error, and it still leaves a row with the
  // item count 0.
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", json::array()}, {"profile", cloud}}).payload,
            R"({"processedCount":0,"unprocessedCount":0,"consumedCapacity":null,"failures":[]})");
  // Deletes and the [operation, item] pair form on a local database.
  json thirty = batch_of(29);
  // Makes 30 operations in all: 29 puts and the delete of k1, which the first of them wrote. The
  // processed count is one of operations, so the delete adds to it although it removes an item.
  thirty.push_back(json::array({"delete", {{"pk", "k1"}}}));
  EXPECT_EQ(f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", thirty}, {"profile", "localdb:ldb"}}).payload,
            R"({"processedCount":30,"unprocessedCount":0,"consumedCapacity":null,"failures":[]})");

  auto rows = history_rows(f);
  ASSERT_EQ(rows.size(), 5u);
  // The rows stand in the order of the five calls above. The capacity of the first one is not
  // pinned down, only its item count of 60.
  EXPECT_EQ(rows[0].rfind("batchWrite|0|", 0), 0u) << rows[0];
  EXPECT_NE(rows[0].find("|60|" + cloud), std::string::npos) << rows[0];
  // A refused batch has no item count, even though 25 of its operations were written before the
  // refusal.
  EXPECT_EQ(rows[1], "batchWrite|0|||" + cloud);
  EXPECT_EQ(rows[2], "batchWrite|0|||localdb:ldb");
  // An empty batch is told apart from a refused one here: its count is 0, where the refused one
  // has null. Its capacity is null in both.
  EXPECT_EQ(rows[3], "batchWrite|0||0|" + cloud);
  EXPECT_EQ(rows[4], "batchWrite|0||30|localdb:ldb");
  EXPECT_EQ(f.events_named("history-updated"), 5u);
}

// A refused write is recorded with the text it failed with, so the history shows it as
// failed; a write that ran has a null error. Answered by get_operation_history as well.
TEST(WriteHistoryErrors, ARefusedWriteCarriesItsFailureText) {
  CommandsFixture f;
  LocalDb local(f);
  const std::string ldb = "localdb:ldb";
  struct Case {
    const char* command;
    json args;
    bool ok;
  };
  // The order matters: the history is listed newest first, so the successful put ends up last and
  // the batch just before it. The two items with the number 7 as pk fail on the key's type, the
  // delete on its condition.
  const std::vector<Case> cases = {
      {"put_item", {{"item", {{"pk", "fine"}}}}, true},
      {"batch_write_item", {{"operations", json::parse(R"([{"operation":"put","item":{"pk":7}}])")}}, false},
      {"put_item", {{"item", {{"pk", 7}}}}, false},
      {"delete_item", {{"key", {{"pk", "gone"}}}, {"conditionExpression", "attribute_exists(pk)"}}, false},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["tableName"] = "Tbl";
    args["profile"] = ldb;
    auto r = f.call(c.command, args);
    ASSERT_EQ(r.ok, c.ok) << c.command << ": " << r.payload;
    // The newest entry comes first, so this is the row of the call just made.
    auto newest = f.entries().front();
    if (c.ok) {
      EXPECT_FALSE(newest.error) << c.command;
    } else {
      ASSERT_TRUE(newest.error) << c.command;
      // The payload is the text as a JSON string. Parsing takes the quotes and escapes off, and
      // what remains must equal the recorded error.
      EXPECT_EQ(*newest.error, json::parse(r.payload).get<std::string>()) << c.command;
    }
  }
  auto listed = f.call("get_operation_history", json::object());
  ASSERT_TRUE(listed.ok) << listed.payload;
  auto rows = json::parse(listed.payload);
  // Guards the indexes below, which count back from the number of cases: with four rows, 3 is the
  // first call and 2 the batch.
  ASSERT_EQ(rows.size(), cases.size());
  EXPECT_TRUE(rows[cases.size() - 1]["error"].is_null());           // the first, oldest
  EXPECT_EQ(rows[cases.size() - 2]["operationType"], "batchWrite");
  EXPECT_TRUE(rows[cases.size() - 2]["error"].is_string());
}

// ---- Stored types and stale saves, on every write path ------------------------------------

// One data source for the item-keeping cases: the profile the commands use, and a second
// client of the same data ("another client") that writes and reads typed items directly:
// the AWS CLI for an endpoint, the shared engine database for a local one.
struct Source {
  std::string name;
  // What the commands are given as `profile`; it must lead to the same data that the functions
  // below reach directly.
  std::string profile;
  // Stores an item with its types spelled out, which plain JSON cannot express: a string set and a
  // list of strings look alike there. It goes past the commands, so it leaves no history row.
  std::function<void(const json&)> put_typed;
  std::function<json(const std::string&)> read_typed;  // {} when there is no item
  // An endpoint's item as the AWS CLI reads it (the same form); none for a local database.
  std::function<json(const std::string&)> read_with_cli;
};

// (Numbers beyond a double are left out: this test's JSON reader would round them.)
const json kStoredTyped = json::parse(R"({"pk":{"S":"doc"},"ss":{"SS":["a","b"]},"ns":{"NS":["1","2.50"]},
  "bs":{"BS":["aGk=","eW8="]},"b":{"B":"AAEC"},"n":{"N":"1.50"},
  "m":{"M":{"tags":{"SS":["x","y"]},"s":{"S":"old"}}},"l":{"L":[{"B":"AQ=="},{"S":"t"}]}})");

Source endpoint_source(const std::string& name, const testing::PeerServer& peer, const aws::testing::ScratchDir& home) {
  // Shared because the functions holding it are copied along with the Source. The address and the
  // directory are copied as text for the same reason, but the server itself must still be running
  // when the functions are called.
  auto client = std::make_shared<aws::client::DynamoClient>(testing::endpoint_client(peer.url()));
  const std::string url = peer.url(), dir = home.path().string();
  return {name, "local:" + url,
          [client](const json& item) {
            auto r = client->put_item({{"TableName", "Tbl"}, {"Item", item}});
            ASSERT_TRUE(r) << r.error().display();
          },
          [client](const std::string& pk) {
            // A consistent read, so that a write made just before is sure to be seen.
            auto r = client->get_item({{"TableName", "Tbl"}, {"Key", {{"pk", {{"S", pk}}}}}, {"ConsistentRead", true}});
            EXPECT_TRUE(r) << r.error().display();
            // The reply for a missing item has no "Item" member; that becomes {}, the same form
            // the commands use for an item that did not exist.
            return r && r->contains("Item") ? (*r)["Item"] : json::object();
          },
          [url, dir](const std::string& pk) {
            // The key is placed inside a quoted command line, so `pk` must not contain quotes. The
            // tests pass "doc".
            auto [status, out] = testing::aws_cli(dir, "dynamodb get-item --consistent-read --endpoint-url " + url +
                                                           " --table-name Tbl --key '{\"pk\":{\"S\":\"" + pk + "\"}}' --output json");
            EXPECT_EQ(status, 0) << out;
            // The CLI may print nothing when there is no item, and parsing empty text would throw,
            // so blank output is turned into {} first.
            if (status != 0 || out.find_first_not_of(" \n") == std::string::npos) return json::object();
            json reply = json::parse(out);
            return reply.contains("Item") ? reply["Item"] : json::object();
          }};
}

// Works on the same database object that the fixture's manager holds, so a write made here is
// visible to the commands at once. Each function shares ownership of it.
Source local_source(const std::shared_ptr<tessaloy::Database>& db) {
  return {"local database", "localdb:ldb",
          [db](const json& item) {
            tessaloy::PutItemRequest r;
            r.table_name = "Tbl";
            // The parsed item is used without a check, so callers must pass well-formed typed
            // JSON.
            r.item = *tessaloy::types::item_from_json(item);
            ASSERT_TRUE(db->put_item(r));
          },
          [db](const std::string& pk) {
            tessaloy::GetItemRequest r;
            r.table_name = "Tbl";
            r.key = *tessaloy::types::item_from_json(json{{"pk", {{"S", pk}}}});
            auto got = db->get_item(r);
            EXPECT_TRUE(got);
            return got && got->item ? tessaloy::types::item_to_json_value(*got->item) : json::object();
          },
          nullptr};
}

// Runs `body` against dynalite, tessaloy-serve and a local database.
void for_each_source(const std::function<void(CommandsFixture&, const Source&)>& body) {
  // One fixture serves all sources, so the history grows from one source to the next. A body
  // should therefore look at the items and replies, not at absolute row counts.
  CommandsFixture f;
  auto db = testing::memory_db_with_table(kTableRequest);
  ASSERT_TRUE(db) << db.error();
  f.db_manager->add("ldb", *db);
  aws::testing::ScratchDir home;
  // The local database needs no server, so the body runs at least once even where neither peer
  // starts.
  std::vector<Source> sources = {local_source(*db)};
  std::vector<std::unique_ptr<testing::PeerServer>> peers;
  for (auto [name, start] : {std::pair{"dynalite", &testing::start_dynalite}, std::pair{"tessaloy-serve", &testing::start_tessaloy_serve}}) {
    auto peer = start();
    if (!peer || peer->url().empty()) {
      // On a CI machine a peer that does not start is a failure. Elsewhere that source is left out
      // and the others are still tested.
      if (std::getenv("CI")) ADD_FAILURE() << name << " did not start";
      continue;
    }
    testing::create_table(testing::endpoint_client(peer->url()), "Tbl");
    sources.push_back(endpoint_source(name, *peer, home));
    // Keeps the server object alive until the bodies below have run; otherwise it would be
    // destroyed at the end of this round, while the source still points to its address.
    peers.push_back(std::move(peer));
  }
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    // A fatal assertion inside the body ends it for this source only; the loop goes on with the
    // next one.
    body(f, source);
  }
}

// Loads an item as the user interface does, in plain JSON without types. This is the form that
// `originalItem` expects, and the types it drops are what the write paths have to restore from the
// stored item.
json plain_item(CommandsFixture& f, const Source& s, const std::string& pk) {
  auto r = f.call("get_item", {{"tableName", "Tbl"}, {"key", {{"pk", pk}}}, {"profile", s.profile}});
  EXPECT_TRUE(r.ok) << r.payload;
  return r.ok ? json::parse(r.payload) : json();
}

// An edit of the loaded document, written by put_item, by a staged batch and by update_item
// (SET of every top-level attribute it changed), each time from the stored item above: what
// the other client then reads is the stored item with exactly the changes listed, every
// other attribute byte for byte as it was.
TEST(KeptTypes, EveryWritePathKeepsWhatStillFitsAndOnlyThat) {
  struct Case {
    const char* what;
    // Changes the loaded plain document in place. The edits change or extend attributes but remove
    // none, so the update_item path can express each of them with SET alone.
    std::function<void(json&)> edit;
    json changed;  // typed attributes after the write
  };
  const std::vector<Case> cases = {
      {"one nested string", [](json& d) { d["m"]["s"] = "new"; },
       json::parse(R"({"m":{"M":{"tags":{"SS":["x","y"]},"s":{"S":"new"}}}})")},
      {"values that still fit",
       [](json& d) {
         // Each new value still suits the stored type: another distinct string, another number,
         // and text that is valid base64. The sets therefore stay sets and the binaries stay
         // binary, also inside the list and the map.
         d["ss"].push_back("c");
         d["ns"].push_back(3);
         d["bs"].push_back("AAA=");
         d["b"] = "AAED";
         d["l"][0] = "Ag==";
         d["m"]["tags"] = json::array({"z"});
       },
       json::parse(R"({"ss":{"SS":["a","b","c"]},"ns":{"NS":["1","2.50","3"]},"bs":{"BS":["aGk=","eW8=","AAA="]},
         "b":{"B":"AAED"},"l":{"L":[{"B":"Ag=="},{"S":"t"}]},"m":{"M":{"tags":{"SS":["z"]},"s":{"S":"old"}}}})")},
      {"values that no longer fit",
       [](json& d) {
         // A set cannot hold the same member twice, so the attribute becomes a list of two
         // strings.
         d["ss"] = json::array({"a", "a"});
         // DynamoDB has no empty sets, so this becomes an empty list.
         d["ns"] = json::array();
         // With a number among them the members no longer make a binary set. The attribute becomes
         // a list in which "aGk=" is an ordinary string.
         d["bs"] = json::array({"aGk=", 7});
         // This text does not decode as base64, so it is stored as a string and not as binary.
         d["b"] = "not base64";
         d["m"] = "flat";
       },
       json::parse(R"({"ss":{"L":[{"S":"a"},{"S":"a"}]},"ns":{"L":[]},"bs":{"L":[{"S":"aGk="},{"N":"7"}]},
         "b":{"S":"not base64"},"m":{"S":"flat"}})")},
  };
  for_each_source([&](CommandsFixture& f, const Source& s) {
    for (const auto& c : cases) {
      for (const std::string via : {"put_item", "batch_write_item", "update_item"}) {
        SCOPED_TRACE(std::string(c.what) + " by " + via);
        // Puts the stored item back before each write, so no path starts from what the one before
        // it left.
        s.put_typed(kStoredTyped);
        const json before = s.read_typed("doc");
        // Numbers as the endpoint stores them (an endpoint may write 2.50 as 2.5).
        json expected = before;
        json changed = c.changed;
        for (auto it = changed.begin(); it != changed.end(); ++it) {
          // The second number is taken over as the source stored it, 2.50 or 2.5. In the last case
          // `ns` has turned into a list without an "NS" member, so there is nothing to adjust.
          if (it.key() == "ns" && it->contains("NS")) (*it)["NS"][1] = before["ns"]["NS"][1];
          // Only the listed top-level attributes are replaced; the rest stays as read before the
          // write and must come back the same.
          expected[it.key()] = *it;
        }
        json original = plain_item(f, s, "doc");
        json doc = original;
        c.edit(doc);
        lib::testing::CallReply r;
        if (via == "put_item") {
          r = f.call("put_item", {{"tableName", "Tbl"}, {"item", doc}, {"originalItem", original}, {"profile", s.profile}});
        } else if (via == "batch_write_item") {
          // The extra pair of braces makes a list holding one operation.
          r = f.call("batch_write_item", {{"tableName", "Tbl"}, {"profile", s.profile},
                                          {"operations", {{{"operation", "put"}, {"item", doc}, {"originalItem", original}}}}});
          ASSERT_TRUE(r.ok) << r.payload;
          // A batch succeeds as a whole even when an operation is left out, so the failures must
          // be checked separately.
          EXPECT_EQ(json::parse(r.payload)["failures"], json::array()) << r.payload;
        } else {
          std::string set;
          json names = json::object(), values = json::object();
          for (auto it = doc.begin(); it != doc.end(); ++it) {
            // Skips the key, which an update may not set, and every attribute the edit left alone.
            // For the first case only m remains, which gives "SET #m = :m" with "#m" standing for
            // m and ":m" for its whole new value.
            if (it.key() == "pk" || original[it.key()] == it.value()) continue;
            set += (set.empty() ? "SET " : ", ") + ("#" + it.key()) + " = :" + it.key();
            names["#" + it.key()] = it.key();
            values[":" + it.key()] = it.value();
          }
          r = f.call("update_item", {{"tableName", "Tbl"}, {"key", {{"pk", "doc"}}}, {"updateExpression", set},
                                     {"expressionAttributeNames", names}, {"expressionAttributeValues", values},
                                     {"profile", s.profile}});
        }
        ASSERT_TRUE(r.ok) << r.payload;
        // The comparison covers the entire item, so it also catches an attribute that changed
        // without being edited.
        EXPECT_EQ(s.read_typed("doc"), expected);
        // A second reader for endpoints, so the result does not hang on one client alone. The
        // local database has no such function, and once per case is enough.
        if (s.read_with_cli && via == "put_item") {
          EXPECT_EQ(s.read_with_cli("doc"), expected);
        }
      }
    }
    // SET on nested paths: the value keeps the kind of what it replaces.
    s.put_typed(kStoredTyped);
    json expected = s.read_typed("doc");
    auto r = f.call("update_item", {{"tableName", "Tbl"}, {"key", {{"pk", "doc"}}},
                                    {"updateExpression", "SET m.tags = :t, l[0] = :b"},
                                    {"expressionAttributeValues", {{":t", {"q"}}, {":b", "AAAA"}}}, {"profile", s.profile}});
    ASSERT_TRUE(r.ok) << r.payload;
    // The list given for m.tags replaces a string set and stays one. "AAAA" is valid base64 and
    // replaces a binary, so it stays binary; the second list element is not touched.
    expected["m"]["M"]["tags"] = json::parse(R"({"SS":["q"]})");
    expected["l"]["L"][0] = json::parse(R"({"B":"AAAA"})");
    EXPECT_EQ(s.read_typed("doc"), expected);
  });
}

// A string of its own, so that it can be joined into the expected JSON further down.
const std::string kChanged(dynamo::kItemChanged);

// A save that carries the item it was loaded from is made only while the stored item is
// still that one; otherwise nothing is written and the text says why.
TEST(StaleSaves, RefusedWithTheTextAndNothingWritten) {
  for_each_source([&](CommandsFixture& f, const Source& s) {
    s.put_typed(kStoredTyped);
    // Loaded before the other client's change, so from that change on it is the stale version.
    const json original = plain_item(f, s, "doc");
    json edited = original;
    edited["m"]["s"] = "mine";
    // Another client changes one attribute and adds one.
    json theirs = kStoredTyped;
    // The other client touches n and adds an attribute, while the edit touches m. The save is
    // refused although the two do not overlap, because the whole item is compared.
    theirs["n"] = {{"N", "7"}};
    theirs["added"] = {{"S", "by them"}};
    s.put_typed(theirs);
    const json stored = s.read_typed("doc");

    auto put = [&](const json& item, const json& from) {
      return f.call("put_item", {{"tableName", "Tbl"}, {"item", item}, {"originalItem", from}, {"profile", s.profile}});
    };
    EXPECT_EQ(put(edited, original).payload, lib::reply_error_payload(kChanged));
    // {} stands for "there was no item".
    EXPECT_EQ(put(edited, json::object()).payload, lib::reply_error_payload(kChanged));
    // Neither refused save has left a trace in the stored item.
    EXPECT_EQ(s.read_typed("doc"), stored);
    // Loaded again, the save goes through; so does a new item saved as new, once.
    json fresh = plain_item(f, s, "doc");
    fresh["m"]["s"] = "mine";
    EXPECT_TRUE(put(fresh, plain_item(f, s, "doc")).ok);
    EXPECT_EQ(s.read_typed("doc")["m"]["M"]["s"], json({{"S", "mine"}}));
    // The reloaded copy contains the other client's attribute, so saving the whole item keeps it.
    EXPECT_EQ(s.read_typed("doc")["added"], json({{"S", "by them"}}));
    EXPECT_TRUE(put({{"pk", "new"}, {"v", 1}}, json::object()).ok);
    // The first of these two puts created the item, so {} no longer describes what is stored. Of
    // two clients creating the same key, the second is refused and v stays 1.
    EXPECT_EQ(put({{"pk", "new"}, {"v", 2}}, json::object()).payload, lib::reply_error_payload(kChanged));
    EXPECT_EQ(s.read_typed("new"), json::parse(R"({"pk":{"S":"new"},"v":{"N":"1"}})"));
    // No originalItem (or null): no check, as before.
    EXPECT_TRUE(f.call("put_item", {{"tableName", "Tbl"}, {"item", {{"pk", "new"}, {"v", 3}}}, {"originalItem", nullptr},
                                    {"profile", s.profile}}).ok);
    EXPECT_EQ(s.read_typed("new")["v"], json({{"N", "3"}}));
    // The caller's own condition still applies next to the check.
    s.put_typed(kStoredTyped);
    auto conditioned = f.call("put_item", {{"tableName", "Tbl"}, {"item", edited}, {"originalItem", original},
                                           {"conditionExpression", "attribute_not_exists(pk)"}, {"profile", s.profile}});
    ASSERT_FALSE(conditioned.ok);
    // The item was put back, so the stale check passes and only the caller's condition fails. The
    // reply must not claim that the item was changed; its exact words depend on the source.
    EXPECT_NE(conditioned.payload, lib::reply_error_payload(kChanged));
  });
}

// A staged commit of current and stale documents: the stale ones are left out and listed
// with the text, the others are written. The last pair changes an item after the batch read
// it and before its guarded write (the batch's own unguarded put does it), which the
// write's condition catches.
TEST(StaleSaves, BatchesWriteTheCurrentAndListTheStale) {
  for_each_source([&](CommandsFixture& f, const Source& s) {
    // There is no "c": the batch creates it with an operation that carries no original.
    for (const char* pk : {"a", "b", "d", "e", "x"}) {
      json item = kStoredTyped;
      item["pk"] = {{"S", pk}};
      s.put_typed(item);
    }
    auto loaded = [&](const std::string& pk) { return plain_item(f, s, pk); };
    // All five are loaded before b and e are changed below, so those two become stale while a, d
    // and x remain current.
    const json a = loaded("a"), b = loaded("b"), d = loaded("d"), e = loaded("e"), x = loaded("x");
    for (const char* pk : {"b", "e"}) {
      json item = kStoredTyped;
      item["pk"] = {{"S", pk}};
      item["n"] = {{"N", "99"}};
      s.put_typed(item);
    }
    const json b_stored = s.read_typed("b"), e_stored = s.read_typed("e");
    // Takes the document by value, so the loaded copies stay as they were and can still serve as
    // originals.
    auto with = [](json doc, const char* k, json v) {
      doc[k] = std::move(v);
      return doc;
    };
    json ops = json::array({
        {{"operation", "put"}, {"item", with(a, "n", 2)}, {"originalItem", a}},
        {{"operation", "put"}, {"item", with(b, "n", 2)}, {"originalItem", b}},
        {{"operation", "put"}, {"item", {{"pk", "c"}}}},
        {{"operation", "delete"}, {"item", {{"pk", "d"}}}, {"originalItem", d}},
        {{"operation", "delete"}, {"item", {{"pk", "e"}}}, {"originalItem", e}},
        {{"operation", "put"}, {"item", with(x, "n", 5)}},
        {{"operation", "put"}, {"item", with(x, "n", 6)}, {"originalItem", x}},
    });
    auto r = f.call("batch_write_item", {{"tableName", "Tbl"}, {"operations", ops}, {"profile", s.profile}});
    ASSERT_TRUE(r.ok) << r.payload;
    json reply = json::parse(r.payload);
    // Of the seven operations four are written: the put of a, the put of c, the delete of d and
    // the first put of x. The three stale ones count as neither processed nor unprocessed.
    EXPECT_EQ(reply["processedCount"], 4);
    EXPECT_EQ(reply["unprocessedCount"], 0);
    // The indexes are positions in the request, counted from 0, so the caller can match each
    // failure to its operation. The text is joined into the JSON as it stands and must contain no
    // quotes or backslashes.
    EXPECT_EQ(reply["failures"], json::parse(R"([{"index":1,"message":")" + kChanged + R"("},{"index":4,"message":")" +
                                             kChanged + R"("},{"index":6,"message":")" + kChanged + R"("}])"));
    EXPECT_EQ(s.read_typed("a")["n"], json({{"N", "2"}}));
    // The put that went through also kept the stored type: the set did not turn into a list.
    EXPECT_EQ(s.read_typed("a")["ss"], json::parse(R"({"SS":["a","b"]})"));
    EXPECT_EQ(s.read_typed("b"), b_stored);
    EXPECT_EQ(s.read_typed("c"), json::parse(R"({"pk":{"S":"c"}})"));
    EXPECT_EQ(s.read_typed("d"), json::object());
    EXPECT_EQ(s.read_typed("e"), e_stored);
    // The put without an original wrote 5, and the one after it, which would have written 6, was
    // left out.
    EXPECT_EQ(s.read_typed("x")["n"], json({{"N", "5"}}));
  });
}

// Between put_item's read of the stored item and its write, another client changes the item
// (a proxy in front of the endpoint makes the change right after answering the read): the
// write's condition refuses it and the other client's change stays.
TEST(StaleSaves, AChangeBetweenTheReadAndTheWriteIsCaught) {
  for (auto start : {&testing::start_dynalite, &testing::start_tessaloy_serve}) {
    NEED_PEER(peer, start());
    auto client = testing::endpoint_client(peer->url());
    testing::create_table(client, "Tbl");
    ASSERT_TRUE(client.put_item({{"TableName", "Tbl"}, {"Item", kStoredTyped}}));
    // Counts the consistent reads that pass the proxy. It is raised in the proxy's handler and
    // read by the test, hence atomic.
    std::atomic<int> changes{0};
    aws::testing::StubServer proxy([&](const aws::testing::RecordedRequest& req) {
      std::string target = req.header("x-amz-target");
      // The header has the form "service.Operation", and what follows the dot names the operation.
      // Without a dot the search gives npos, npos + 1 is 0, and the whole text is kept.
      target = target.substr(target.find('.') + 1);
      std::optional<aws::client::Operation> op;
      for (auto o : {aws::client::Operation::DescribeTable, aws::client::Operation::GetItem,
                     aws::client::Operation::PutItem}) {
        if (aws::client::operation_name(o) == target) op = o;
      }
      // Only the three operations listed above are passed on; a call to another one is answered
      // with an error.
      if (!op) return aws::testing::StubReply{400, R"({"__type":"x#UnknownOperationException","message":"no"})"};
      json body = json::parse(req.body);
      // The order here is the point of the test: the real answer is fetched first, then the item
      // is changed, and only then does the old answer go back.
      auto reply = client.call(*op, body);
      // The counter is raised only for a consistent GetItem, as the conditions before it are
      // tested first. Only the first such read triggers the change.
      if (*op == aws::client::Operation::GetItem && body.value("ConsistentRead", false) && changes++ == 0) {
        json theirs = kStoredTyped;
        theirs["n"] = {{"N", "8"}};
        // Goes straight to the endpoint, so it does not pass through this handler again.
        EXPECT_TRUE(client.put_item({{"TableName", "Tbl"}, {"Item", theirs}}));
      }
      if (reply) return aws::testing::StubReply{200, reply->dump()};
      // Rebuilds the endpoint's error with its code, message and status, so that a failed
      // condition reaches the command as one and not as a broken proxy.
      json error = {{"__type", "com.amazonaws.dynamodb.v20120810#" + reply.error().code},
                    {"message", reply.error().message}};
      return aws::testing::StubReply{static_cast<unsigned>(reply.error().http_status), error.dump()};
    });
    CommandsFixture f;
    const std::string profile = "local:" + proxy.url();
    auto got = f.call("get_item", {{"tableName", "Tbl"}, {"key", {{"pk", "doc"}}}, {"profile", profile}});
    ASSERT_TRUE(got.ok) << got.payload;
    json original = json::parse(got.payload);
    json edited = original;
    edited["m"]["s"] = "mine";
    auto put = f.call("put_item", {{"tableName", "Tbl"}, {"item", edited}, {"originalItem", original}, {"profile", profile}});
    EXPECT_EQ(put.payload, lib::reply_error_payload(kChanged));
    // Only one consistent read was made, the one put_item makes before writing. The plain get_item
    // above did not count, so the change really fell between the read and the write.
    EXPECT_EQ(changes.load(), 1);
    auto now = client.get_item({{"TableName", "Tbl"}, {"Key", {{"pk", {{"S", "doc"}}}}}, {"ConsistentRead", true}});
    ASSERT_TRUE(now);
    // n is the other client's 8 and m.s is still "old", so the refused save has written no part of
    // its edit.
    EXPECT_EQ((*now)["Item"]["n"], json({{"N", "8"}}));
    EXPECT_EQ((*now)["Item"]["m"]["M"]["s"], json({{"S", "old"}}));
  }
}

}  // namespace
}  // namespace quorvane::commands::write
