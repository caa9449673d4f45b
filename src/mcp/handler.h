// The assistant-tool handler of one protocol session (`QuorvaneMcp`): it answers initialize,
// lists the fourteen tools and routes each tool call by its exact name to the tool's body.
// A body's result travels back as structured content plus one compact JSON text of it; a
// body that fails while running answers a result flagged `isError` whose one text is the
// failure's. Unknown tools and arguments the reader refuses are JSON-RPC errors (-32602).
//
//   auto handler = mcp::handler::make_session_handler(state);   // one per protocol session
//   auto answer = co_await handler->call_tool(params);
//
// Thread safety: a handler is never changed after it is made; the transport may run several
// calls of one session at once. The published schemas are shared by every registry.
#pragma once

#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/mcp/args.h"
#include "src/mcp/schemas.h"
#include "src/mcp/state.h"
#include "src/mcp/transport/session.h"

namespace quorvane::mcp::handler {

inline constexpr std::string_view kToolNotFound = "tool not found";
inline constexpr std::string_view kTaskNotSupported = "Tool does not support task-based invocation";
// The implementation record of our own MCP layer, which initialize reports; the application's
// own name and version reach an assistant through server_info only.
inline constexpr std::string_view kLayerName = "quorvane-mcp";
inline constexpr std::string_view kLayerVersion = "1.0.0";

class QuorvaneMcp;

using transport::Json;
using transport::RpcResult;

// Runs one tool for a call: reads the arguments, runs the body, shapes the answer.
using ToolRun = std::function<boost::asio::awaitable<RpcResult>(const QuorvaneMcp&, data::ToolCallContext)>;

struct ToolDescriptor {
  std::string_view name;
  std::string_view description;
  const schemas::Schema* input_schema;   // shared by every registry of the process
  const schemas::Schema* output_schema;
  const Json* annotations;  // readOnlyHint, destructiveHint, idempotentHint; shared like the schemas
};

struct Route {
  ToolDescriptor tool;
  ToolRun run;
};

using ToolRegistry = std::map<std::string, Route, std::less<>>;

class QuorvaneMcp : public transport::SessionHandler {
 public:
  explicit QuorvaneMcp(state::McpAppState state);

  // The fourteen routes; a name registered twice keeps the later route.
  static ToolRegistry tool_router();

  const state::McpAppState& state() const { return state_; }
  const ToolDescriptor* get_tool(std::string_view name) const;

  boost::asio::awaitable<RpcResult> initialize(Json params) override;
  boost::asio::awaitable<RpcResult> list_tools(Json params) override;
  boost::asio::awaitable<RpcResult> call_tool(Json params) override;

 private:
  state::McpAppState state_;
  ToolRegistry registry_;
};

std::shared_ptr<transport::SessionHandler> make_session_handler(state::McpAppState state);

}  // namespace quorvane::mcp::handler
