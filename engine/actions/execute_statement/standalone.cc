/*
 * Gives the PartiQL operations one way to parse a statement and one way to run it alone. A parser
 * failure becomes a validation error here, and the kind of statement decides whether a transaction
 * is opened around the run.
 */
#include "engine/actions/execute_statement/standalone.h"

#include <string>
#include <utility>

#include "engine/actions/helpers.h"

namespace tessaloy::actions::execute_statement {

namespace {
constexpr std::string_view kMalformedPrefix = "Statement wasn't well formed, got error: ";
}  // namespace

errors::TessaloyError malformed_statement(std::string_view parser_message) {
  return TessaloyError::validation(std::string(kMalformedPrefix) + std::string(parser_message));
}

errors::Result<partiql::parser::Statement> parse_statement(std::string_view text) {
  auto statement = partiql::parser::parse(text);
  if (!statement) return common::Err{malformed_statement(statement.error())};
  return std::move(statement).value();
}

const partiql_executor::Parameters& parameters_or_none(const std::optional<partiql_executor::Parameters>& given) {
  // Static because a reference is returned: the empty list must outlive the call. When parameters
  // are given, the reference points into the caller's optional, which has to stay alive as long as
  // the result is used.
  static const partiql_executor::Parameters kNoParameters;
  return given ? *given : kNoParameters;
}

errors::Result<partiql_executor::Measured> run_standalone(storage::Storage& store,
                                                           const partiql::parser::Statement& statement,
                                                           const partiql_executor::Parameters& params,
                                                           std::optional<std::uint64_t> limit) {
  using partiql_executor::Measured;
  // A SELECT has no row changes to keep together, so it runs without a write transaction.
  if (!partiql_executor::is_write(statement))
    return partiql_executor::execute_measured(store, statement, params, limit);
  return helpers::with_write_transaction<Measured>(store, [&]() -> errors::Result<Measured> {
    return partiql_executor::execute_measured(store, statement, params, limit);
  });
}

}  // namespace tessaloy::actions::execute_statement
