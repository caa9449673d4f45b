// The UpdateItem request records, with the wire reader, and the legacy attribute update
// record. The response is the one every single-item write answers with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/item_op_records.h"
#include "engine/database_records_fwd.h"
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

// Read from a wire body as the members below, in this order, with the members every
// single-item write shares (see item_op_records.h).
struct UpdateItemRequest : item_op::WriteMembers<types::Item> {
  common::json::Required<types::Item> key;
  std::optional<std::string> update_expression;
  std::optional<AttributeUpdates> attribute_updates;

  static constexpr std::string_view json_name = "UpdateItemRequestRaw";
  static constexpr auto json_fields() {
    using R = UpdateItemRequest;
    using common::json::field;
    return common::json::join_fields(table_field(), field("Key", &R::key).or_default(),
                                     field("UpdateExpression", &R::update_expression).or_default(),
                                     condition_fields(), return_values_field(), return_fields(),
                                     field("AttributeUpdates", &R::attribute_updates).or_default(), legacy_fields());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages).
  static common::Result<UpdateItemRequest, common::json::Error> deserialize(std::string_view body);
};

using UpdateItemResponse = item_op::WriteItemResponse;

}  // namespace tessaloy::actions::update_item
