#include "engine/actions/execute_statement/records.h"

namespace tessaloy::actions::execute_statement {

common::Result<ExecuteStatementRequest, std::string> ExecuteStatementRequest::deserialize(std::string_view body) {
  auto request = common::json::from_str<ExecuteStatementRequest>(body);
  if (!request) return common::Err{request.error().to_string()};
  return std::move(request).value();
}

std::string ExecuteStatementResponse::serialize(const ExecuteStatementResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::execute_statement
