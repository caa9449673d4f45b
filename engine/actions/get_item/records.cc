#include "engine/actions/get_item/records.h"

#include "engine/actions/request_reader.h"

namespace tessaloy::actions::get_item {

namespace {
constexpr std::string_view kAttributesToGetEmpty =
    "Value '[]' at 'attributesToGet' failed to satisfy constraint: Member must have length greater than or equal to 1";
}  // namespace

common::Result<GetItemRequest, common::json::Error> GetItemRequest::deserialize(std::string_view body) {
  auto raw = QV_TRY(request_reader::read_raw<GetItemRequestRaw>(body));
  request_reader::Constraints c;
  c.not_null(raw.key.has_value(), "key");
  c.table_name(raw.table_name);
  request_reader::return_consumed_capacity(c, raw.return_consumed_capacity);
  if (raw.attributes_to_get && raw.attributes_to_get->empty()) c.add(std::string(kAttributesToGetEmpty));
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  GetItemRequest out;
  out.table_name = std::move(*raw.table_name);
  out.key = std::move(*raw.key);
  out.consistent_read = raw.consistent_read;
  out.projection_expression = std::move(raw.projection_expression);
  out.expression_attribute_names = std::move(raw.expression_attribute_names);
  out.return_consumed_capacity = std::move(raw.return_consumed_capacity);
  out.attributes_to_get = std::move(raw.attributes_to_get);
  return out;
}

std::string GetItemResponse::serialize(const GetItemResponse& response) { return common::json::to_string(response); }

}  // namespace tessaloy::actions::get_item
