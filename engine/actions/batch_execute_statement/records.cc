/*
 * Both functions hand over to the shared JSON templates, which work from each record's
 * `json_fields`, so member names and their order are changed there.
 */
#include "engine/actions/batch_execute_statement/records.h"

namespace tessaloy::actions::batch_execute_statement {

common::Result<BatchExecuteStatementRequest, common::json::Error> BatchExecuteStatementRequest::deserialize(
    std::string_view body) {
  return common::json::from_str<BatchExecuteStatementRequest>(body);
}

std::string BatchExecuteStatementResponse::serialize(const BatchExecuteStatementResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::batch_execute_statement
