// The BatchGetItem request and response records, with the wire reader and writer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::batch_get_item {

// The keys to read from one table and how to read them.
struct KeysAndAttributes {
  std::vector<types::Item> keys;
  std::optional<std::string> projection_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  std::optional<bool> consistent_read;
  std::optional<std::vector<std::string>> attributes_to_get;

  static constexpr std::string_view json_name = "KeysAndAttributes";
  static constexpr auto json_fields() {
    using R = KeysAndAttributes;
    using common::json::field;
    return common::json::fields(field("Keys", &R::keys),
                           field("ProjectionExpression", &R::projection_expression).or_default(),
                           field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                           field("ConsistentRead", &R::consistent_read).or_default(),
                           field("AttributesToGet", &R::attributes_to_get).or_default());
  }
};

struct BatchGetItemRequest : ReturnCapacityMember {
  std::map<std::string, KeysAndAttributes> request_items;

  static constexpr std::string_view json_name = "BatchGetItemRequest";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("RequestItems", &BatchGetItemRequest::request_items),
                                return_capacity_field());
  }

  // Reads a wire body; the failure is the JSON reader's text. Nothing beyond the shape is
  // checked here: the execution applies every other rule.
  static common::Result<BatchGetItemRequest, common::json::Error> deserialize(std::string_view body);
};

struct BatchGetItemResponse {
  // One entry per requested table, possibly an empty list.
  std::map<std::string, std::vector<types::Item>> responses;
  // The keys left unread because the answer reached its size budget, per table, with the
  // table's ProjectionExpression, ExpressionAttributeNames and ConsistentRead (never its
  // AttributesToGet).
  std::map<std::string, KeysAndAttributes> unprocessed_keys;
  std::optional<std::vector<types::ConsumedCapacity>> consumed_capacity;

  // Compact JSON: "Responses", "UnprocessedKeys" (always, "{}" when empty), then
  // "ConsumedCapacity" when present; an unprocessed entry writes "ConsistentRead",
  // "ExpressionAttributeNames", "Keys", "ProjectionExpression" in this order.
  static std::string serialize(const BatchGetItemResponse& response);
};

}  // namespace tessaloy::actions::batch_get_item
