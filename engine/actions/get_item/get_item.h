// GetItem: one item of a table by its full primary key, optionally projected, with the
// read capacity it cost. Reads only, without a transaction. Runs on the caller's thread
// under the database's lock.
#pragma once

#include "engine/actions/get_item/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"
#include "engine/storage/store_hold.h"

namespace tessaloy::actions::get_item {

// The checks that need no table, in the order they are reported; pure, so that the
// database runs them before it takes its lock.
errors::Status check(const GetItemRequest& request);

// The read itself for a request that passed check(). It lets `hold` go once the row is read.
errors::Result<GetItemResponse> execute_checked(storage::Storage& store, storage::StoreHold& hold,
                                                const GetItemRequest& request);

// The same read for the wire: the answer's compact JSON text, byte for byte what
// GetItemResponse::serialize writes of execute_checked's answer. A whole item whose row
// already holds it in the written form (types::written_item_size) is copied in as it stands.
errors::Result<std::string> answer_text_checked(storage::Storage& store, storage::StoreHold& hold,
                                                const GetItemRequest& request);

// check() then execute_checked(), holding the store to the end.
errors::Result<GetItemResponse> execute(storage::Storage& store, const GetItemRequest& request);

}  // namespace tessaloy::actions::get_item
