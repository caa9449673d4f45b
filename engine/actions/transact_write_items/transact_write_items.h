// TransactWriteItems: up to 100 Put, Update, Delete and ConditionCheck actions on items of
// one or more tables, all or nothing. The request is checked as a whole first (entry count,
// exactly one action per entry, one action per item, aggregate size) without touching the
// data; then every action runs in request order inside one write transaction, each checking
// its own condition just before its own write, and the transaction commits only when every
// action succeeded. Otherwise it is rolled back and the caller gets TransactionCanceled
// with one reason per entry.
//
// Runs on the caller's thread under the database's lock; the client-token cache is the
// facade's (Database::transact_write_items).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/actions/transact_write_items/records.h"
#include "engine/errors/error.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::transact_write_items {

errors::Result<TransactWriteItemsResponse> execute(storage::Storage& store, const TransactWriteItemsRequest& request);

// Runs every entry inside the open transaction; success, or the TransactionCanceled error.
errors::Status execute_within_transaction(storage::Storage& store, const TransactWriteItemsRequest& request);

// Runs the one action of an entry.
errors::Status execute_single_action(storage::Storage& store, const TransactWriteItem& entry);

// Evaluates a condition against `item`: a parse or evaluation failure is a validation
// error; a false condition is ConditionalCheckFailed carrying `report`.
errors::Status check_condition_tracked(const std::string& condition, const types::Item& item,
                                       const expressions::TrackedExpressionAttributes& tracker,
                                       const std::optional<types::Item>& report);

// The entry's table name and the size estimate of its action from the request alone.
std::pair<std::string, std::uint64_t> get_action_table_and_size(const TransactWriteItem& entry);

namespace execute_put {
// A failure to write an item as JSON text, as the operations report it.
errors::TessaloyError json_error(std::string message);
}  // namespace execute_put

}  // namespace tessaloy::actions::transact_write_items
