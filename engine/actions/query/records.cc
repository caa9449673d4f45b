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
  auto read = common::json::Deserialize<QueryRequest>::read(reader);
  if (!read) return common::Err{std::move(read).error()};
  QueryRequest request = std::move(read).value();

  request_reader::Constraints c;
  read_op::check_shared_members(c, request.table_name.view(), request.return_consumed_capacity, request.select);
  if (request.limit && request.limit->v == 0) c.add(std::string(kLimitTooSmall));
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};

  // Only a body that passed its checks is looked at past its value.
  if (auto end = reader.end(); !end) return common::Err{std::move(end).error()};

  return request;
}

}  // namespace tessaloy::actions::query
