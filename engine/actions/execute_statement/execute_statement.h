// ExecuteStatement: runs one PartiQL statement and answers with the items a SELECT read
// and, on request, the capacity consumed. Runs on the caller's thread under the database's
// lock.
#pragma once

#include "engine/actions/execute_statement/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::execute_statement {

errors::Result<ExecuteStatementResponse> execute(storage::Storage& store, const ExecuteStatementRequest& request);

}  // namespace tessaloy::actions::execute_statement
