// The ExecuteTransaction request and response records, with the wire reader and writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::execute_transaction {

struct ParameterizedStatement {
  std::string statement;
  std::optional<std::vector<types::AttributeValue>> parameters;

  static constexpr std::string_view json_name = "ParameterizedStatement";
  static constexpr auto json_fields() {
    using R = ParameterizedStatement;
    using common::json::field;
    return common::json::fields(field("Statement", &R::statement), field("Parameters", &R::parameters));
  }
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

struct ItemResponse {
  std::optional<types::Item> item;

  static constexpr std::string_view json_name = "ItemResponse";
  static constexpr auto json_fields() { return common::json::fields(common::json::field("Item", &ItemResponse::item)); }
};

struct ExecuteTransactionResponse {
  std::optional<std::vector<ItemResponse>> responses;
  std::optional<std::vector<types::ConsumedCapacity>> consumed_capacity;

  static constexpr std::string_view json_name = "ExecuteTransactionResponse";
  static constexpr auto json_fields() {
    using R = ExecuteTransactionResponse;
    using common::json::field;
    return common::json::fields(field("Responses", &R::responses), field("ConsumedCapacity", &R::consumed_capacity));
  }
  // Compact JSON, `Responses` then `ConsumedCapacity`, absent ones left out.
  static std::string serialize(const ExecuteTransactionResponse& response);
};

}  // namespace tessaloy::actions::execute_transaction

namespace tessaloy {
using actions::execute_transaction::ExecuteTransactionRequest;
using actions::execute_transaction::ExecuteTransactionResponse;
}  // namespace tessaloy
