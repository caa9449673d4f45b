// The ExecuteTransaction request and response records, with the wire reader and writer.
#pragma once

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

namespace tessaloy::actions::execute_transaction {

struct ParameterizedStatement : StatementMembers {
  static constexpr std::string_view json_name = "ParameterizedStatement";
  static constexpr auto json_fields() { return statement_fields(); }
};

struct ExecuteTransactionRequest {
  std::vector<ParameterizedStatement> transact_statements;
  std::optional<std::string> client_request_token;  // accepted and ignored
  std::optional<std::string> return_consumed_capacity;

  static constexpr std::string_view json_name = "ExecuteTransactionRequest";
  static constexpr auto json_fields() {
    using R = ExecuteTransactionRequest;
    using common::json::field;
    return common::json::fields(field("TransactStatements", &R::transact_statements),
                           field("ClientRequestToken", &R::client_request_token),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity));
  }
  // Reads a wire body; the failure is the JSON reader's text with its position.
  static common::Result<ExecuteTransactionRequest, common::json::Error> deserialize(std::string_view body);
};

struct ExecuteTransactionResponse : ItemResponses<std::optional<std::vector<ItemResponse>>> {
  static constexpr std::string_view json_name = "ExecuteTransactionResponse";
  static constexpr auto json_fields() { return responses_fields(); }
  // Compact JSON, `Responses` then `ConsumedCapacity`, absent ones left out.
  static std::string serialize(const ExecuteTransactionResponse& response);
};

}  // namespace tessaloy::actions::execute_transaction
