// JSON-RPC 2.0 messages as the assistant endpoint reads and writes them: one message per
// POST body (no batches), requests answered with one result or one error object.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "src/mcp/rpc_error.h"

namespace quorvane::mcp::transport {

using Json = common::json::Value;

// A transport failure outside JSON-RPC's own codes (the value other servers use too).
inline constexpr int kTransportError = -32000;

inline constexpr std::string_view kParseErrorText = "Parse error: {}";
inline constexpr std::string_view kInvalidRequestText = "Invalid Request: {}";
inline constexpr std::string_view kMethodNotFoundText = "Method not found: {}";

struct Message {
  enum class Kind { Request, Notification, Response };
  Kind kind = Kind::Notification;
  Json id;  // requests and responses: a text or an integer
  std::string method;
  Json params;  // null when absent; else an object or an array
};

// One message from a POST body; -32700 when the text is not JSON, -32600 when it is not a
// JSON-RPC 2.0 message.
common::Result<Message, RpcError> parse_message(std::string_view body);

// {"jsonrpc":"2.0","id":...,"result":...}
std::string result_text(const Json& id, const Json& result);
// {"jsonrpc":"2.0","id":...,"error":{"code":...,"message":...}}; id null when unknown.
std::string error_text(const Json& id, const RpcError& error);

// "{}" of a pattern filled with one text.
std::string fill_one(std::string_view pattern, std::string_view value);

}  // namespace quorvane::mcp::transport
