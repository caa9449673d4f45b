// The BatchExecuteStatement request and response records, with the wire reader and writer.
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

namespace tessaloy::actions::batch_execute_statement {

struct BatchStatementRequest : StatementMembers {
  static constexpr std::string_view json_name = "BatchStatementRequest";
  static constexpr auto json_fields() { return statement_fields(); }
};

struct BatchExecuteStatementRequest {
  std::vector<BatchStatementRequest> statements;

  static constexpr std::string_view json_name = "BatchExecuteStatementRequest";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Statements", &BatchExecuteStatementRequest::statements));
  }
  // Reads a wire body; the failure is the JSON reader's text with its position.
  static common::Result<BatchExecuteStatementRequest, common::json::Error> deserialize(std::string_view body);
};

struct BatchStatementError {
  std::string code;
  std::string message;

  static constexpr std::string_view json_name = "BatchStatementError";
  static constexpr auto json_fields() {
    using R = BatchStatementError;
    using common::json::field;
    return common::json::fields(field("Code", &R::code), field("Message", &R::message));
  }
  bool operator==(const BatchStatementError&) const = default;
};

// A failed statement has an error and no item; a successful one the item it produced, if any.
struct BatchStatementResponse {
  std::optional<BatchStatementError> error;
  std::optional<types::Item> item;

  static constexpr std::string_view json_name = "BatchStatementResponse";
  static constexpr auto json_fields() {
    using R = BatchStatementResponse;
    using common::json::field;
    return common::json::fields(field("Error", &R::error), field("Item", &R::item));
  }
};

struct BatchExecuteStatementResponse {
  std::vector<BatchStatementResponse> responses;

  static constexpr std::string_view json_name = "BatchExecuteStatementResponse";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Responses", &BatchExecuteStatementResponse::responses));
  }
  // Compact JSON: `Responses` always; each entry `Error` then `Item`, absent ones left out.
  static std::string serialize(const BatchExecuteStatementResponse& response);
};

}  // namespace tessaloy::actions::batch_execute_statement
