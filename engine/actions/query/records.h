// The Query request record with the wire reader, and the response record (shared with Scan).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/page_response.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::query {

// Read from a wire body as the members below, in the declared order that the array form of
// a body follows (exact names, others skipped, null as absent, duplicates refused); then the
// constraints are judged, every failure reported at once, before anything after the value.
struct QueryRequest {
  common::json::Required<std::string> table_name;
  std::optional<std::string> key_condition_expression;
  std::optional<std::string> filter_expression;
  std::optional<std::string> projection_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  std::optional<types::Item> expression_attribute_values;
  bool scan_index_forward = true;  // null is a type error
  std::optional<common::json::usize> limit;
  std::optional<common::json::Value> exclusive_start_key;  // wire form, checked on execution
  std::optional<std::string> select;
  std::optional<bool> consistent_read;
  std::optional<std::string> index_name;
  std::optional<std::string> return_consumed_capacity;
  std::optional<common::json::Value> key_conditions;
  std::optional<std::vector<std::string>> attributes_to_get;
  std::optional<common::json::Value> query_filter;
  std::optional<std::string> conditional_operator;

  // The typed start key of in-process callers; `exclusive_start_key` wins when both are set.
  std::optional<types::Item> exclusive_start_key_item;

  static constexpr std::string_view json_name = "QueryRequestRaw";
  static constexpr auto json_fields() {
    using R = QueryRequest;
    using common::json::field;
    return common::json::fields(field("TableName", &R::table_name).or_default(),
                           field("KeyConditionExpression", &R::key_condition_expression).or_default(),
                           field("FilterExpression", &R::filter_expression).or_default(),
                           field("ProjectionExpression", &R::projection_expression).or_default(),
                           field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                           field("ExpressionAttributeValues", &R::expression_attribute_values).or_default(),
                           field("ScanIndexForward", &R::scan_index_forward).or_default(),
                           field("Limit", &R::limit).or_default(),
                           field("ExclusiveStartKey", &R::exclusive_start_key).or_default(),
                           field("Select", &R::select).or_default(),
                           field("ConsistentRead", &R::consistent_read).or_default(),
                           field("IndexName", &R::index_name).or_default(),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default(),
                           field("KeyConditions", &R::key_conditions).or_default(),
                           field("AttributesToGet", &R::attributes_to_get).or_default(),
                           field("QueryFilter", &R::query_filter).or_default(),
                           field("ConditionalOperator", &R::conditional_operator).or_default());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages, which win over trailing characters).
  static common::Result<QueryRequest, common::json::Error> deserialize(std::string_view body);
};

using QueryResponse = PageResponse;

}  // namespace tessaloy::actions::query

namespace tessaloy {
using actions::query::QueryRequest;
using actions::query::QueryResponse;
}  // namespace tessaloy
