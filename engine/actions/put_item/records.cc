#include "engine/actions/put_item/records.h"

#include "engine/actions/item_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::put_item {

common::Result<PutItemRequest, common::json::Error> PutItemRequest::deserialize(std::string_view body) {
  auto raw = QV_TRY(request_reader::read_raw<PutItemRequestRaw>(body));
  request_reader::Constraints c;
  item_op::check_write_members(c, raw.table_name, raw.item.has_value(), "item", raw.return_consumed_capacity,
                               raw.return_values, raw.return_item_collection_metrics);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  PutItemRequest out;
  out.table_name = std::move(*raw.table_name);
  out.item = std::move(*raw.item);
  out.return_values = std::move(raw.return_values);
  out.condition_expression = std::move(raw.condition_expression);
  out.expression_attribute_names = std::move(raw.expression_attribute_names);
  out.expression_attribute_values = std::move(raw.expression_attribute_values);
  out.return_consumed_capacity = std::move(raw.return_consumed_capacity);
  out.return_values_on_condition_check_failure = std::move(raw.return_values_on_condition_check_failure);
  out.return_item_collection_metrics = std::move(raw.return_item_collection_metrics);
  out.expected = std::move(raw.expected);
  out.conditional_operator = std::move(raw.conditional_operator);
  return out;
}

std::string PutItemResponse::serialize(const PutItemResponse& response) { return common::json::to_string(response); }

}  // namespace tessaloy::actions::put_item
