// TransactGetItems: reads up to 100 items, each named by table and key, as one
// all-or-nothing request, and returns them in request order with optional per-table
// capacity. Entry validation failures are gathered into one TransactionCanceled error with
// a reason per entry; nothing is read unless every entry passed. Only reads.
//
// Runs on the caller's thread under the database's lock, which keeps every write out
// between the reads of the entries.
#pragma once

#include "engine/actions/transact_get_items/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::transact_get_items {

errors::Result<TransactGetItemsResponse> execute(storage::Storage& store, const TransactGetItemsRequest& request);

}  // namespace tessaloy::actions::transact_get_items
