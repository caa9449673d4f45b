// Connection contexts: per connection (keyed by its profile string under `connectionContexts`
// in store.json) the assistant's instructions, a note per table, an imported OneTable model
// and the access patterns the start-up migration could not convert.
//
//   ConnectionContext c = context_from_store(store.get("connectionContexts"), "dev");
//   store.set("connectionContexts", upsert_context(store.get("connectionContexts"), "dev", c));
//
// Pure functions on JSON values; the callers own the store access and its locking.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "src/dynamo/onetable.h"

namespace quorvane::dynamo::context_store {

using common::json::Value;
using onetable::OneTableModel;

// The note of one table. Unknown members are dropped.
struct TableAnnotation {
  std::string description;
  std::map<std::string, std::string> indexes;  // index name to what it is for
  bool exposed = true;

  bool operator==(const TableAnnotation&) const = default;
  static constexpr std::string_view json_name = "TableAnnotation";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("description", &TableAnnotation::description),
                           field("indexes", &TableAnnotation::indexes).or_default(),
                           field("exposed", &TableAnnotation::exposed).or_default());
  }
};

// One connection's context. Unknown members are dropped; `onetable` null means no model.
struct ConnectionContext {
  std::map<std::string, TableAnnotation> annotations;
  std::vector<Value> legacy_access_patterns;  // kept exactly as read
  std::optional<OneTableModel> onetable;
  std::string instructions;

  bool operator==(const ConnectionContext&) const = default;
  static constexpr std::string_view json_name = "ConnectionContext";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("annotations", &ConnectionContext::annotations).or_default(),
        field("legacyAccessPatterns", &ConnectionContext::legacy_access_patterns).or_default().skip_if_empty(),
        field("onetable", &ConnectionContext::onetable).or_default().write_null(),
        field("instructions", &ConnectionContext::instructions).or_default());
  }
};

inline constexpr std::string_view kConnectionContextsKey = "connectionContexts";

// The record stored for `connection_id`, or the default record when the stored value is
// absent, not an object, lacks the id or holds an unreadable record there.
ConnectionContext context_from_store(const std::optional<Value>& stored, const std::string& connection_id);

// The new `connectionContexts` value: the stored object (or a new one) with the id's member
// replaced by the record; every other member copied unchanged, unreadable ones included.
Value upsert_context(const std::optional<Value>& stored, const std::string& connection_id,
                     const ConnectionContext& context);

}  // namespace quorvane::dynamo::context_store
