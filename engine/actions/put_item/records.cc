#include "engine/actions/put_item/records.h"

#include "engine/actions/item_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::put_item {

common::Result<PutItemRequest, common::json::Error> PutItemRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<PutItemRequest>(body));
  request_reader::Constraints c;
  item_op::check_write_members(c, request.table_name, request.item.given, "item", request.return_consumed_capacity,
                               request.return_values, request.return_item_collection_metrics);
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

std::string PutItemResponse::serialize(const PutItemResponse& response) { return common::json::to_string(response); }

}  // namespace tessaloy::actions::put_item
