// Saved queries resolved from a real DescribeTable answer and run through DynamoService
// against DynamoDB-compatible peers (tessaloy-serve and dynalite) and a local database,
// compared with what `aws dynamodb query` returns for the same expression.
#include <gtest/gtest.h>

#include <future>

#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"
#include "src/dynamo/saved_query.h"
#include "src/dynamo/service.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::commands::saved_queries {
namespace {

using dynamo::DynamoService;
using dynamo::saved_query::ParamValues, dynamo::saved_query::SavedQuery;
using nlohmann::json;

// Lets a plain test function wait for a coroutine on the runtime, with a limit of 30 seconds
// handed to run_task.
template <class T>
T run(lib::Runtime& rt, boost::asio::awaitable<T> task) {
  return lib::testing::run_task(rt, std::move(task), std::chrono::seconds(30));
}

// The sort key is a number in the table and a string in the index byLabel. DynamoDB allows
// begins_with on strings but not on numbers, so that operator can only be tried through the index.
// The peers and the local database are created from this same description.
const json kCreate = json::parse(R"({"TableName":"Orders","BillingMode":"PAY_PER_REQUEST",
  "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"},
                          {"AttributeName":"label","AttributeType":"S"}],
  "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
  "GlobalSecondaryIndexes":[{"IndexName":"byLabel","Projection":{"ProjectionType":"ALL"},
    "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"label","KeyType":"RANGE"}]}]})");

// Typed items: u1 with sort keys 1 to 6 (labels by year), u2 with 2 and 3.
std::vector<json> items() {
  std::vector<json> out;
  for (int i = 1; i <= 6; ++i) {
    // Odd numbers get the year 2024 and even ones 2023, so i = 3 gives the label ORDER#2024-3 and
    // the prefix ORDER#2024 matches items 1, 3 and 5.
    out.push_back({{"pk", {{"S", "u1"}}}, {"sk", {{"N", std::to_string(i)}}},
                   {"label", {{"S", "ORDER#" + std::string(i % 2 ? "2024" : "2023") + "-" + std::to_string(i)}}}});
  }
  // These sort keys also occur under u1, so a query that lost its partition condition would return
  // too many items.
  for (int i : {2, 3}) {
    out.push_back({{"pk", {{"S", "u2"}}}, {"sk", {{"N", std::to_string(i)}}}, {"label", {{"S", "ORDER#2024-x"}}}});
  }
  return out;
}

SavedQuery saved(std::string pk, std::string op, std::string sk, std::string sk2 = "",
                 std::optional<std::string> index = std::nullopt) {
  // The operator names the query too.
  return {.id = op, .name = op, .index_name = std::move(index), .partition_key_value = std::move(pk),
          .sort_key_value = std::move(sk), .sort_key_value2 = std::move(sk2), .sort_key_operator = std::move(op)};
}

// The values are keyed by placeholder name, without the "${" and "}".
struct Case {
  SavedQuery query;
  ParamValues values;
};

std::vector<Case> cases() {
  // Expected sort keys are 3 for "=", 1 to 4 for "<=", 1, 3 and 5 for the index query, and 2 to 5
  // for "between", whose bounds are inclusive. The last case leaves both bounds blank and must
  // still resolve to a query that returns items.
  return {
      {saved("${user}", "=", "${n}"), {{"user", "u1"}, {"n", "3"}}},
      {saved("u1", "<=", "4"), {}},
      {saved("${user}", "begins_with", "ORDER#${year}", "", "byLabel"), {{"user", "u1"}, {"year", "2024"}}},
      {saved("u1", "between", "${from}", "${to}"), {{"from", "2"}, {"to", "5"}}},
      {saved("u2", "between", "${from}", "${to}"), {{"from", ""}, {"to", ""}}},
  };
}

// "pk/sk" of each item, in the order returned.
std::vector<std::string> keys_of_plain(const std::vector<json>& items) {
  std::vector<std::string> out;
  // In plain items the sort key is a JSON number, so dump() writes it without quotes: "u1/3", the
  // same text that keys_of_typed builds from {"N":"3"}.
  for (const auto& i : items) out.push_back(i["pk"].get<std::string>() + "/" + i["sk"].dump());
  return out;
}

std::vector<std::string> keys_of_typed(const json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["pk"]["S"].get<std::string>() + "/" + i["sk"]["N"].get<std::string>());
  return out;
}

