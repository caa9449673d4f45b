// GetItem: one item of a table by its full primary key, optionally projected, with the
// read capacity it cost. Reads only, without a transaction. Runs on the caller's thread
// under the database's lock.
#pragma once

#include "engine/actions/get_item/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::get_item {

errors::Result<GetItemResponse> execute(storage::Storage& store, const GetItemRequest& request);

}  // namespace tessaloy::actions::get_item
