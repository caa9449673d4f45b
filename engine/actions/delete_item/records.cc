/*
 * Reads a DeleteItem body through the shared single-item write reader, passing which member holds
 * the key.
 */
#include "engine/actions/delete_item/records.h"

namespace tessaloy::actions::delete_item {

common::Result<DeleteItemRequest, common::json::Error> DeleteItemRequest::deserialize(std::string_view body) {
  return item_op::read_write_request(body, &DeleteItemRequest::key, "key");
}

}  // namespace tessaloy::actions::delete_item