// The resolved query run through the service: its items' keys.
std::vector<std::string> through_service(lib::Runtime& rt, const DynamoService& svc, const Case& c,
                                         dynamo::saved_query::ResolvedSavedQuery* resolved_out) {
  auto describe = run(rt, svc.describe_table_raw("Orders"));
  EXPECT_TRUE(describe.ok()) << (describe ? "" : describe.error());
  // ASSERT macros need a function that returns void, so each step is an EXPECT followed by an
  // early return. The empty list then fails the caller's comparison too.
  if (!describe) return {};
  // The key names and types come from the table's own description, for the index when the query
  // names one and for the table otherwise.
  auto keys = dynamo::saved_query::index_keys_from_describe(*describe, c.query.index_name);
  EXPECT_TRUE(keys.ok()) << (keys ? "" : keys.error());
  if (!keys) return {};
  auto resolved = dynamo::saved_query::resolve_saved_query(c.query, *keys, c.values);
  EXPECT_TRUE(resolved.ok()) << (resolved ? "" : resolved.error());
  if (!resolved) return {};
  // Filled only once the query has resolved; a caller that does not need it passes null.
  if (resolved_out) *resolved_out = *resolved;
  dynamo::QueryArgs args;
  args.table = "Orders";
  args.key_condition_expression = resolved->key_condition_expression;
  args.expression_attribute_names = resolved->expression_attribute_names;
  args.expression_attribute_values = resolved->expression_attribute_values;
  args.limit = static_cast<std::int32_t>(c.query.query_limit);
  // The index name of the resolved query, not of the saved one, decides which operation runs.
  auto page = resolved->index_name ? run(rt, svc.query_index(*resolved->index_name, args))
                                   : run(rt, svc.query_table(args));
  EXPECT_TRUE(page.ok()) << (page ? "" : page.error());
  return page ? keys_of_plain(page->items) : std::vector<std::string>{};
}

// The typed form the CLI takes for a plain key value.
json typed(const json& v) { return v.is_string() ? json{{"S", v}} : json{{"N", v.dump()}}; }

class SavedQueryPeers : public testing::PeerTest {};

TEST_P(SavedQueryPeers, ResolvedQueriesReturnWhatTheCliReturns) {
  NEED_PEER(peer, GetParam().start());
  auto env = aws::testing::clean_aws_env();
  auto client = testing::endpoint_client(peer->url());
  ASSERT_TRUE(client.create_table(kCreate)) << "create table";
  aws::testing::ScratchDir home;
  json request_items = json::array();
  // Eight put requests fit into one BatchWriteItem call, which takes at most 25.
  for (const auto& i : items()) request_items.push_back({{"PutRequest", {{"Item", i}}}});
  const std::string items_file = home.write("items.json", json{{"Orders", request_items}}.dump());
  auto [put_status, put_out] = testing::aws_cli(
      home.path().string(),
      "dynamodb batch-write-item --endpoint-url " + peer->url() + " --request-items file://" + items_file);
  ASSERT_EQ(put_status, 0) << put_out;

  lib::Runtime rt{lib::Runtime::Options{1, 2}};
  const DynamoService cloud = DynamoService::cloud(rt, client);
  // The same items in a local database: its description comes from the engine.
  auto local_db = testing::memory_db_with_table(kCreate);
  ASSERT_TRUE(local_db.ok()) << (local_db ? "" : local_db.error());
  const DynamoService local = DynamoService::local(rt, *local_db);
  for (const auto& i : items()) {
    // The local service takes plain JSON, so the sort key is turned back into a number; left as a
    // string it would not match the key type N.
    json plain = {{"pk", i["pk"]["S"]}, {"sk", std::stoi(i["sk"]["N"].get<std::string>())}, {"label", i["label"]["S"]}};
    auto put = run(rt, local.put_item({.table = "Orders", .item = plain}));
    ASSERT_TRUE(put.ok()) << (put ? "" : put.error());
  }

  for (const auto& c : cases()) {
    SCOPED_TRACE(c.query.sort_key_operator + " " + c.query.partition_key_value);
    dynamo::saved_query::ResolvedSavedQuery resolved;
    // This run also hands back the resolved query, so the command line below sends the very same
    // expression, names and values.
    auto ours = through_service(rt, cloud, c, &resolved);
    json values = json::object();
    for (auto it = resolved.expression_attribute_values.begin(); it != resolved.expression_attribute_values.end(); ++it) {
      values[it.key()] = typed(it.value());
    }
    // The expression contains blanks, so it is quoted to stay one argument. Names and values go
    // through files, which spares their JSON from shell quoting; each round overwrites those of
    // the last.
    std::string cli = "dynamodb query --output json --endpoint-url " + peer->url() + " --table-name Orders" +
                      (resolved.index_name ? " --index-name " + *resolved.index_name : std::string()) +
                      " --key-condition-expression '" + resolved.key_condition_expression + "'" +
                      " --expression-attribute-names file://" + home.write("names.json", resolved.expression_attribute_names.dump()) +
                      " --expression-attribute-values file://" + home.write("values.json", values.dump());
    auto [status, out] = testing::aws_cli(home.path().string(), cli);
    ASSERT_EQ(status, 0) << cli << "\n" << out;
    const auto expected = keys_of_typed(json::parse(out)["Items"]);
    // Without this check, two empty results would agree and a query that matches nothing would
    // pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ours, expected) << resolved.key_condition_expression;
    // The query is resolved again, this time from the local engine's description, so a difference
    // there would show up as well.
    EXPECT_EQ(through_service(rt, local, c, nullptr), expected) << "local database";
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, SavedQueryPeers, testing::both_peers(), testing::peer_name);

}  // namespace
}  // namespace quorvane::commands::saved_queries
