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
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"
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

struct TransactGetItemsRequest : ReturnCapacityMember {
  std::vector<TransactGetItem> transact_items;

  static constexpr std::string_view json_name = "TransactGetItemsRequest";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TransactItems", &TransactGetItemsRequest::transact_items),
                                return_capacity_field());
  }
  // Reads a whole request body; the failure is the reader's text with its position.
  static common::Result<TransactGetItemsRequest, common::json::Error> deserialize(std::string_view body);
};

using TransactGetResponse = ItemResponse;

struct TransactGetItemsResponse : ItemResponses<std::vector<TransactGetResponse>> {
  static constexpr std::string_view json_name = "TransactGetItemsResponse";
  static constexpr auto json_fields() { return responses_fields(); }
  // Compact JSON: "Responses" always, "ConsumedCapacity" only when present.
  static std::string serialize(const TransactGetItemsResponse& response);
};

}  // namespace tessaloy::actions::transact_get_items
