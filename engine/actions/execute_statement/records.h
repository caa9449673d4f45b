// The ExecuteStatement request and response records, with the wire reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::execute_statement {

struct ExecuteStatementRequest : StatementMembers {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> next_token;  // accepted and ignored: results are not paged
  std::optional<bool> consistent_read;
  std::optional<std::string> return_consumed_capacity;

  static constexpr std::string_view json_name = "ExecuteStatementRequest";
  static constexpr auto json_fields() {
    using R = ExecuteStatementRequest;
    using common::json::field;
    return common::json::join_fields(R::statement_fields(), field("Limit", &R::limit),
                                     field("NextToken", &R::next_token), field("ConsistentRead", &R::consistent_read),
                                     field("ReturnConsumedCapacity", &R::return_consumed_capacity));
  }
  // Reads a wire body; the failure is the JSON reader's text with its position.
  static common::Result<ExecuteStatementRequest, common::json::Error> deserialize(std::string_view body);
};

struct ExecuteStatementResponse : TableCapacity {
  std::optional<std::vector<types::Item>> items;
  std::optional<std::string> next_token;  // never set

  static constexpr std::string_view json_name = "ExecuteStatementResponse";
  static constexpr auto json_fields() {
    using R = ExecuteStatementResponse;
    using common::json::field;
    return common::json::fields(field("Items", &R::items), field("NextToken", &R::next_token), capacity_field());
  }
  // Compact JSON, members in the order above, absent ones left out.
  static std::string serialize(const ExecuteStatementResponse& response);
};

}  // namespace tessaloy::actions::execute_statement
