// Connection policies: whether, and how far, AI assistants may use one connection through
// the MCP server. The key-value store holds them under "connectionPolicies": an object from
// connection id (a profile string, or "localdb:" and an id) to `ConnectionPolicy`.
//
//   auto policy = policy_from_store(store.get("connectionPolicies"), "prod");
//   store.set("connectionPolicies", upsert_policy(store.get("connectionPolicies"), "prod", p));
//   auto ids = exposed_connection_ids(store.get("connectionPolicies"));   // byte order
//
// A policy is read strictly: all four members with their types (or an array of the four in
// order); anything else is unreadable and counts as no policy, i.e. the default (kind
// "aws", not exposed, "readOnly", not all tables), so an unreadable policy never exposes a
// connection.
//
// Thread safety: pure functions over values the caller holds.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "src/dynamo/access.h"

namespace quorvane::dynamo::connection_policy {

using common::json::Value;

inline constexpr std::string_view kConnectionPoliciesKey = "connectionPolicies";

enum class ConnectionKind : std::uint8_t { Aws, Local };
constexpr std::array<std::string_view, 2> json_enum_names(ConnectionKind) { return {"aws", "local"}; }

struct ConnectionPolicy {
  ConnectionKind kind = ConnectionKind::Aws;
  bool mcp_exposed = false;
  Access access = Access::ReadOnly;
  bool expose_all_tables = false;

  static constexpr std::string_view json_name = "ConnectionPolicy";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("kind", &ConnectionPolicy::kind),
                           common::json::field("mcpExposed", &ConnectionPolicy::mcp_exposed),
                           common::json::field("access", &ConnectionPolicy::access),
                           common::json::field("exposeAllTables", &ConnectionPolicy::expose_all_tables));
  }
  bool operator==(const ConnectionPolicy&) const = default;

  // The stored form: members in byte order of their names, as the store keeps objects.
  Value to_value() const;
};

// The policy of a connection without a readable stored one.
ConnectionPolicy default_policy();

// The stored value as a policy, or nothing when it is unreadable.
std::optional<ConnectionPolicy> read_policy(const Value& v);

// The connection's policy in the stored "connectionPolicies" value, else the default.
ConnectionPolicy policy_from_store(const std::optional<Value>& stored, const std::string& connection);

// The stored value with the connection's member set (added or replaced); a value that is
// absent or not an object becomes an object holding only that member.
Value upsert_policy(const std::optional<Value>& stored, const std::string& connection,
                    const ConnectionPolicy& policy);

// The ids of the readable, exposed policies, ascending by the bytes of their text.
std::vector<std::string> exposed_connection_ids(const std::optional<Value>& stored);

}  // namespace quorvane::dynamo::connection_policy
