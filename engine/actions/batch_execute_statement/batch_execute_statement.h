// BatchExecuteStatement: runs 1 to 25 PartiQL statements one after another, each on its
// own (a failing statement never stops the batch, and earlier writes stay), and answers
// with one result per statement. Each write statement runs inside its own write
// transaction. Runs on the caller's thread under the database's lock.
#pragma once

#include <string_view>

#include "engine/actions/batch_execute_statement/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::batch_execute_statement {

// Fails only when the batch is empty or holds more than 25 statements.
errors::Result<BatchExecuteStatementResponse> execute(storage::Storage& store,
                                                      const BatchExecuteStatementRequest& request);

// The `Code` a failed statement of a batch answers for an engine error of this kind.
std::string_view batch_error_code(errors::ErrorKind kind);

}  // namespace tessaloy::actions::batch_execute_statement
