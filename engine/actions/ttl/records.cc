#include "engine/actions/ttl/records.h"

namespace tessaloy::actions::describe_time_to_live {

namespace {
constexpr const char* kTableNameRequired =
    "VALIDATION:The parameter 'TableName' is required but was not present in the request";
constexpr const char* kTableNameLength =
    "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long";
constexpr std::size_t kMinTableName = 3;
constexpr std::size_t kMaxTableName = 255;
}  // namespace

common::Result<DescribeTimeToLiveRequest, std::string> DescribeTimeToLiveRequest::from_raw(
    DescribeTimeToLiveRequestRaw raw) {
  if (!raw.table_name) return common::Err{std::string(kTableNameRequired)};
  const std::size_t n = raw.table_name->size();
  if (n < kMinTableName || n > kMaxTableName) return common::Err{std::string(kTableNameLength)};
  return DescribeTimeToLiveRequest{std::move(*raw.table_name)};
}

}  // namespace tessaloy::actions::describe_time_to_live
