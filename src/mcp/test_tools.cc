/*
 * Drives the assistant-tool handler for tests and unwraps what it answers. `ok` and `failed` both
 * go through `call`, which runs the handler's coroutine to its end on the fixture's runtime with a
 * 30 second limit, and both fail the test on a protocol error. `local_table` creates a real table
 * in the fixture's database manager, so it has to run before a tool is called on that table.
 */
#include "src/mcp/test_tools.h"

#include <gtest/gtest.h>

#include "engine/actions/create_table/request.h"
#include "engine/database.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::mcp::testing {

transport::RpcResult ToolHarness::call(const std::string& name, const nlohmann::json& arguments) {
  nlohmann::json params = {{"name", name}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return lib::testing::run_task(f.rt, mcp->call_tool(params), std::chrono::seconds(30));
}

nlohmann::json ToolHarness::ok(const std::string& name, const nlohmann::json& arguments) {
  auto answer = call(name, arguments);
  EXPECT_TRUE(answer) << name << ": " << (answer ? std::string() : answer.error().message);
  // EXPECT_TRUE only records the failure and goes on, so this return keeps the next line from
  // reading a value that isn't there.
  if (!answer) return nullptr;
  return (*answer)["structuredContent"];
}

std::string ToolHarness::failed(const std::string& name, const nlohmann::json& arguments) {
  auto answer = call(name, arguments);
  EXPECT_TRUE(answer) << name << ": a protocol error: " << (answer ? std::string() : answer.error().message);
  if (!answer) return {};
  EXPECT_EQ((*answer)["isError"], true) << name << ": " << answer->dump();
  // Stops here for a call that succeeded, so that its text isn't returned as if it were a failure
  // message.
  if ((*answer)["isError"] != true) return {};
  EXPECT_EQ((*answer)["content"].size(), 1u) << answer->dump();
  EXPECT_FALSE(answer->contains("structuredContent")) << answer->dump();
  return (*answer)["content"][0].value("text", "");
}

transport::RpcResult ToolHarness::list() {
  return lib::testing::run_task(f.rt, mcp->list_tools(nlohmann::json::object()), std::chrono::seconds(30));
}

void ToolHarness::local_table(const std::string& db, const std::string& table) {
  // Opens the database only once, so a test can add several tables to the same one.
  if (!f.dbs->get(db)) f.open_local_db(db);
  nlohmann::json request = {
      {"TableName", table},
      {"BillingMode", "PAY_PER_REQUEST"},
      {"AttributeDefinitions", {{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                {{"AttributeName", "sk"}, {"AttributeType", "N"}},
                                {{"AttributeName", "g"}, {"AttributeType", "S"}}}},
      {"KeySchema", {{{"AttributeName", "pk"}, {"KeyType", "HASH"}}, {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}}},
      {"GlobalSecondaryIndexes", {{{"IndexName", "byG"},
                                   {"KeySchema", {{{"AttributeName", "g"}, {"KeyType", "HASH"}}}},
                                   {"Projection", {{"ProjectionType", "ALL"}}}}}}};
  auto parsed = tessaloy::actions::create_table::CreateTableRequest::deserialize(request);
  // ASSERT_TRUE returns from this helper alone; the calling test carries on.
  ASSERT_TRUE(parsed) << parsed.error().message();
  auto created = f.dbs->get(db)->create_table(std::move(*parsed));
  ASSERT_TRUE(created) << created.error().message();
}

}  // namespace quorvane::mcp::testing
