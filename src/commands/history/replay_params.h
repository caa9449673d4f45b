// ReplayParams: what is needed to run a query or scan again. It is kept with each query and
// scan in the operation history and carried by the watches as their `replayParams`.
//
// Written, it always has all eight members in declaration order, an absent one as null, in
// compact form. Read, it takes an object (exact member names; missing or null is absent;
// other names skipped; a member given twice or of the wrong type refused) or an array of
// exactly eight values in member order.
//
// Pure value type; the functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/json/write_nulls.h"

namespace quorvane::commands::history {

struct ReplayParams {
  std::optional<std::string> index_name;
  std::optional<std::string> key_condition_expression;
  std::optional<std::string> filter_expression;
  std::optional<std::string> projection_expression;
  std::optional<common::json::Value> expression_attribute_values;
  std::optional<common::json::Value> expression_attribute_names;
  std::optional<std::int32_t> limit;
  std::optional<bool> scan_index_forward;

  bool operator==(const ReplayParams&) const = default;

  static constexpr std::string_view json_name = "ReplayParams";
  // Every member is written, absent ones as null; records that carry a ReplayParams write it
  // the same way.
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("indexName", &ReplayParams::index_name),
        field("keyConditionExpression", &ReplayParams::key_condition_expression),
        field("filterExpression", &ReplayParams::filter_expression),
        field("projectionExpression", &ReplayParams::projection_expression),
        field("expressionAttributeValues", &ReplayParams::expression_attribute_values),
        field("expressionAttributeNames", &ReplayParams::expression_attribute_names),
        field("limit", &ReplayParams::limit),
        field("scanIndexForward", &ReplayParams::scan_index_forward));
  }

  // The compact JSON text, all eight members present.
  std::string to_json() const;
  // The same as a value whose members keep their order.
  common::json::OrderedValue to_value() const;
};

// Reads the JSON text of a ReplayParams; the reader's text on failure.
common::json::JResult<ReplayParams> replay_params_from_text(std::string_view text);

}  // namespace quorvane::commands::history
