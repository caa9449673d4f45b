// The paged reads (scan_table, query_table, query_index, get_item) and the access layer's
// round trip through DynamoService against two real DynamoDB-compatible endpoints: dynalite
// and our own tessaloy-serve.
#include "src/commands/scan/scan.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "src/aws/guidance.h"
#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"
#include "src/dynamo/service.h"
#include "src/lib/testing/run_task.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::scan {
namespace {

using commands::testing::CommandsFixture;
using nlohmann::json;

// Waits for a coroutine on the fixture's runtime from the test thread, with a limit of 60 seconds
// handed to run_task.
template <class T>
T run(lib::Runtime& rt, boost::asio::awaitable<T> task) {
  return lib::testing::run_task(rt, std::move(task), std::chrono::seconds(60));
}

// All items share the partition "p", so their order is that of the number sk, from 0 to n - 1.
// Item 3 is named "n3".
std::vector<json> items_of(int n) {
  std::vector<json> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({{"pk", {{"S", "p"}}}, {"sk", {{"N", std::to_string(i)}}}, {"name", {{"S", "n" + std::to_string(i)}}}});
  }
  return out;
}

// dynalite with the table "Tab" (a numeric sort key) holding items_of(n); no server when it
// does not start.
std::unique_ptr<testing::PeerServer> dynalite_with_items(int n) {
  auto peer = testing::start_dynalite();
  // Whatever start_dynalite gave, null or a server without an address, goes back as it is, so the
  // caller has to check before using it.
  if (!peer || peer->url().empty()) return peer;
  auto client = testing::endpoint_client(peer->url());
  testing::create_table(client, "Tab", "N");
  testing::put_typed_items(client, "Tab", items_of(n));
  return peer;
}

// Reads a table of 12 items in two pages and then scans a table that does not exist, checking
// replies, log lines and history together.
TEST(PagedReadsDynalite, ScanPagesWithPlainStartKeysAndRecordsRefusals) {
  NEED_PEER(peer, dynalite_with_items(12));
  CommandsFixture f;
  // The calls below name no profile, so the endpoint comes from this variable; it has to be set
  // before the first of them.
  aws::testing::ScopedEnv endpoint{{"DYNAMODB_LOCAL_ENDPOINT", peer->url()}};

  ::testing::internal::CaptureStdout();
  auto first = f.call("scan_table", {{"tableName", "Tab"}, {"limit", 5}});
  // A failed first call gives an empty object instead of a parse error. The checks wait until the
  // output capture has ended, because an ASSERT that left the test earlier would leave standard
  // output captured.
  json page = first.ok ? json::parse(first.payload) : json::object();
  // The next page starts after the plain key the first one answered.
  auto second = f.call("scan_table", {{"tableName", "Tab"}, {"limit", 100},
                                      {"exclusiveStartKey", page.value("lastEvaluatedKey", json())}});
  // The table does not exist. The filter is there so that the history entry can be checked for it
  // afterwards.
  auto refused = f.call("scan_table", {{"tableName", "nope"}, {"filterExpression", "name = :n"},
                                       {"expressionAttributeValues", {{":n", "x"}}}});
  std::string out = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(page["items"].size(), 5u);
  EXPECT_EQ(page["count"], 5);
  EXPECT_EQ(page["scannedCount"], 5);
  ASSERT_TRUE(page["lastEvaluatedKey"].is_object());
  EXPECT_TRUE(page["consumedCapacity"].is_number());
  // The type json sorts its keys, so the field order of the reply is read through ReplyJson, which
  // keeps it.
  std::vector<std::string> keys;
  const auto ordered = lib::ReplyJson::parse(first.payload);
  for (auto& k : ordered.items()) keys.push_back(k.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "count", "scannedCount", "lastEvaluatedKey", "consumedCapacity"}));

  ASSERT_TRUE(second.ok) << second.payload;
  json rest = json::parse(second.payload);
  // The first page took sort keys 0 to 4, so 5 to 11 are left. The null key marks the end of the
  // table.
  EXPECT_EQ(rest["count"], 7);
  EXPECT_TRUE(rest["lastEvaluatedKey"].is_null());
  std::set<std::string> names;
  for (const auto& p : {page, rest}) {
    for (const auto& item : p["items"]) names.insert(item["name"].get<std::string>());
  }
  // The counts 5 and 7 add up to 12, and 12 different names prove that the second page neither
  // repeated nor skipped an item at the border.
  EXPECT_EQ(names.size(), 12u);

  ASSERT_FALSE(refused.ok);
  std::string text = json::parse(refused.payload).get<std::string>();
  EXPECT_NE(text.find("Failed to scan table 'nope': "), std::string::npos) << text;
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[scan\] table=Tab index=none count=5 scanned=5 duration=\d+ms\n)")) << out;

  // Three entries, newest first: the refused scan carries neither capacity nor counts.
  auto e = f.entries();
  ASSERT_EQ(e.size(), 3u);
  // Keyed by table and item count, with "-" when there is none: the three scans become "Tab5",
  // "Tab7" and "nope-". That way no check depends on the order of the entries.
  std::map<std::string, history::OperationHistoryEntry> by_table;
  for (const auto& entry : e) {
    EXPECT_EQ(entry.operation_type, "scan");
    EXPECT_EQ(entry.profile, "");
    EXPECT_TRUE(entry.is_read);
    by_table.insert({entry.table_name + (entry.item_count ? std::to_string(*entry.item_count) : "-"), entry});
  }
  ASSERT_TRUE(by_table.count("nope-"));
  const auto& nope = by_table.at("nope-");
  EXPECT_FALSE(nope.consumed_rcu);
  EXPECT_FALSE(nope.scanned_count);
  ASSERT_TRUE(nope.replay_params);
  EXPECT_EQ(nope.replay_params->filter_expression, "name = :n");
  ASSERT_TRUE(by_table.count("Tab5"));
  // The replay parameters keep the limit that was asked for.
  EXPECT_EQ(by_table.at("Tab5").replay_params->limit, 5);
  EXPECT_TRUE(by_table.at("Tab5").consumed_rcu);
  // One event is sent for each recorded entry, including the one for the refused scan.
  EXPECT_EQ(f.events_named("history-updated"), 3u);
}

