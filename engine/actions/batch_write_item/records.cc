/*
 * Reads and writes the JSON through the field lists the records declare, so a wire member is added
 * there and not here.
 */
#include "engine/actions/batch_write_item/records.h"

namespace tessaloy::actions::batch_write_item {

common::Result<BatchWriteItemRequest, common::json::Error> BatchWriteItemRequest::deserialize(std::string_view body) {
  return common::json::from_str<BatchWriteItemRequest>(body);
}

std::string BatchWriteItemResponse::serialize(const BatchWriteItemResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::batch_write_item
