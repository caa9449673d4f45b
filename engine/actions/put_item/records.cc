/*
 * Hands a PutItem wire body to the shared single-item write reader, with `item` as payload.
 */
#include "engine/actions/put_item/records.h"

namespace tessaloy::actions::put_item {

common::Result<PutItemRequest, common::json::Error> PutItemRequest::deserialize(std::string_view body) {
  return item_op::read_write_request(body, &PutItemRequest::item, "item");
}

}  // namespace tessaloy::actions::put_item