// Here the endpoint is part of the profile, so no environment variable is needed until the last
// step, and the entries must carry this profile as it was given.
TEST(PagedReadsDynalite, QueriesAndGetItem) {
  NEED_PEER(peer, dynalite_with_items(6));
  CommandsFixture f;
  const std::string profile = "local:" + peer->url();

  ::testing::internal::CaptureStdout();
  // Of the sort keys 0 to 5, the condition sk >= 2 leaves 2, 3, 4 and 5. Read backwards, the first
  // item is 5.
  auto q = f.call("query_table", {{"tableName", "Tab"}, {"keyConditionExpression", "pk = :p AND sk >= :s"},
                                  {"expressionAttributeValues", {{":p", "p"}, {":s", 2}}},
                                  {"scanIndexForward", false}, {"profile", profile}});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(q.ok) << q.payload;
  json page = json::parse(q.payload);
  ASSERT_EQ(page["count"], 4);
  EXPECT_EQ(page["items"][0]["sk"], 5);  // descending
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[query\] table=Tab index=none count=4 scanned=4 duration=\d+ms\n)")) << out;

  // A failed query records nothing and keeps the index wording.
  auto qi = f.call("query_index", {{"tableName", "Tab"}, {"indexName", "byName"}, {"keyConditionExpression", "name = :n"},
                                   {"expressionAttributeValues", {{":n", "n1"}}}, {"profile", profile}});
  ASSERT_FALSE(qi.ok);
  EXPECT_NE(qi.payload.find("Failed to query index 'byName' on table 'Tab': "), std::string::npos) << qi.payload;

  auto got = f.call("get_item", {{"tableName", "Tab"}, {"key", {{"pk", "p"}, {"sk", 3}}}, {"profile", profile}});
  ASSERT_TRUE(got.ok) << got.payload;
  // The values come back without type wrappers: sk is the number 3, not {"N":"3"}.
  EXPECT_EQ(json::parse(got.payload), (json{{"name", "n3"}, {"pk", "p"}, {"sk", 3}}));
  // An item that does not exist is a successful call whose reply is null, not an error.
  auto none = f.call("get_item", {{"tableName", "Tab"}, {"key", {{"pk", "p"}, {"sk", 99}}}, {"profile", profile}});
  EXPECT_EQ(none.payload, "null");
  // The key must be a JSON object. This call is refused with a fixed message and, as the list of
  // types below shows, leaves no history entry.
  auto bad_key = f.call("get_item", {{"tableName", "Tab"}, {"key", "p"}, {"profile", profile}});
  EXPECT_EQ(bad_key.payload, lib::reply_error_payload(std::string(dynamo::kKeyNotObject)));

  auto e = f.entries();
  // A multiset keeps duplicates, so the two getItem entries, one for the item found and one for
  // the missing item, are counted separately. The failed index query and the bad key add none.
  std::multiset<std::string> types;
  for (const auto& entry : e) {
    types.insert(entry.operation_type);
    EXPECT_EQ(entry.profile, profile);
    if (entry.operation_type == "getItem") {
      EXPECT_FALSE(entry.replay_params);
    } else {
      ASSERT_TRUE(entry.replay_params);
      // The direction is recorded with the other parameters, so a replay would read backwards too.
      EXPECT_EQ(entry.replay_params->scan_index_forward, false);
      EXPECT_EQ(entry.item_count, 4);
    }
  }
  EXPECT_EQ(types, (std::multiset<std::string>{"query", "getItem", "getItem"}));

  // Without a profile, queries and item reads record "default".
  aws::testing::ScopedEnv endpoint{{"DYNAMODB_LOCAL_ENDPOINT", peer->url()}};
  ASSERT_TRUE(f.call("get_item", {{"tableName", "Tab"}, {"key", {{"pk", "p"}, {"sk", 1}}}}).ok);
  // Entries come newest first, so index 0 is the read just made.
  EXPECT_EQ(f.entries()[0].profile, "default");
}

