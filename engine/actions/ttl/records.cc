#include "engine/actions/ttl/records.h"

namespace tessaloy::actions::describe_time_to_live {

namespace {
constexpr const char* kTableNameRequired =
    "The parameter 'TableName' is required but was not present in the request";
constexpr const char* kTableNameLength = "TableName must be at least 3 characters long and at most 255 characters long";
constexpr std::size_t kMinTableName = 3;
constexpr std::size_t kMaxTableName = 255;
}  // namespace

common::Result<DescribeTimeToLiveRequest, common::json::Error> DescribeTimeToLiveRequest::from_raw(
    DescribeTimeToLiveRequestRaw raw) {
  using common::json::Error;
  if (!raw.table_name) return common::Err{Error::validation(kTableNameRequired)};
  const std::size_t n = raw.table_name->size();
  if (n < kMinTableName || n > kMaxTableName) return common::Err{Error::validation(kTableNameLength)};
  return DescribeTimeToLiveRequest{std::move(*raw.table_name)};
}

}  // namespace tessaloy::actions::describe_time_to_live
