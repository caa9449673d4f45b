// The tool handler of one protocol session, as the streamable-HTTP transport drives it.
// The transport answers ping, notifications and unknown methods itself and hands the three
// methods below to the session's handler; a failure is a JSON-RPC error (`RpcError`).
//
// Thread safety: the transport calls one session's handler from the server's strand, one
// call at a time per request but with several requests of a session in flight at once; a
// handler that blocks must hop to the runtime's blocking pool.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/mcp/rpc_error.h"

namespace quorvane::mcp::transport {

using Json = common::json::Value;
using RpcResult = common::Result<Json, RpcError>;

// The protocol revisions this endpoint speaks, oldest first; a request header naming any
// other is refused.
inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-03-26", "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";

bool is_supported_protocol_version(std::string_view version);
// The revision to answer an initialize with: the client's when this endpoint speaks it, else
// the latest.
std::string negotiate_protocol_version(const Json& initialize_params);

class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  // The initialize request's params; the result object (protocolVersion, capabilities,
  // serverInfo, ...).
  virtual boost::asio::awaitable<RpcResult> initialize(Json params) = 0;
  virtual boost::asio::awaitable<RpcResult> list_tools(Json params) = 0;
  virtual boost::asio::awaitable<RpcResult> call_tool(Json params) = 0;
};

// Makes the handler of each new protocol session; cannot fail.
using SessionFactory = std::function<std::shared_ptr<SessionHandler>()>;

}  // namespace quorvane::mcp::transport