// The same paged reads on a "localdb:" database: typed values come back as plain JSON, a
// plain start key continues the scan, local reads report no capacity.
TEST(PagedReadsLocal, ScanAndQueryALocalDatabase) {
  CommandsFixture f;
  auto made = testing::memory_db_with_key_table("Tab", "N");
  ASSERT_TRUE(made) << made.error();
  // The name under which the database is registered is what follows "localdb:" in the profile.
  f.db_manager->add("ldb", *made);
  // The items are written through a service of their own and not through commands, so they add
  // nothing to the history and the count of three entries below holds.
  auto svc = dynamo::DynamoService::local(f.rt, *made);
  for (int i = 0; i < 12; ++i) {
    dynamo::PutItemArgs put;
    put.table = "Tab";
    put.item = json{{"pk", "p"}, {"sk", i}, {"name", "n" + std::to_string(i)}};
    auto r = run(f.rt, svc.put_item(std::move(put)));
    ASSERT_TRUE(r) << r.error();
  }

  ::testing::internal::CaptureStdout();
  auto first = f.call("scan_table", {{"tableName", "Tab"}, {"limit", 5}, {"profile", "localdb:ldb"}});
  json page = first.ok ? json::parse(first.payload) : json::object();
  // No limit is given, so this scan runs from the item after {"pk":"p","sk":4} to the end: sort
  // keys 5 to 11, seven items.
  auto second = f.call("scan_table", {{"tableName", "Tab"}, {"exclusiveStartKey", page.value("lastEvaluatedKey", json())},
                                      {"profile", "localdb:ldb"}});
  // BETWEEN includes both bounds, so 3, 4 and 5 match.
  auto q = f.call("query_table", {{"tableName", "Tab"}, {"keyConditionExpression", "pk = :p AND sk BETWEEN :a AND :b"},
                                  {"expressionAttributeValues", {{":p", "p"}, {":a", 3}, {":b", 5}}},
                                  {"profile", "localdb:ldb"}});
  std::string out = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(page["count"], 5);
  EXPECT_EQ(page["lastEvaluatedKey"], (json{{"pk", "p"}, {"sk", 4}}));
  EXPECT_TRUE(page["consumedCapacity"].is_null());
  ASSERT_TRUE(second.ok) << second.payload;
  EXPECT_EQ(json::parse(second.payload)["count"], 7);
  EXPECT_EQ(json::parse(second.payload)["items"][0], (json{{"name", "n5"}, {"pk", "p"}, {"sk", 5}}));
  ASSERT_TRUE(q.ok) << q.payload;
  EXPECT_EQ(json::parse(q.payload)["count"], 3);
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[scan\] table=Tab index=none count=5 scanned=5 duration=\d+ms\n)")) << out;
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[query\] table=Tab index=none count=3 scanned=3 duration=\d+ms\n)")) << out;
  auto e = f.entries();
  ASSERT_EQ(e.size(), 3u);
  for (const auto& entry : e) {
    EXPECT_EQ(entry.profile, "localdb:ldb");
    EXPECT_FALSE(entry.consumed_rcu);
  }
}

// ---- The access layer's round trip --------------------------------------------------------

class AccessRoundTrip : public testing::PeerTest {};

