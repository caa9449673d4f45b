// What TransactWriteItems and TransactGetItems answer alike: the entry-count refusals, the
// duplicate-item refusal and the unreadable-row failure (texts of the engine's catalogue),
// the reason codes, and the cancellation error built from one reason per entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::transact_write_items {

// The refusals of no entries, of too many and of two entries on one item, and the failure
// of a stored row whose JSON is not an item (damage to the file, never an absent item).
using validation::texts::kDuplicateTransactItem;
using validation::texts::kNoTransactItems;
using validation::texts::kUnreadableStoredItem;
inline constexpr std::size_t kMaxEntries = 100;

// The codes of the cancellation reasons.
inline constexpr std::string_view kReasonNone = "None";
inline constexpr std::string_view kReasonValidation = "ValidationError";
inline constexpr std::string_view kReasonConditionalCheckFailed = "ConditionalCheckFailed";
inline constexpr std::string_view kReasonInternal = "InternalError";

// The refusal of more than kMaxEntries entries, `listing` being the entries as shown.
errors::TessaloyError too_many_entries(std::string_view listing);

// The reason for one entry's failure: its code by kind, its display text, and the item a
// failed condition carries.
errors::CancellationReason reason_for(const errors::TessaloyError& error);

// The TransactionCanceled error for the reasons (one per entry, in entry order).
errors::TessaloyError transaction_cancelled(std::vector<errors::CancellationReason> reasons);

}  // namespace tessaloy::actions::transact_write_items
