/*
 * Refuses a DescribeTimeToLive request whose table name is absent or of the wrong length, giving a
 * validation message and no position.
 */
#include "engine/actions/ttl/records.h"

namespace tessaloy::actions::describe_time_to_live {

namespace {
constexpr const char* kTableNameRequired =
    "The parameter 'TableName' is required but was not present in the request";
constexpr const char* kTableNameLength = "TableName must be at least 3 characters long and at most 255 characters long";
constexpr std::size_t kMinTableName = 3;
constexpr std::size_t kMaxTableName = 255;
}  // namespace

common::json::JStatus DescribeTimeToLiveRequest::json_check(const DescribeTimeToLiveRequest& request) {
  using common::json::Error;
  // An empty name is given but has size 0, so it passes this line and gets the length message
  // instead.
  if (!request.table_name.given) return common::Err{Error::validation(kTableNameRequired)};
  const std::size_t n = request.table_name.size();
  // Both bounds are inclusive: 3 and 255 pass, 2 and 256 are refused.
  if (n < kMinTableName || n > kMaxTableName) return common::Err{Error::validation(kTableNameLength)};
  return {};
}

}  // namespace tessaloy::actions::describe_time_to_live
