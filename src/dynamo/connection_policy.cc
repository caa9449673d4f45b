/*
 * Reads and writes the per-connection policies held in one stored JSON object. Lookups go through
 * read_policy, which gives a whole policy or nothing. policy_from_store turns that nothing into
 * the default, while exposed_connection_ids drops the entry. upsert_policy works on a copy, so the
 * caller must store the returned value.
 */
#include "src/dynamo/connection_policy.h"

#include <algorithm>

namespace quorvane::dynamo::connection_policy {

Value ConnectionPolicy::to_value() const {
  // The record is written as text and parsed back, so the members take the order Value keeps, not
  // the declared one.
  auto text = common::json::to_string(*this);
  return Value::parse(text);
}

ConnectionPolicy default_policy() { return ConnectionPolicy{}; }

std::optional<ConnectionPolicy> read_policy(const Value& v) {
  auto r = common::json::from_value<ConnectionPolicy>(v);
  if (!r) return std::nullopt;
  return *r;
}

ConnectionPolicy policy_from_store(const std::optional<Value>& stored, const std::string& connection) {
  if (!stored || !stored->is_object()) return default_policy();
  auto it = stored->find(connection);
  if (it == stored->end()) return default_policy();
  return read_policy(*it).value_or(default_policy());
}

Value upsert_policy(const std::optional<Value>& stored, const std::string& connection,
                    const ConnectionPolicy& policy) {
  Value out = stored && stored->is_object() ? *stored : Value::object();
  out[connection] = policy.to_value();
  return out;
}

std::vector<std::string> exposed_connection_ids(const std::optional<Value>& stored) {
  std::vector<std::string> ids;
  if (!stored || !stored->is_object()) return ids;
  for (auto it = stored->begin(); it != stored->end(); ++it) {
    auto policy = read_policy(it.value());
    if (policy && policy->mcp_exposed) ids.push_back(it.key());
  }
  // std::string compares by unsigned bytes (char_traits<char>::lt), not by locale.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace quorvane::dynamo::connection_policy
