// The GetItem request and response records, with the wire reader and writer.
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

namespace tessaloy::actions::get_item {

// Read from a wire body as the members below (exact names, others skipped, null as absent,
// duplicates refused, the array form in this order, only white space after the value); then
// the constraints are judged, every failure reported at once as one validation failure.
struct GetItemRequest {
  common::json::Required<std::string> table_name;
  common::json::Required<types::Item> key;
  std::optional<bool> consistent_read;
  std::optional<std::string> projection_expression;
  std::optional<std::map<std::string, std::string>> expression_attribute_names;
  std::optional<std::string> return_consumed_capacity;
  std::optional<std::vector<std::string>> attributes_to_get;

  static constexpr std::string_view json_name = "GetItemRequestRaw";
  static constexpr auto json_fields() {
    using R = GetItemRequest;
    using common::json::field;
    return common::json::fields(field("TableName", &R::table_name).or_default(), field("Key", &R::key).or_default(),
                           field("ConsistentRead", &R::consistent_read).or_default(),
                           field("ProjectionExpression", &R::projection_expression).or_default(),
                           field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default().one_of(kReturnConsumedCapacityTexts),
                           field("AttributesToGet", &R::attributes_to_get).or_default());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages).
  static common::Result<GetItemRequest, common::json::Error> deserialize(std::string_view body);
};

struct GetItemResponse : TableCapacity {
  std::optional<types::Item> item;

  static constexpr std::string_view json_name = "GetItemResponse";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Item", &GetItemResponse::item), capacity_field());
  }
  // Compact JSON, `Item` then `ConsumedCapacity`, absent ones left out.
  static std::string serialize(const GetItemResponse& response);
};

}  // namespace tessaloy::actions::get_item
