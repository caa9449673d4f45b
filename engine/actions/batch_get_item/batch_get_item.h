// BatchGetItem: up to 100 items, by full primary key, from one or more tables in one
// request. The whole request is checked before the first read; the items found are
// answered per table, in key order, until their summed stored sizes would pass the
// answer's 16 MiB budget, and every key from there on is answered as unprocessed. Reads
// only, without a transaction. Runs on the caller's thread under the database's lock.
#pragma once

#include <cstdint>

#include "engine/actions/batch_get_item/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::batch_get_item {

inline constexpr std::size_t kMaxKeys = 100;
// The summed stored sizes of the items one answer may carry.
inline constexpr std::uint64_t kResponseSizeBudget = 16777216;

errors::Result<BatchGetItemResponse> execute(storage::Storage& store, const BatchGetItemRequest& request);

}  // namespace tessaloy::actions::batch_get_item
