#include "engine/actions/batch_execute_statement/batch_execute_statement.h"

#include "engine/actions/execute_statement/standalone.h"
#include "engine/partiql/parser.h"

namespace tessaloy::actions::batch_execute_statement {

namespace {

constexpr std::size_t kMaxStatements = 25;
constexpr std::string_view kNoStatements =
    "1 validation error detected: Value '[]' at 'statements' failed to satisfy constraint: Member must have length "
    "greater than or equal to 1";
constexpr std::string_view kTooManyStatements = "Too many statements in BatchExecuteStatement; limit is 25";
// A statement that does not parse; the executor's validation failures are "ValidationError".
constexpr std::string_view kParseFailureCode = "ValidationException";
constexpr std::optional<std::uint64_t> kFirstItemOnly = 1;

}  // namespace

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
  if (request.statements.empty()) return common::Err{TessaloyError::validation(std::string(kNoStatements))};
  if (request.statements.size() > kMaxStatements)
    return common::Err{TessaloyError::validation(std::string(kTooManyStatements))};

  storage_backend::StorageBackend backend(store);
  static const partiql::executor::Parameters kNoParameters;
  BatchExecuteStatementResponse response;
  response.responses.reserve(request.statements.size());
  for (const auto& entry : request.statements) {
    BatchStatementResponse& result = response.responses.emplace_back();
    // Each statement is parsed when its turn comes, so a malformed one fails alone.
    auto statement = partiql::parser::parse(entry.statement);
    if (!statement) {
      result.error = BatchStatementError{std::string(kParseFailureCode),
                                         execute_statement::malformed_statement(statement.error()).fmt()};
      continue;
    }
    const auto& params = entry.parameters ? *entry.parameters : kNoParameters;
    // Only the first matching item is answered, so a SELECT stops reading after it.
    auto ran = execute_statement::run_standalone(backend, *statement, params, kFirstItemOnly);
    if (!ran) {
      result.error = BatchStatementError{std::string(batch_error_code(ran.error().kind())), ran.error().fmt()};
      continue;
    }
    if (ran->items && !ran->items->empty()) result.item = std::move(ran->items->front());
  }
  return response;
}

}  // namespace tessaloy::actions::batch_execute_statement
