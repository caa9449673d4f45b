#include "engine/actions/update_item/records.h"

#include "engine/actions/request_reader.h"

namespace tessaloy::actions::update_item {

namespace {
constexpr std::string_view kReturnValuesSet = "[ALL_NEW, UPDATED_OLD, ALL_OLD, NONE, UPDATED_NEW]";
constexpr std::string_view kReturnItemCollectionMetricsSet = "[SIZE, NONE]";
}  // namespace

common::Result<UpdateItemRequest, std::string> UpdateItemRequest::deserialize(std::string_view body) {
  auto raw = QV_TRY(request_reader::read_raw<UpdateItemRequestRaw>(body));
  request_reader::Constraints c;
  c.table_name(raw.table_name);
  c.not_null(raw.key.has_value(), "key");
  request_reader::return_consumed_capacity(c, raw.return_consumed_capacity);
  c.one_of(raw.return_values, "returnValues", {"NONE", "ALL_OLD", "UPDATED_OLD", "ALL_NEW", "UPDATED_NEW"},
           kReturnValuesSet);
  c.one_of(raw.return_item_collection_metrics, "returnItemCollectionMetrics", {"SIZE", "NONE"},
           kReturnItemCollectionMetricsSet);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  UpdateItemRequest out;
  out.table_name = std::move(*raw.table_name);
  out.key = std::move(*raw.key);
  out.update_expression = std::move(raw.update_expression);
  out.condition_expression = std::move(raw.condition_expression);
  out.expression_attribute_names = std::move(raw.expression_attribute_names);
  out.expression_attribute_values = std::move(raw.expression_attribute_values);
  out.return_values = std::move(raw.return_values);
  out.return_consumed_capacity = std::move(raw.return_consumed_capacity);
  out.return_values_on_condition_check_failure = std::move(raw.return_values_on_condition_check_failure);
  out.return_item_collection_metrics = std::move(raw.return_item_collection_metrics);
  out.attribute_updates = std::move(raw.attribute_updates);
  out.expected = std::move(raw.expected);
  out.conditional_operator = std::move(raw.conditional_operator);
  return out;
}

}  // namespace tessaloy::actions::update_item
