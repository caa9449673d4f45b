/*
 * Reads a DeleteTable body in two steps: the JSON reader fills the record, then the table-name
 * rule checks the name, and its failure becomes the error.
 */
#include "engine/actions/delete_table/records.h"

#include <utility>

#include "engine/actions/describe/table_name_rule.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::delete_table {

common::Result<DeleteTableRequest, common::json::Error> DeleteTableRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<DeleteTableRequest>(body));
  if (auto failure = check_named_table(request.table_name.view())) return common::Err{std::move(*failure)};
  return request;
}

}  // namespace tessaloy::actions::delete_table
