// The DeleteItem request and response records, with the wire reader and the response
// writer that DeleteItem and UpdateItem share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::delete_item {

// Read from a wire body as the members below (exact names, others skipped, null as absent,
// duplicates refused, the array form in this order, only white space after the value); then
// the constraints are judged, every failure reported at once as one validation failure.
struct DeleteItemRequest {
  common::json::Required<std::string> table_name;
  common::json::Required<types::Item> key;
  std::optional<std::string> return_values;
  std::optional<std::string> condition_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  // Held as read from the wire; turned into `resolved_values` by the parameter checks.
  std::optional<common::json::Value> expression_attribute_values;
  std::optional<std::string> return_consumed_capacity;
  std::optional<std::string> return_values_on_condition_check_failure;
  std::optional<std::string> return_item_collection_metrics;
  std::optional<common::json::Value> expected;  // held as read; a map of ExpectedCondition
  std::optional<std::string> conditional_operator;
  // The value placeholders as typed values. Never read from JSON: the execution fills it
  // from `expression_attribute_values`; a caller in code may set it directly instead.
  std::optional<types::Item> resolved_values;

  static constexpr std::string_view json_name = "DeleteItemRequestRaw";
  static constexpr auto json_fields() {
    using R = DeleteItemRequest;
    using common::json::field;
    return common::json::fields(field("TableName", &R::table_name).or_default(), field("Key", &R::key).or_default(),
                           field("ReturnValues", &R::return_values).or_default(),
                           field("ConditionExpression", &R::condition_expression).or_default(),
                           field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                           field("ExpressionAttributeValues", &R::expression_attribute_values).or_default(),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default(),
                           field("ReturnValuesOnConditionCheckFailure", &R::return_values_on_condition_check_failure).or_default(),
                           field("ReturnItemCollectionMetrics", &R::return_item_collection_metrics).or_default(),
                           field("Expected", &R::expected).or_default(), field("ConditionalOperator", &R::conditional_operator).or_default());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages).
  static common::Result<DeleteItemRequest, common::json::Error> deserialize(std::string_view body);
};

struct DeleteItemResponse {
  std::optional<types::Item> attributes;
  std::optional<types::ConsumedCapacity> consumed_capacity;
  std::optional<types::ItemCollectionMetrics> item_collection_metrics;

  static constexpr std::string_view json_name = "DeleteItemResponse";
  static constexpr auto json_fields() {
    using R = DeleteItemResponse;
    using common::json::field;
    return common::json::fields(field("Attributes", &R::attributes), field("ConsumedCapacity", &R::consumed_capacity),
                           field("ItemCollectionMetrics", &R::item_collection_metrics));
  }
  // Compact JSON, members in the order above, absent ones left out ("{}" when none).
  static std::string serialize(const DeleteItemResponse& response);
};

}  // namespace tessaloy::actions::delete_item

namespace tessaloy {
using actions::delete_item::DeleteItemRequest;
using actions::delete_item::DeleteItemResponse;
}  // namespace tessaloy
