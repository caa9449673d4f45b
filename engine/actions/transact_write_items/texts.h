// The texts that TransactWriteItems and TransactGetItems share: the entry-count refusals,
// the duplicate-item refusal, the cancellation message and the unreadable-row failure, and
// the cancellation error built from one reason per entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"

namespace tessaloy::actions::transact_write_items {

inline constexpr std::string_view kNoEntries =
    "1 validation error detected: Value '[]' at 'transactItems' failed to satisfy constraint: Member must have length "
    "greater than or equal to 1";
// {} holds the listing of the submitted entries.
inline constexpr std::string_view kTooManyEntries =
    "1 validation error detected: Value '[{}]' at 'transactItems' failed to satisfy constraint: Member must have "
    "length less than or equal to 100";
inline constexpr std::size_t kMaxEntries = 100;
inline constexpr std::string_view kDuplicateItem = "Transaction request cannot include multiple operations on one item";
// {} holds the reasons' codes joined by ", ".
inline constexpr std::string_view kTransactionCancelled =
    "Transaction cancelled, please refer cancellation reasons for specific reasons [{}]";
// A stored row whose JSON is not an item: damage to the file, never an absent item.
inline constexpr std::string_view kUnreadableStoredItem = "The stored item could not be read: ";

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
