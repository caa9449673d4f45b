/*
 * Turns failures into the answers of a transaction. An entry's error becomes a reason through
 * reason_for, and transaction_cancelled then puts the codes of all reasons into the message and
 * hands over the reasons themselves.
 */
#include "engine/actions/transact_write_items/answers.h"

#include "common/text/ascii.h"

namespace tessaloy::actions::transact_write_items {

using common::text::fill;
namespace texts = validation::texts;

errors::TessaloyError too_many_entries(std::string_view listing) {
  return errors::TessaloyError::validation(fill(texts::kTooManyTransactItems, listing));
}

errors::CancellationReason reason_for(const errors::TessaloyError& error) {
  errors::CancellationReason r;
  // Kinds without a case of their own become InternalError but still keep their display text
  // below.
  switch (error.kind()) {
    case errors::ErrorKind::Validation:
      r.code = kReasonValidation;
      break;
    case errors::ErrorKind::ConditionalCheckFailed:
      r.code = kReasonConditionalCheckFailed;
      r.item = error.item();
      break;
    default:
      r.code = kReasonInternal;
      break;
  }
  r.message = error.fmt();
  return r;
}

errors::TessaloyError transaction_cancelled(std::vector<errors::CancellationReason> reasons) {
  std::string codes;
  for (const auto& r : reasons) {
    // Two reasons give "None, ValidationError", in entry order.
    if (!codes.empty()) codes += ", ";
    codes += r.code;
  }
  return errors::TessaloyError::transaction_canceled(fill(texts::kTransactionCancelled, codes), std::move(reasons));
}

}  // namespace tessaloy::actions::transact_write_items
