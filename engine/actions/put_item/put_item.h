// PutItem: writes one whole item, replacing any item with the same key, optionally only when
// a condition on the stored item holds; answers with the replaced item, the consumed write
// capacity and the item collection metrics as asked. The write (old item, condition, row,
// index rows, change record) is one write transaction. Runs on the caller's thread under
// the database's lock.
#pragma once

#include "engine/actions/index_upkeep.h"
#include "engine/actions/put_item/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::put_item {

errors::Result<PutItemResponse> execute(storage::Storage& store, PutItemRequest request,
                                        const IndexUpkeep& upkeep = default_index_upkeep());

}  // namespace tessaloy::actions::put_item
