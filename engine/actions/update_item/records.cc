/*
 * Reads an UpdateItem body through the shared write-request reader, passing it the member that
 * receives the key.
 */
#include "engine/actions/update_item/records.h"

namespace tessaloy::actions::update_item {

common::Result<UpdateItemRequest, common::json::Error> UpdateItemRequest::deserialize(std::string_view body) {
  return item_op::read_write_request(body, &UpdateItemRequest::key, "key");
}

}  // namespace tessaloy::actions::update_item
