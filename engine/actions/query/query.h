// Query: one page of the items of one partition of a table, a global or a local secondary
// index, in sort-key order, by key condition (or legacy KeyConditions), filtered, projected,
// cut at Limit rows or one mebibyte of evaluated item data, with LastEvaluatedKey and read
// capacity. Reads only, without a transaction; rows are read one at a time from the store
// and the read stops where the page ends. Runs on the caller's thread under the database's
// lock.
#pragma once

#include <optional>
#include <string>

#include "engine/actions/query/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"
#include "engine/storage/store_hold.h"

namespace tessaloy::actions::query {

// Lets `hold` go once the page's rows are read, before they are decoded and the answer built.
errors::Result<QueryResponse> execute(storage::Storage& store, storage::StoreHold& hold, QueryRequest request);

// A copy of the named attributes the item has (absent ones skipped).
types::Item build_last_evaluated_key(const types::Item& item, const std::string& partition_key,
                                     const std::optional<std::string>& sort_key);

}  // namespace tessaloy::actions::query
