#include "engine/actions/execute_transaction/execute_transaction.h"

#include <map>
#include <string>

#include "engine/actions/execute_statement/standalone.h"
#include "engine/actions/helpers.h"
#include "engine/partiql/parser.h"

namespace tessaloy::actions::execute_transaction {

namespace {

constexpr std::size_t kMaxStatements = 100;
constexpr std::string_view kNoStatements =
    "1 validation error detected: Value at 'transactStatements' failed to satisfy constraint: Member must have "
    "length greater than or equal to 1";
constexpr std::string_view kTooManyStatements = "Member must have length less than or equal to 100";
constexpr std::string_view kCancelledPrefix =
    "Transaction cancelled, please refer cancellation reasons for specific reasons [";
constexpr std::string_view kReasonNone = "None";
constexpr std::optional<std::uint64_t> kFirstItemOnly = 1;

errors::CancellationReason reason_for(const errors::TessaloyError& e) {
  errors::CancellationReason reason;
  reason.message = e.fmt();
  switch (e.kind()) {
    case errors::ErrorKind::Validation: reason.code = "ValidationError"; break;
    case errors::ErrorKind::ConditionalCheckFailed:
      reason.code = "ConditionalCheckFailed";
      reason.item = e.item();
      break;
    case errors::ErrorKind::DuplicateItem: reason.code = "DuplicateItem"; break;
    default: reason.code = "InternalError"; break;
  }
  return reason;
}

errors::TessaloyError cancelled(std::vector<errors::CancellationReason> reasons) {
  std::string message(kCancelledPrefix);
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i) message += ", ";
    message += reasons[i].code;
  }
  message += "]";
  return TessaloyError::transaction_canceled(std::move(message), std::move(reasons));
}

}  // namespace

errors::Result<std::vector<ItemResponse>> execute_within_transaction(storage_backend::StorageBackend& store,
                                                                     const std::vector<PreparedStatement>& statements) {
  std::vector<ItemResponse> responses;
  responses.reserve(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // Only the first matching item is answered, so a SELECT stops reading after it.
    auto ran = partiql::executor::execute(store, statements[i].statement, statements[i].parameters, kFirstItemOnly);
    if (!ran) {
      std::vector<errors::CancellationReason> reasons(statements.size(),
                                                      errors::CancellationReason{std::string(kReasonNone), {}, {}});
      reasons[i] = reason_for(ran.error());
      return common::Err{cancelled(std::move(reasons))};
    }
    ItemResponse& response = responses.emplace_back();
    if (*ran && !(*ran)->empty()) response.item = std::move((*ran)->front());
  }
  return responses;
}

errors::Result<ExecuteTransactionResponse> execute(storage::Storage& store, const ExecuteTransactionRequest& request) {
  const auto& entries = request.transact_statements;
  if (entries.empty()) return common::Err{TessaloyError::validation(std::string(kNoStatements))};
  if (entries.size() > kMaxStatements) return common::Err{TessaloyError::validation(std::string(kTooManyStatements))};

  std::vector<PreparedStatement> prepared;
  prepared.reserve(entries.size());
  for (const auto& entry : entries) {
    auto statement = partiql::parser::parse(entry.statement);
    if (!statement)
      return common::Err{execute_statement::malformed_statement(statement.error())};
    prepared.push_back(PreparedStatement{std::move(statement).value(), entry.parameters.value_or(
                                                                           partiql::executor::Parameters{})});
  }

  storage_backend::StorageBackend backend(store);
  using Responses = std::vector<ItemResponse>;
  Responses responses = QV_TRY(helpers::with_write_transaction<Responses>(
      backend, [&]() -> errors::Result<Responses> { return execute_within_transaction(backend, prepared); }));

  ExecuteTransactionResponse out;
  out.responses = std::move(responses);
  // Capacity only for "INDEXES" and "TOTAL": one unit per statement, counted per table.
  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  std::map<std::string, double, std::less<>> per_table;
  for (const auto& p : prepared) per_table[std::string(partiql::executor::statement_table_name(p.statement))] += 1;
  std::vector<types::ConsumedCapacity> capacity;
  for (const auto& [table, units] : per_table) {
    if (auto entry = types::consumed_capacity(table, units, choice)) capacity.push_back(std::move(*entry));
  }
  if (!capacity.empty()) out.consumed_capacity = std::move(capacity);
  return out;
}

}  // namespace tessaloy::actions::execute_transaction
