/*
 * Ties the two records to the shared JSON reader and writer; no rule on the values, such as a
 * range for the limit, is applied here.
 */
#include "engine/actions/execute_statement/records.h"

namespace tessaloy::actions::execute_statement {

common::Result<ExecuteStatementRequest, common::json::Error> ExecuteStatementRequest::deserialize(
    std::string_view body) {
  return common::json::from_str<ExecuteStatementRequest>(body);
}

std::string ExecuteStatementResponse::serialize(const ExecuteStatementResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::execute_statement
