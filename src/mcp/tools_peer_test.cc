// The item tools through a "local:" endpoint served by tessaloy-serve, checked against what
// the AWS CLI reads and writes on the same endpoint.
#include <gtest/gtest.h>

#include <fstream>

#include "src/commands/streaming/test_peers.h"
#include "src/mcp/test_tools.h"

namespace quorvane::mcp {
namespace {

using nlohmann::json;

// Writes 25 items with the CLI, pages through them with the query tool and compares the result
// with the CLI's own query. Then it cuts a page by bytes, and last writes with the tool and reads
// back with the CLI.
TEST(ToolsPeerTest, QueryPagesAndPutItemAgreeWithTheAwsCli) {
  NEED_PEER(peer, commands::testing::start_tessaloy_serve());
  testing::ToolHarness h;
  const std::string home = h.f.dir.path().string();
  const std::string endpoint = " --endpoint-url " + peer->url();
  auto [made, made_out] = commands::testing::aws_cli(
      home, "dynamodb create-table --table-name Tab --billing-mode PAY_PER_REQUEST"
            " --attribute-definitions AttributeName=pk,AttributeType=S AttributeName=sk,AttributeType=N"
            " --key-schema AttributeName=pk,KeyType=HASH AttributeName=sk,KeyType=RANGE" + endpoint);
  ASSERT_EQ(made, 0) << made_out;
  // 25 is the most requests DynamoDB takes in one BatchWriteItem, so a single CLI call stores them
  // all.
  json requests = json::array();
  for (int i = 0; i < 25; ++i) {
    requests.push_back({{"PutRequest", {{"Item", {{"pk", {{"S", "a"}}}, {"sk", {{"N", std::to_string(i)}}}}}}}});
  }
  const std::string items_file = h.f.dir.write("items.json", json({{"Tab", requests}}).dump());
  auto [put, put_out] =
      commands::testing::aws_cli(home, "dynamodb batch-write-item --request-items file://" + items_file + endpoint);
  ASSERT_EQ(put, 0) << put_out;

  const std::string source = "local:" + peer->url();
  h.f.expose(source, "readWrite", true);
  json args = {{"source", source}, {"table", "Tab"}, {"keyConditionExpression", "pk = :p"},
               {"expressionAttributeValues", {{":p", "a"}}}, {"maxItems", 10}};
  json items = json::array();
  // 25 items at 10 a page give 10, 10 and 5. The first two pages must carry a key to go on from
  // and the last must not, hence the `i < 2` checks.
  const std::vector<std::size_t> pages = {10, 10, 5};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    json out = h.ok("query", args);
    ASSERT_EQ(out["count"], pages[i]) << out.dump();
    EXPECT_EQ(out["truncated"], i < 2);
    EXPECT_EQ(out.contains("lastEvaluatedKey"), i < 2);
    EXPECT_EQ(out["tag"]["identity"], "remote");
    for (auto& it : out["items"]) items.push_back(it);
    if (i < 2) args["exclusiveStartKey"] = out["lastEvaluatedKey"];
  }
  auto [queried, query_out] = commands::testing::aws_cli(
      home, "dynamodb query --table-name Tab --key-condition-expression 'pk = :p'"
            " --expression-attribute-values '{\":p\":{\"S\":\"a\"}}'" + endpoint);
  ASSERT_EQ(queried, 0) << query_out;
  json cli = json::parse(query_out);
  // The sizes must agree before the loop below indexes both lists with the same counter.
  ASSERT_EQ(cli["Items"].size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["pk"], cli["Items"][i]["pk"]["S"]);
    // The tool answers plain JSON numbers, while the CLI prints DynamoDB's typed form with numbers
    // as strings, so both are compared as text.
    EXPECT_EQ(std::to_string(items[i]["sk"].get<int>()), cli["Items"][i]["sk"]["N"].get<std::string>());
  }

  // The byte cap keeps one item, and its key continues the read right after it.
  h.f.set_store("mcpServer", {{"enabled", true}, {"token", ""}, {"maxItems", nullptr}, {"maxBytes", 10}});
  // Drops the key left over from the paging loop, so that this read starts at the first item
  // again.
  args.erase("exclusiveStartKey");
  json small = h.ok("query", args);
  // The cap of 10 bytes is smaller than the item, yet one item is still returned; an empty page
  // would leave the caller no way forward.
  EXPECT_EQ(small["count"], 1);
  EXPECT_EQ(small["truncated"], true);
  EXPECT_EQ(small["lastEvaluatedKey"], json({{"pk", items[0]["pk"]}, {"sk", items[0]["sk"]}}));
  args["exclusiveStartKey"] = small["lastEvaluatedKey"];
  EXPECT_EQ(h.ok("query", args)["items"][0], items[1]);

  // Goes the other way: the item is given as plain JSON and must be stored typed, so "hi" reads
  // back as {"S": "hi"}.
  json written = h.ok("put_item", {{"source", source}, {"table", "Tab"}, {"item", {{"pk", "new"}, {"sk", 7}, {"v", "hi"}}}});
  EXPECT_EQ(written["ok"], true);
  EXPECT_FALSE(written.contains("attributes"));
  auto [got, got_out] = commands::testing::aws_cli(
      home, "dynamodb get-item --table-name Tab --key '{\"pk\":{\"S\":\"new\"},\"sk\":{\"N\":\"7\"}}'" + endpoint);
  ASSERT_EQ(got, 0) << got_out;
  EXPECT_EQ(json::parse(got_out)["Item"]["v"], json({{"S", "hi"}}));
}

}  // namespace
}  // namespace quorvane::mcp
