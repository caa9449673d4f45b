#include "engine/actions/update_item/records.h"

#include "engine/actions/item_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::update_item {

common::Result<UpdateItemRequest, common::json::Error> UpdateItemRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<UpdateItemRequest>(body));
  request_reader::Constraints c;
  item_op::check_write_members(c, request.table_name, request.key.given, "key", request.return_consumed_capacity,
                               request.return_values, request.return_item_collection_metrics);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

}  // namespace tessaloy::actions::update_item
