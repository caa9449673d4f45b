#include "engine/actions/query/records.h"

#include "common/json/text_reader.h"
#include "engine/actions/read_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::query {

namespace {
constexpr std::string_view kLimitTooSmall =
    "Value at 'Limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
}  // namespace

common::Result<QueryRequest, common::json::Error> QueryRequest::deserialize(std::string_view body) {
  common::json::TextReader reader(body);
  auto read = common::json::Deserialize<QueryRequestRaw>::read(reader);
  if (!read) return common::Err{std::move(read).error()};
  QueryRequestRaw raw = std::move(read).value();

  request_reader::Constraints c;
  read_op::check_shared_members(c, raw.table_name, raw.return_consumed_capacity, raw.select);
  if (raw.limit && raw.limit->v == 0) c.add(std::string(kLimitTooSmall));
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};

  // Only a body that passed its checks is looked at past its value.
  if (auto end = reader.end(); !end) return common::Err{std::move(end).error()};

  QueryRequest out;
  out.table_name = std::move(*raw.table_name);
  out.key_condition_expression = std::move(raw.key_condition_expression);
  out.filter_expression = std::move(raw.filter_expression);
  out.projection_expression = std::move(raw.projection_expression);
  out.expression_attribute_names = std::move(raw.expression_attribute_names);
  out.expression_attribute_values = std::move(raw.expression_attribute_values);
  out.scan_index_forward = raw.scan_index_forward;
  if (raw.limit) out.limit = raw.limit->v;
  out.exclusive_start_key = std::move(raw.exclusive_start_key);
  out.select = std::move(raw.select);
  out.consistent_read = raw.consistent_read;
  out.index_name = std::move(raw.index_name);
  out.return_consumed_capacity = std::move(raw.return_consumed_capacity);
  out.key_conditions = std::move(raw.key_conditions);
  out.attributes_to_get = std::move(raw.attributes_to_get);
  out.query_filter = std::move(raw.query_filter);
  out.conditional_operator = std::move(raw.conditional_operator);
  return out;
}

}  // namespace tessaloy::actions::query