// Writes, queries and scans through the service and then compares with an independent reader, the
// AWS command line. A mistake made alike in writing and reading would cancel out within the
// service but not there.
TEST_P(AccessRoundTrip, CreateWriteQueryScanAndTheCliSeesTheSame) {
  NEED_PEER(peer, GetParam().start());
  CommandsFixture f;
  auto svc = run(f.rt, f.ctx().resolve("local:" + peer->url()));
  ASSERT_TRUE(svc) << svc.error();
  auto client = svc->aws_client(dynamo::DynamoOp::ListTables);
  // The table is created through the raw client behind the service; everything after that goes
  // through the service itself.
  ASSERT_TRUE(client);
  auto created = (*client)->create_table(
      {{"TableName", "RoundTrip"},
       {"BillingMode", "PAY_PER_REQUEST"},
       {"AttributeDefinitions", json::parse(R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"}])")},
       {"KeySchema", json::parse(R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])")}});
  ASSERT_TRUE(created) << created.error().display();

  std::vector<dynamo::BatchWriteOperation> ops;
  // DynamoDB takes at most 25 writes in one batch request, so 60 operations have to be split. Even
  // and odd numbers make two partitions of 30 items each.
  for (int i = 0; i < 60; ++i) {
    ops.push_back({"put", {{"pk", i % 2 ? "odd" : "even"}, {"sk", i}, {"label", "item " + std::to_string(i)}}});
  }
  auto written = run(f.rt, svc->batch_write_item("RoundTrip", ops));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->processed_count, 60u);
  EXPECT_EQ(written->unprocessed_count, 0u);

  auto odd = run(f.rt, svc->query_table({.table = "RoundTrip",
                                         .key_condition_expression = "pk = :p",
                                         .expression_attribute_values = json{{":p", "odd"}}}));
  ASSERT_TRUE(odd) << odd.error();
  ASSERT_EQ(odd->items.size(), 30u);
  // Without a direction a query reads upwards, so the lowest odd sort key, 1, comes first.
  EXPECT_EQ(odd->items[0], (json{{"label", "item 1"}, {"pk", "odd"}, {"sk", 1}}));

  std::set<std::string> scanned;
  std::optional<dynamo::StartKey> start;
  // Pages of 25 should cover the 60 items in a few rounds. The bound of 20 keeps a start key that
  // never advances from looping forever.
  for (int pages = 0; pages < 20; ++pages) {
    auto page = run(f.rt, svc->scan({.table = "RoundTrip", .limit = 25, .exclusive_start_key = start}));
    ASSERT_TRUE(page) << page.error();
    for (const auto& item : page->items) scanned.insert(item["label"].get<std::string>());
    if (!page->last_evaluated_key_typed) break;
    // The key goes back in its typed form, exactly as the page returned it, so no conversion to
    // plain JSON lies in between.
    start = dynamo::StartKey::typed(*page->last_evaluated_key_typed);
  }
  EXPECT_EQ(scanned.size(), 60u);

  aws::testing::ScratchDir home;
  auto [status, out] = testing::aws_cli(home.path().string(),
                               "dynamodb scan --endpoint-url " + peer->url() + " --table-name RoundTrip --output json");
  ASSERT_EQ(status, 0) << out;
  json cli = json::parse(out);
  std::set<std::string> cli_labels;
  for (const auto& item : cli["Items"]) cli_labels.insert(item["label"]["S"].get<std::string>());
  // Compared as sets, because a scan promises no order between partitions.
  EXPECT_EQ(cli_labels, scanned);

  auto nope = run(f.rt, svc->scan({.table = "nope"}));
  ASSERT_FALSE(nope);
  // The guidance form: a paragraph, then the operation's own text as the details.
  const std::string marker = "\n\nDetails: ";
  auto at = nope.error().find(marker);
  ASSERT_NE(at, std::string::npos) << nope.error();
  const std::string raw = nope.error().substr(at + marker.size());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(raw.rfind("Failed to scan table 'nope': ", 0), 0u) << raw;
  // Formatting the details again must give the whole message, which shows that the operation's own
  // text was carried over unchanged.
  EXPECT_EQ(nope.error(), aws::error::format_user_friendly_error(raw));
}

// Runs the round trip once for each peer, with the peer's name in the test name.
INSTANTIATE_TEST_SUITE_P(Peers, AccessRoundTrip, testing::both_peers(), testing::peer_name);

}  // namespace
}  // namespace quorvane::commands::scan
