#include "engine/actions/delete_item/records.h"

#include "engine/actions/item_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::delete_item {

common::Result<DeleteItemRequest, common::json::Error> DeleteItemRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<DeleteItemRequest>(body));
  request_reader::Constraints c;
  item_op::check_write_members(c, request.table_name, request.key.given, "key", request.return_consumed_capacity,
                               request.return_values, request.return_item_collection_metrics);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

std::string DeleteItemResponse::serialize(const DeleteItemResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::delete_item
