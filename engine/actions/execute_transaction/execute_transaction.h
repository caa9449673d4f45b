// ExecuteTransaction: runs 1 to 100 PartiQL statements as one all-or-nothing unit inside
// one write transaction. Every statement is parsed before anything runs; the first failing
// statement rolls back every change of the unit and cancels it with one reason per
// statement. Runs on the caller's thread under the database's lock.
#pragma once

#include <vector>

#include "engine/actions/execute_transaction/records.h"
#include "engine/errors/error.h"
#include "engine/actions/partiql_executor.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::execute_transaction {

errors::Result<ExecuteTransactionResponse> execute(storage::Storage& store, const ExecuteTransactionRequest& request);

// One parsed statement with its parameters.
struct PreparedStatement {
  partiql::parser::Statement statement;
  partiql_executor::Parameters parameters;
};

// The statement loop, run inside the caller's write transaction: the item responses, or
// the TransactionCanceled error whose reasons name the failing statement.
errors::Result<std::vector<ItemResponse>> execute_within_transaction(storage::Storage& store,
                                                                     const std::vector<PreparedStatement>& statements);

}  // namespace tessaloy::actions::execute_transaction
