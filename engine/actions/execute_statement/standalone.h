// What the PartiQL operations share: the reading of a statement text, whose failure to
// parse is reported the same way by each, the parameters of a statement, and the run of one statement on its own, where a write runs inside
// its own write transaction so that its row, index rows and change record are stored
// together or not at all. Under the caller's hold of the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/errors/error.h"
#include "engine/actions/partiql_executor.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::execute_statement {

// "Statement wasn't well formed, got error: " and the parser's message.
errors::TessaloyError malformed_statement(std::string_view parser_message);

// The statement the text holds; a text that does not parse fails as malformed_statement.
errors::Result<partiql::parser::Statement> parse_statement(std::string_view text);

// The parameters a request gave a statement, the empty list when it gave none.
const partiql_executor::Parameters& parameters_or_none(const std::optional<partiql_executor::Parameters>& given);

errors::Result<partiql_executor::Measured> run_standalone(storage::Storage& store,
                                                           const partiql::parser::Statement& statement,
                                                           const partiql_executor::Parameters& params,
                                                           std::optional<std::uint64_t> limit);

}  // namespace tessaloy::actions::execute_statement
