// UpdateItem: changes one item, or creates it when its key holds none, by an update
// expression or by legacy AttributeUpdates, optionally only when a condition on the stored
// item holds; answers with the attributes ReturnValues selects, the consumed write capacity
// and the item collection metrics as asked. The read of the stored item, the condition, the
// change, the row, the index rows and the change record are one write transaction. Runs on
// the caller's thread under the database's lock.
#pragma once

#include "engine/actions/index_upkeep.h"
#include "engine/actions/update_item/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::update_item {

errors::Result<UpdateItemResponse> execute(storage::Storage& store, UpdateItemRequest request,
                                           const IndexUpkeep& upkeep = default_index_upkeep());

}  // namespace tessaloy::actions::update_item
