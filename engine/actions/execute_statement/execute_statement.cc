/*
 * Takes one statement from text to answer: parse it, run it, then price the bytes the run
 * measured. The first failing step returns its error at once, so capacity is worked out only for a
 * statement that succeeded.
 */
#include "engine/actions/execute_statement/execute_statement.h"

#include <algorithm>
#include <cmath>

#include "engine/actions/execute_statement/standalone.h"

namespace tessaloy::actions::execute_statement {

namespace {

constexpr double kReadUnitBytes = 4096.0;
constexpr double kWriteUnitBytes = 1024.0;

// Rounds up to whole units with a floor of one and halves a read that is not consistent: 5000
// bytes read give 2, so 1.0 unit, or 2.0 when consistent. 1500 bytes written give 2, as
// consistency plays no part in writes.
double capacity_units(bool is_write, std::uint64_t bytes, bool consistent_read) {
  const double size = static_cast<double>(bytes);
  if (is_write) return std::max(1.0, std::ceil(size / kWriteUnitBytes));
  const double units = std::max(1.0, std::ceil(size / kReadUnitBytes));
  return consistent_read ? units : units * 0.5;
}

}  // namespace

errors::Result<ExecuteStatementResponse> execute(storage::Storage& store, const ExecuteStatementRequest& request) {
  const partiql::parser::Statement statement = QV_TRY(parse_statement(request.statement));
  const auto& params = parameters_or_none(request.parameters);
  partiql_executor::Measured measured = QV_TRY(run_standalone(store, statement, params, request.limit));

  ExecuteStatementResponse response;
  response.items = std::move(measured.items);
  const bool write = partiql_executor::is_write(statement);
  const double units = capacity_units(write, measured.bytes, request.consistent_read.value_or(false));
  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  response.consumed_capacity =
      types::consumed_capacity(partiql_executor::statement_table_name(statement), units, choice);
  return response;
}

}  // namespace tessaloy::actions::execute_statement
