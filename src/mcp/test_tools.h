// Test helpers only: the assistant-tool handler over a McpStateFixture, with calls made the
// way the transport makes them, and a local table to run the tools on.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/mcp/handler.h"
#include "src/mcp/test_fixture.h"

namespace quorvane::mcp::testing {

struct ToolHarness {
  McpStateFixture f;
  std::shared_ptr<handler::QuorvaneMcp> mcp = std::make_shared<handler::QuorvaneMcp>(f.state());

  // tools/call with this name and arguments (no "arguments" member when null).
  transport::RpcResult call(const std::string& name, const nlohmann::json& arguments = nullptr);
  // The structured content of a successful call; fails the test otherwise.
  nlohmann::json ok(const std::string& name, const nlohmann::json& arguments = nullptr);
  // A call that the body failed: the text of its result flagged `isError`, or "" (and a
  // test failure) when the call succeeded or was a protocol error.
  std::string failed(const std::string& name, const nlohmann::json& arguments);
  transport::RpcResult list();

  // An open local database `db` with table `table` (partition key "pk" string, sort key "sk"
  // number, index "byG" on string "g").
  void local_table(const std::string& db, const std::string& table);
};

}  // namespace quorvane::mcp::testing
