// The TransactGetItems request and response records, with the wire reader and writer.
// Every optional member may also be left out of the array form. Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::transact_get_items {

struct TransactGet {
  std::string table_name;
  types::Item key;
  std::optional<std::string> projection_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;

  static constexpr std::string_view json_name = "TransactGet";
  static constexpr auto json_fields() {
    using R = TransactGet;
    using common::json::field;
    return common::json::fields(field("TableName", &R::table_name), field("Key", &R::key),
                           field("ProjectionExpression", &R::projection_expression).or_default(),
                           field("ExpressionAttributeNames", &R::expression_attribute_names).or_default());
  }
};

struct TransactGetItem {
  TransactGet get;

  static constexpr std::string_view json_name = "TransactGetItem";
  static constexpr auto json_fields() { return common::json::fields(common::json::field("Get", &TransactGetItem::get)); }
};

struct TransactGetItemsRequest {
  std::vector<TransactGetItem> transact_items;
  std::optional<std::string> return_consumed_capacity;

  static constexpr std::string_view json_name = "TransactGetItemsRequest";
  static constexpr auto json_fields() {
    using R = TransactGetItemsRequest;
    using common::json::field;
    return common::json::fields(field("TransactItems", &R::transact_items),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default());
  }
  // Reads a whole request body; the failure is the reader's text with its position.
  static common::Result<TransactGetItemsRequest, common::json::Error> deserialize(std::string_view body);
};

struct TransactGetResponse {
  std::optional<types::Item> item;

  static constexpr std::string_view json_name = "TransactGetResponse";
  static constexpr auto json_fields() { return common::json::fields(common::json::field("Item", &TransactGetResponse::item)); }
  // {"Item":{...}}, or {} without an item.
  static std::string serialize(const TransactGetResponse& response);
};

struct TransactGetItemsResponse {
  std::vector<TransactGetResponse> responses;
  std::optional<std::vector<types::ConsumedCapacity>> consumed_capacity;

  static constexpr std::string_view json_name = "TransactGetItemsResponse";
  static constexpr auto json_fields() {
    using R = TransactGetItemsResponse;
    using common::json::field;
    return common::json::fields(field("Responses", &R::responses), field("ConsumedCapacity", &R::consumed_capacity));
  }
  // Compact JSON: "Responses" always, "ConsumedCapacity" only when present.
  static std::string serialize(const TransactGetItemsResponse& response);
};

}  // namespace tessaloy::actions::transact_get_items

namespace tessaloy {
using actions::transact_get_items::TransactGetItemsRequest;
using actions::transact_get_items::TransactGetItemsResponse;
}  // namespace tessaloy
