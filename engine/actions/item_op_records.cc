#include "engine/actions/item_op_records.h"

#include "engine/actions/item_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::item_op {

std::optional<common::json::Error> WriteOptions::failure(bool target_present, std::string_view target_member) const {
  request_reader::Constraints c;
  check_write_members(c, table_name, target_present, target_member, return_consumed_capacity, return_values,
                      return_item_collection_metrics);
  return c.failure();
}

std::string WriteItemResponse::serialize(const WriteItemResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::item_op
