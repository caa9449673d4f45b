// The router of one tool-server start: the checks in front of the streamable-HTTP transport
// and the session factory behind them. Apart from server.h because the checks read Beast's
// request headers, which the many includers of the server's interface never need.
#pragma once

#include <memory>
#include <string>

#include "src/mcp/state.h"
#include "src/mcp/transport/http_server.h"
#include "src/mcp/transport/session.h"

namespace quorvane::mcp::server {

// The pieces of one start: the checks in front of the transport and the session factory.
struct Router {
  transport::Gate gate;
  transport::SessionFactory factory;
};

// The checks in order: bearer (401 with its challenge), a repeated Host or Origin header
// (400), Host and Origin (403; only loopback names, and an Origin only of a loopback page),
// path (an empty 404 outside "/mcp").
Router build_router(std::shared_ptr<const std::string> token, transport::SessionFactory factory);
// With the tool handler of each session made from a copy of `state`.
Router build_router(std::shared_ptr<const std::string> token, state::McpAppState state);

}  // namespace quorvane::mcp::server
