/*
 * Turns one POST body into a typed message, and results or errors back into JSON-RPC text.
 * parse_message checks step by step and returns at the first failure with an RpcError whose text
 * fill_one completes; result_text and error_text put the caller's id into the reply. No state is
 * kept between calls.
 */
#include "src/mcp/transport/jsonrpc.h"

#include "common/json/record.h"
#include "common/json/writer.h"

namespace quorvane::mcp::transport {

namespace {

RpcError invalid(std::string_view why) { return RpcError{kInvalidRequest, fill_one(kInvalidRequestText, why)}; }

}  // namespace

std::string fill_one(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  // Replaces the first "{}" only; a pattern without one comes back unchanged, and braces inside
  // `value` stay as they are.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

common::Result<Message, RpcError> parse_message(std::string_view body) {
  auto parsed = common::json::parse(body);
  if (!parsed) return common::Err{RpcError{kParseError, fill_one(kParseErrorText, parsed.error().to_string())}};
  const Json& v = *parsed;
  if (!v.is_object()) return common::Err{invalid("expected a JSON-RPC 2.0 object")};
  auto version = v.find("jsonrpc");
  if (version == v.end() || *version != "2.0") return common::Err{invalid("jsonrpc must be \"2.0\"")};
  Message m;
  auto id = v.find("id");
  const bool has_id = id != v.end();
  // An explicit null id is refused here, not read as a notification, and so is a fraction such as
  // 1.5.
  if (has_id && !(id->is_string() || id->is_number_integer())) {
    return common::Err{invalid("id must be a string or an integer")};
  }
  if (has_id) m.id = *id;
  if (auto method = v.find("method"); method != v.end()) {
    if (!method->is_string()) return common::Err{invalid("method must be a string")};
    m.method = method->get<std::string>();
    // Null params count as absent and leave `m.params` null.
    if (auto params = v.find("params"); params != v.end() && !params->is_null()) {
      if (!params->is_object() && !params->is_array()) {
        return common::Err{invalid("params must be an object or an array")};
      }
      m.params = *params;
    }
    m.kind = has_id ? Message::Kind::Request : Message::Kind::Notification;
    return m;
  }
  // Reached only without a "method", so a body with both method and result is a request. Just the
  // kind and id are kept, not the result or error.
  if (has_id && (v.contains("result") || v.contains("error"))) {
    m.kind = Message::Kind::Response;
    return m;
  }
  return common::Err{invalid("not a request, notification or response")};
}

std::string result_text(const Json& id, const Json& result) {
  common::json::OrderedValue out;
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = result;
  return common::json::to_string(out);
}

std::string error_text(const Json& id, const RpcError& error) {
  common::json::OrderedValue out;
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  common::json::OrderedValue e;
  e["code"] = error.code;
  e["message"] = error.message;
  out["error"] = std::move(e);
  return common::json::to_string(out);
}

}  // namespace quorvane::mcp::transport
