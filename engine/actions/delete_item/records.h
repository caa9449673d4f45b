// The DeleteItem request and response records, with the wire reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/item_op_records.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::delete_item {

// Read from a wire body as the members below, in this order, with the members every
// single-item write shares (see item_op_records.h); ExpressionAttributeValues is held as
// read, turned into `resolved_values` by the parameter checks.
struct DeleteItemRequest : item_op::WriteMembers<common::json::Value> {
  common::json::Required<types::Item> key;
  // The value placeholders as typed values. Never read from JSON: the execution fills it
  // from `expression_attribute_values`; a caller in code may set it directly instead.
  std::optional<types::Item> resolved_values;

  static constexpr std::string_view json_name = "DeleteItemRequestRaw";
  static constexpr auto json_fields() {
    using R = DeleteItemRequest;
    return common::json::join_fields(table_field(), common::json::field("Key", &R::key).or_default(),
                                     after_target_fields());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages).
  static common::Result<DeleteItemRequest, common::json::Error> deserialize(std::string_view body);
};

using DeleteItemResponse = item_op::WriteItemResponse;

}  // namespace tessaloy::actions::delete_item
