// The PutItem request and response records, with the wire reader.
#pragma once

#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/item_op_records.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::put_item {

// Read from a wire body as the members below, in this order, with the members every
// single-item write shares (see item_op_records.h).
struct PutItemRequest : item_op::WriteMembers<types::Item> {
  common::json::Required<types::Item> item;

  static constexpr std::string_view json_name = "PutItemRequestRaw";
  static constexpr auto json_fields() {
    using R = PutItemRequest;
    return common::json::join_fields(table_field(), common::json::field("Item", &R::item).or_default(),
                                     after_target_fields());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages).
  static common::Result<PutItemRequest, common::json::Error> deserialize(std::string_view body);
};

using PutItemResponse = item_op::WriteItemResponse;

}  // namespace tessaloy::actions::put_item
