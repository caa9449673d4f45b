/*
 * Turns the shared write answer into text through its declared member list.
 */
#include "engine/actions/item_op_records.h"


namespace tessaloy::actions::item_op {

std::string WriteItemResponse::serialize(const WriteItemResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::item_op
