// What ExecuteStatement and BatchExecuteStatement share: the failure of a statement text
// that does not parse, and the run of one statement on its own, where a write runs inside
// its own write transaction so that its row, index rows and change record are stored
// together or not at all. Under the caller's hold of the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/errors/error.h"
#include "engine/partiql/executor.h"
#include "engine/storage_backend/storage_backend.h"

namespace tessaloy::actions::execute_statement {

// "Statement wasn't well formed, got error: " and the parser's message.
errors::TessaloyError malformed_statement(std::string_view parser_message);

errors::Result<partiql::executor::Measured> run_standalone(storage_backend::StorageBackend& store,
                                                           const partiql::parser::Statement& statement,
                                                           const partiql::executor::Parameters& params,
                                                           std::optional<std::uint64_t> limit);

}  // namespace tessaloy::actions::execute_statement
