/*
 * Runs the statements of a batch in order and gives each one an entry at the same position in the
 * answer. Two checks can refuse the whole batch, and both finish before the first statement runs,
 * so a refused batch has written nothing. After them an error no longer leaves the function: it is
 * stored in the statement's own entry and the loop goes on.
 */
#include "engine/actions/batch_execute_statement/batch_execute_statement.h"

#include "engine/actions/execute_statement/standalone.h"
#include "engine/actions/multi_op_common.h"

namespace tessaloy::actions::batch_execute_statement {

namespace {

// The number also stands in the text of kTooManyStatements, so the two must change together.
constexpr std::size_t kMaxStatements = 25;
constexpr std::string_view kNoStatements =
    "1 validation error detected: Value '[]' at 'statements' failed to satisfy constraint: Member must have length "
    "greater than or equal to 1";
constexpr std::string_view kTooManyStatements = "Too many statements in BatchExecuteStatement; limit is 25";
// A statement that does not parse; the executor's validation failures are "ValidationError".
constexpr std::string_view kParseFailureCode = "ValidationException";

}  // namespace

// Maps engine errors to the short codes of a batch entry. Some kinds share a code: Conversion
// answers as Validation does, and Sqlite as InternalServerError. The switch has no default, so
// compilers that warn about unhandled enumerators can point out a new kind; the return after it
// covers values that match no case.
std::string_view batch_error_code(errors::ErrorKind kind) {
  using K = errors::ErrorKind;
  switch (kind) {
    case K::ResourceNotFound: return "ResourceNotFound";
    case K::ResourceInUse: return "ResourceInUse";
    case K::Validation: return "ValidationError";
    case K::ConditionalCheckFailed: return "ConditionalCheckFailed";
    case K::TransactionCanceled: return "TransactionConflict";
    case K::ItemCollectionSizeLimitExceeded: return "ItemCollectionSizeLimitExceeded";
    case K::DuplicateItem: return "DuplicateItem";
    case K::ProvisionedThroughputExceeded: return "ProvisionedThroughputExceeded";
    case K::Serialization: return "SerializationError";
    case K::LimitExceeded: return "RequestLimitExceeded";
    case K::AccessDenied: return "AccessDenied";
    case K::IdempotentParameterMismatch: return "IdempotentParameterMismatch";
    case K::InternalServerError: return "InternalServerError";
    case K::Conversion: return "ValidationError";
    case K::Sqlite: return "InternalServerError";
  }
  return "InternalServerError";
}

errors::Result<BatchExecuteStatementResponse> execute(storage::Storage& store,
                                                      const BatchExecuteStatementRequest& request) {
  QV_TRY(multi_op::check_statement_count(request.statements.size(), kMaxStatements, kNoStatements,
                                         kTooManyStatements));

  // A statement that asks for its item back refuses the whole batch, before anything runs.
  for (const auto& entry : request.statements) {
    auto statement = execute_statement::parse_statement(entry.statement);
    // A statement that fails to parse is passed over here; the second loop parses it again and
    // records the error in its entry.
    if (statement && partiql_executor::has_returning(*statement))
      return common::Err{errors::TessaloyError::validation(std::string(partiql_executor::kReturningOnlyAlone))};
  }
  BatchExecuteStatementResponse response;
  response.responses.reserve(request.statements.size());
  for (const auto& entry : request.statements) {
    // Added before the statement runs, so that the positions match even on failure. An entry left
    // untouched means success without an item. The reference is valid for the whole turn, as the
    // vector grows only here.
    BatchStatementResponse& result = response.responses.emplace_back();
    // Each statement is parsed when its turn comes, so a malformed one fails alone.
    auto statement = execute_statement::parse_statement(entry.statement);
    if (!statement) {
      result.error = BatchStatementError{std::string(kParseFailureCode), statement.error().fmt()};
      continue;
    }
    auto ran = execute_statement::run_standalone(store, *statement,
                                                 execute_statement::parameters_or_none(entry.parameters),
                                                 multi_op::kFirstItemOnly);
    if (!ran) {
      // Engine errors go through the code table, unlike the parse failure above, which has a fixed
      // code of its own.
      result.error = BatchStatementError{std::string(batch_error_code(ran.error().kind())), ran.error().fmt()};
      continue;
    }
    // An entry has room for one item, so a SELECT that matches several rows still answers with a
    // single one.
    result.item = multi_op::first_item(ran->items);
  }
  return response;
}

}  // namespace tessaloy::actions::batch_execute_statement
