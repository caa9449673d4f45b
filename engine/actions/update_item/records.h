// The UpdateItem request records, with the wire reader, and the legacy attribute update
// record. The response has the members and the writer of DeleteItem's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/delete_item/records.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::update_item {

// One entry of the legacy `AttributeUpdates` map. `Action` is compared in upper case; when
// absent it is "PUT" (a JSON null for it is a read error, not the default).
struct AttributeValueUpdate {
  std::string action = "PUT";
  std::optional<types::AttributeValue> value;

  static constexpr std::string_view json_name = "AttributeValueUpdate";
  static constexpr auto json_fields() {
    using R = AttributeValueUpdate;
    using common::json::field;
    return common::json::fields(field("Action", &R::action).or_default(), field("Value", &R::value).or_default());
  }
  bool operator==(const AttributeValueUpdate&) const = default;
};

// Attribute name to its legacy update; visited in byte order of the names. A name given
// twice in a body keeps its last entry.
using AttributeUpdates = std::map<std::string, AttributeValueUpdate>;

// Read from a wire body as the members below (exact names, others skipped, null as absent,
// duplicates refused, the array form in this order, only white space after the value); then
// the constraints are judged, every failure reported at once as one validation failure.
struct UpdateItemRequest {
  common::json::Required<std::string> table_name;
  common::json::Required<types::Item> key;
  std::optional<std::string> update_expression;
  std::optional<std::string> condition_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  std::optional<types::Item> expression_attribute_values;
  std::optional<std::string> return_values;
  std::optional<std::string> return_consumed_capacity;
  std::optional<std::string> return_values_on_condition_check_failure;
  std::optional<std::string> return_item_collection_metrics;
  std::optional<AttributeUpdates> attribute_updates;
  std::optional<common::json::Value> expected;  // held as read; a map of ExpectedCondition
  std::optional<std::string> conditional_operator;

  static constexpr std::string_view json_name = "UpdateItemRequestRaw";
  static constexpr auto json_fields() {
    using R = UpdateItemRequest;
    using common::json::field;
    return common::json::fields(field("TableName", &R::table_name).or_default(), field("Key", &R::key).or_default(),
                           field("UpdateExpression", &R::update_expression).or_default(),
                           field("ConditionExpression", &R::condition_expression).or_default(),
                           field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                           field("ExpressionAttributeValues", &R::expression_attribute_values).or_default(),
                           field("ReturnValues", &R::return_values).or_default(),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default(),
                           field("ReturnValuesOnConditionCheckFailure", &R::return_values_on_condition_check_failure).or_default(),
                           field("ReturnItemCollectionMetrics", &R::return_item_collection_metrics).or_default(),
                           field("AttributeUpdates", &R::attribute_updates).or_default(),
                           field("Expected", &R::expected).or_default(), field("ConditionalOperator", &R::conditional_operator).or_default());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages).
  static common::Result<UpdateItemRequest, common::json::Error> deserialize(std::string_view body);
};

// The same three members as DeleteItem's answer, written by the same writer.
using UpdateItemResponse = delete_item::DeleteItemResponse;

}  // namespace tessaloy::actions::update_item

namespace tessaloy {
using actions::update_item::UpdateItemRequest;
using actions::update_item::UpdateItemResponse;
}  // namespace tessaloy
