// A JSON-RPC error as the assistant tool server answers it: the code and the message text.
// Tool bodies and argument readers fail with one; the transport writes it into the response.
#pragma once

#include <string>

namespace quorvane::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct RpcError {
  int code = kInternalError;
  std::string message;

  bool operator==(const RpcError&) const = default;
};

}  // namespace quorvane::mcp
