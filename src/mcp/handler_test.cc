// The tool registry and its protocol binding: initialize, the tool list and how a call
// reaches its body and comes back.
#include "src/mcp/handler.h"

#include <gtest/gtest.h>

#include "src/lib/testing/run_task.h"
#include "src/mcp/test_tools.h"

namespace quorvane::mcp {
namespace {

using nlohmann::json;
using testing::ToolHarness;

// A version the server knows is echoed and anything else gets the newest, 2025-11-25. That covers
// a later version, an older one, a number in place of a string, a missing member and null
// parameters; none of them may fail.
TEST(QuorvaneMcp, InitializeAnnouncesOnlyToolsAndEchoesASupportedVersion) {
  ToolHarness h;
  struct Case {
    json params;
    std::string version;
  };
  const std::vector<Case> cases = {
      {json{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {json{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
      {json{{"protocolVersion", "2099-01-01"}}, "2025-11-25"},
      {json{{"protocolVersion", "2024-11-05"}}, "2025-11-25"},
      {json{{"protocolVersion", 20250618}}, "2025-11-25"},
      {json::object(), "2025-11-25"},
      {json(), "2025-11-25"},
  };
  for (const auto& c : cases) {
    auto answer = lib::testing::run_task(h.f.rt, h.mcp->initialize(c.params), std::chrono::seconds(10));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["protocolVersion"], c.version) << c.params.dump();
    // Comparing the whole object means that announcing prompts, resources or a tools setting would
    // fail here.
    EXPECT_EQ((*answer)["capabilities"], json({{"tools", json::object()}}));
    EXPECT_EQ((*answer)["serverInfo"], json({{"name", "quorvane-mcp"}, {"version", "1.0.0"}}));
    EXPECT_FALSE(answer->contains("instructions"));
  }
}

TEST(QuorvaneMcp, ListsTheFourteenToolsInByteOrderWithTheirSchemas) {
  ToolHarness h;
  auto answer = h.list();
  ASSERT_TRUE(answer);
  // Without a cursor the client knows that it has the full list and asks for no further page.
  EXPECT_FALSE(answer->contains("nextCursor"));
  const json& tools = (*answer)["tools"];
  std::vector<std::string> names;
  // Checked before the loop, so a tool lost from the registry is shown with the whole answer
  // rather than as a later lookup that finds nothing.
  ASSERT_EQ(tools.size(), 14u) << answer->dump();
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    ASSERT_TRUE(t.contains("inputSchema") && t.contains("outputSchema")) << t.dump();
    // Nothing beyond the five members: no title, icons or execution setting.
    EXPECT_EQ(t.size(), 5u) << t.dump();
    EXPECT_FALSE(t["inputSchema"].contains("title"));
    EXPECT_FALSE(t["inputSchema"].contains("description"));
    EXPECT_FALSE(t["outputSchema"].contains("title"));
    EXPECT_EQ(t["outputSchema"]["type"], "object");
  }
  // This is the order of the registry's map, not of the table the routes are built from, where
  // server_info comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"batch_get_item", "batch_write_item", "delete_item", "describe_table",
                                              "get_item", "get_source_context", "list_sources", "list_tables",
                                              "put_item", "query", "run_saved_query", "scan", "server_info",
                                              "update_item"}));
  // Gives a copy of the tool's entry, or null for a name that is not listed, so the comparisons
  // below then fail.
  auto tool = [&](const std::string& name) {
    for (const auto& t : tools) {
      if (t["name"] == name) return t;
    }
    return json();
  };
  const std::string saved = tool("run_saved_query")["description"];
  EXPECT_EQ(saved.size(), 420u);  // 418 characters, one of them the three-byte em dash
  EXPECT_NE(saved.find("\u2014 use \"\" to leave"), std::string::npos);
  // The endings differ by one word between these two tools, so a text pasted from one to the other
  // is caught.
  EXPECT_TRUE(tool("put_item")["description"].get<std::string>().ends_with("denied on read-only sources."));
  EXPECT_TRUE(tool("delete_item")["description"].get<std::string>().ends_with("denied on read-only."));
  // Tools without arguments publish exactly these two members. The equality also rules out
  // `$schema` and `required`, which the schema of a tool with arguments does carry.
  for (const char* bare : {"server_info", "list_sources"}) {
    EXPECT_EQ(tool(bare)["inputSchema"], json({{"type", "object"}, {"properties", json::object()}})) << bare;
  }
  const json context_input = tool("get_source_context")["inputSchema"];
  EXPECT_EQ(context_input["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(context_input["properties"]["source"],
            json({{"type", "string"}, {"description", "The source id (from list_sources)."}}));
  EXPECT_EQ(context_input["required"], json({"source"}));
  // A braced list becomes an object only when each element is itself a pair that starts with a
  // string, so this is the array of the two names.
  EXPECT_EQ(tool("server_info")["outputSchema"]["required"], json({"name", "version"}));

  // The ten names here and the four below make up all fourteen tools, so a new tool needs its
  // annotations stated in one of the two groups.
  const json read = {{"readOnlyHint", true}, {"idempotentHint", true}, {"destructiveHint", false}};
  for (const char* name : {"batch_get_item", "describe_table", "get_item", "get_source_context", "list_sources",
                           "list_tables", "query", "run_saved_query", "scan", "server_info"}) {
    EXPECT_EQ(tool(name)["annotations"], read) << name;
  }
  // The arguments are destructive first, then idempotent. A repeated put leaves the same item, so
  // it gets (false, true); an update may add again, so it gets (false, false).
  auto write = [](bool destructive, bool idempotent) {
    return json{{"readOnlyHint", false}, {"destructiveHint", destructive}, {"idempotentHint", idempotent}};
  };
  EXPECT_EQ(tool("put_item")["annotations"], write(false, true));
  EXPECT_EQ(tool("update_item")["annotations"], write(false, false));
  EXPECT_EQ(tool("delete_item")["annotations"], write(true, true));
  EXPECT_EQ(tool("batch_write_item")["annotations"], write(true, true));
}

TEST(QuorvaneMcp, AToolResultCarriesTheRecordTwiceAndNeverFlagsAnError) {
  ToolHarness h;
  // server_info takes no arguments, so null, an empty object and an unexpected member must all
  // give the same answer.
  for (const json& arguments : {json(), json::object(), json({{"anything", 1}})}) {
    auto answer = h.call("server_info", arguments);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["structuredContent"], json({{"name", "Quorvane"}, {"version", "1.3.0"}}));
    // The structured form above is compared as a value, but this one as text, so spacing and
    // member order count here too.
    EXPECT_EQ((*answer)["content"], json::array({{{"type", "text"}, {"text", R"({"name":"Quorvane","version":"1.3.0"})"}}}));
    EXPECT_EQ((*answer)["isError"], false);
  }
}

// These calls are turned away before a tool body runs, so they come back as an error with code
// -32602 and not as a result flagged isError.
TEST(QuorvaneMcp, UnknownToolsAndUnreadableArgumentsAreProtocolErrors) {
  ToolHarness h;
  struct Case {
    json params;
    int code;
    std::string message_prefix;
  };
  // Names are matched exactly, so a different case is as unknown as a number. The task case uses a
  // tool that exists, which shows that the member alone is refused. Leaving out the arguments and
  // sending an empty object give the same message. For a source of the wrong type just the common
  // prefix is pinned, since the rest of the text comes from the reader.
  const std::vector<Case> cases = {
      {{{"name", "nope"}}, kInvalidParams, "tool not found"},
      {{{"name", "Server_Info"}}, kInvalidParams, "tool not found"},
      {{{"name", 3}}, kInvalidParams, "tool not found"},
      {{{"name", "server_info"}, {"task", {{"ttl", 1000}}}}, kInvalidParams,
       "Tool does not support task-based invocation"},
      {{{"name", "get_source_context"}}, kInvalidParams, "failed to deserialize parameters: missing field `source`"},
      {{{"name", "get_source_context"}, {"arguments", json::object()}}, kInvalidParams,
       "failed to deserialize parameters: missing field `source`"},
      {{{"name", "get_source_context"}, {"arguments", {{"source", 5}}}}, kInvalidParams,
       "failed to deserialize parameters: "},
  };
  for (const auto& c : cases) {
    auto answer = lib::testing::run_task(h.f.rt, h.mcp->call_tool(c.params), std::chrono::seconds(10));
    // The lines below read the error, which exists only if the call failed, so this must end the
    // test otherwise.
    ASSERT_FALSE(answer) << c.params.dump();
    EXPECT_EQ(answer.error().code, c.code) << c.params.dump();
    EXPECT_TRUE(answer.error().message.starts_with(c.message_prefix)) << answer.error().message;
  }
}

TEST(QuorvaneMcp, ABodyThatFailsAnswersAResultFlaggedAsAnError) {
  ToolHarness h;
  h.local_table("db1", "Tab");
  // The source is exposed as read-only, so the put gets as far as its body and is refused there,
  // while the scan and the saved query can go on to fail for reasons of their own.
  h.f.expose("localdb:db1", "readOnly", true);
  struct Case {
    std::string tool;
    json arguments;
    std::string text;
  };
  // The four cases fail at different points: the source is not exposed, its access forbids
  // writing, the table does not exist, and the query's id is unknown. The last lists no
  // alternatives because no query has been saved.
  const std::vector<Case> cases = {
      // With an extra member the body runs, and refuses the unexposed source.
      {"get_source_context", {{"source", "dev"}, {"x", 1}}, "Source 'dev' is not exposed to the AI."},
      {"put_item", {{"source", "localdb:db1"}, {"table", "Tab"}, {"item", {{"pk", "a"}, {"sk", 1}}}},
       "This source is read-only for the AI."},
      // The data source's own failure, with its text.
      {"scan", {{"source", "localdb:db1"}, {"table", "Gone"}}, "Requested resource not found"},
      {"run_saved_query", {{"source", "localdb:db1"}, {"table", "Tab"}, {"query", "nope"}},
       "Unknown saved query 'nope' on table 'Tab'. Available: []"},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.tool, c.arguments);
    // To the protocol these are successful answers, and the failure is told inside the result. An
    // error here would mean that the call never got as far as its body.
    ASSERT_TRUE(answer) << c.tool << ": " << answer.error().message;
    // The whole result is compared, so a structuredContent member beside the message would fail.
    EXPECT_EQ(*answer, json({{"content", json::array({{{"type", "text"}, {"text", c.text}}})}, {"isError", true}}))
        << c.tool;
  }
}

// Both handlers come from the same harness state, yet their descriptors have different addresses
// because each constructor builds its own map. Equal schema pointers show that a session adds
// routes but no further copies of the schemas.
TEST(QuorvaneMcp, EachSessionHasItsOwnRegistry) {
  ToolHarness h;
  handler::QuorvaneMcp other(h.f.state());
  ASSERT_NE(h.mcp->get_tool("query"), nullptr);
  EXPECT_NE(h.mcp->get_tool("query"), other.get_tool("query"));
  // The schemas themselves are shared.
  EXPECT_EQ(h.mcp->get_tool("query")->input_schema, other.get_tool("query")->input_schema);
  // The lookup distinguishes case, so a name that differs by one capital gives null.
  EXPECT_EQ(h.mcp->get_tool("Query"), nullptr);
}

}  // namespace
}  // namespace quorvane::mcp
