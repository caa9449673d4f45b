/*
 * Looks up and replaces one connection's record inside a stored JSON object, working only on
 * values. A record that cannot be read whole comes back as the default, and a replacement is made
 * in a copy that the caller must store.
 */
#include "src/dynamo/context_store.h"

namespace quorvane::dynamo::context_store {

ConnectionContext context_from_store(const std::optional<Value>& stored, const std::string& connection_id) {
  if (!stored || !stored->is_object()) return {};
  auto it = stored->find(connection_id);
  if (it == stored->end()) return {};
  auto record = common::json::from_value<ConnectionContext>(*it);
  return record ? std::move(record).value() : ConnectionContext{};
}

Value upsert_context(const std::optional<Value>& stored, const std::string& connection_id,
                     const ConnectionContext& context) {
  Value out = stored && stored->is_object() ? *stored : Value::object();
  out[connection_id] = common::json::to_value(context);
  return out;
}

}  // namespace quorvane::dynamo::context_store
