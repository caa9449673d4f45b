/*
 * Runs a list of statements in one write transaction and answers one response for each, in request
 * order. The count check, the parsing and the refusal of RETURNING come first, outside the
 * transaction, and fail as plain validation errors. Once the statements run, a failure becomes a
 * cancellation whose reasons line up by index with the statements. Capacity is counted from the
 * parsed statements after the transaction has succeeded.
 */
#include "engine/actions/execute_transaction/execute_transaction.h"

#include <string>

#include "engine/actions/execute_statement/standalone.h"
#include "engine/actions/helpers.h"
#include "engine/actions/multi_op_common.h"
#include "engine/actions/transact_write_items/answers.h"

namespace tessaloy::actions::execute_transaction {

namespace {

constexpr std::size_t kMaxStatements = 100;
constexpr std::string_view kNoStatements =
    "1 validation error detected: Value at 'transactStatements' failed to satisfy constraint: Member must have "
    "length greater than or equal to 1";
constexpr std::string_view kTooManyStatements = "Member must have length less than or equal to 100";
constexpr std::string_view kReasonDuplicateItem = "DuplicateItem";

// As for TransactWriteItems, but a duplicate item keeps its own code.
errors::CancellationReason reason_for(const errors::TessaloyError& e) {
  // The shared mapping fills in the whole reason first; only its code is then replaced, so the
  // message stays as mapped.
  errors::CancellationReason reason = transact_write_items::reason_for(e);
  if (e.kind() == errors::ErrorKind::DuplicateItem) reason.code = kReasonDuplicateItem;
  return reason;
}

}  // namespace

// Opens no transaction itself: undoing the writes of earlier statements depends on the caller's
// transaction being dropped when this returns an error.
errors::Result<std::vector<ItemResponse>> execute_within_transaction(storage::Storage& store,
                                                                     const std::vector<PreparedStatement>& statements) {
  std::vector<ItemResponse> responses;
  responses.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto ran = partiql_executor::execute(store, statements[i].statement, statements[i].parameters,
                                          multi_op::kFirstItemOnly);
    if (!ran) {
      // Every statement starts as "None" and only position i is overwritten. With three statements
      // and a failure at i = 1 the codes read None, the failure's code, None; the third never ran
      // but still has its entry.
      std::vector<errors::CancellationReason> reasons(
          statements.size(), errors::CancellationReason{std::string(transact_write_items::kReasonNone), {}, {}});
      reasons[i] = reason_for(ran.error());
      return common::Err{transact_write_items::transaction_cancelled(std::move(reasons))};
    }
    // Adds an entry even when the statement gave no item, which keeps responses[i] the answer to
    // statements[i].
    responses.emplace_back().item = multi_op::first_item(*ran);
  }
  return responses;
}

errors::Result<ExecuteTransactionResponse> execute(storage::Storage& store, const ExecuteTransactionRequest& request) {
  const auto& entries = request.transact_statements;
  QV_TRY(multi_op::check_statement_count(entries.size(), kMaxStatements, kNoStatements, kTooManyStatements));

  std::vector<PreparedStatement> prepared;
  prepared.reserve(entries.size());
  for (const auto& entry : entries) {
    prepared.push_back(PreparedStatement{QV_TRY(execute_statement::parse_statement(entry.statement)),
                                         execute_statement::parameters_or_none(entry.parameters)});
  }
  // A separate pass after the parsing, so a malformed statement is reported ahead of a RETURNING
  // clause in an earlier one.
  for (const auto& p : prepared) {
    if (partiql_executor::has_returning(p.statement))
      return common::Err{errors::TessaloyError::validation(std::string(partiql_executor::kReturningOnlyAlone))};
  }
  using Responses = std::vector<ItemResponse>;
  Responses responses = QV_TRY(helpers::with_write_transaction<Responses>(
      store, [&]() -> errors::Result<Responses> { return execute_within_transaction(store, prepared); }));

  ExecuteTransactionResponse out;
  out.responses = std::move(responses);
  // Capacity only for "INDEXES" and "TOTAL": one unit per statement, counted per table.
  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  multi_op::TableUnits per_table;
  // Two statements on A and one on B give 2 units and 1 unit, whatever they read or wrote.
  for (const auto& p : prepared) per_table[std::string(partiql_executor::statement_table_name(p.statement))] += 1;
  std::vector<types::ConsumedCapacity> capacity =
      multi_op::capacity_per_table(per_table, types::consumed_capacity, choice);
  // An empty list leaves the member unset, so the answer carries no empty array.
  if (!capacity.empty()) out.consumed_capacity = std::move(capacity);
  return out;
}

}  // namespace tessaloy::actions::execute_transaction
