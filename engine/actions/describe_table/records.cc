/*
 * Turns a DescribeTable wire body into a request in two steps, the JSON first and the table-name
 * rule second, so a body that does not parse never reaches the rule.
 */
#include "engine/actions/describe_table/records.h"

#include <utility>

#include "engine/actions/describe/table_name_rule.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::describe_table {

common::Result<DescribeTableRequest, common::json::Error> DescribeTableRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<DescribeTableRequest>(body));
  if (auto failure = check_named_table(request.table_name.view())) return common::Err{std::move(*failure)};
  return request;
}

}  // namespace tessaloy::actions::describe_table
