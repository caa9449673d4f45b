// The tool handler of a protocol session until the assistant tools exist: it announces the
// tools capability, lists no tool and answers every tool call with "tool not found".
#pragma once

#include <memory>

#include "src/mcp/state.h"
#include "src/mcp/transport/session.h"

namespace quorvane::mcp::handler {

inline constexpr std::string_view kToolNotFound = "tool not found";
inline constexpr std::string_view kServerName = "quorvane";

std::shared_ptr<transport::SessionHandler> make_session_handler(state::McpAppState state);

}  // namespace quorvane::mcp::handler
