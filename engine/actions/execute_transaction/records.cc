/*
 * Binds the ExecuteTransaction records to the JSON library: both directions follow the field
 * tables the records declare, and a reader's failure is handed back unchanged.
 */
#include "engine/actions/execute_transaction/records.h"

namespace tessaloy::actions::execute_transaction {

common::Result<ExecuteTransactionRequest, common::json::Error> ExecuteTransactionRequest::deserialize(
    std::string_view body) {
  return common::json::from_str<ExecuteTransactionRequest>(body);
}

std::string ExecuteTransactionResponse::serialize(const ExecuteTransactionResponse& response) {
  return common::json::to_string(response);
}

}  // namespace tessaloy::actions::execute_transaction
