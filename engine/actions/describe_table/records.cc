#include "engine/actions/describe_table/records.h"

#include <utility>

#include "engine/actions/describe/table_name_rule.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::describe_table {

common::Result<DescribeTableRequest, common::json::Error> DescribeTableRequest::deserialize(std::string_view body) {
  auto raw = QV_TRY(request_reader::read_raw<DescribeTableRequestRaw>(body));
  auto name = check_named_table(std::move(raw.table_name));
  if (!name) return common::Err{common::json::Error::validation(std::move(name).error())};
  return DescribeTableRequest{std::move(name).value()};
}

}  // namespace tessaloy::actions::describe_table
