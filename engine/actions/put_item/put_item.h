// PutItem: writes one whole item, replacing any item with the same key, optionally only when
// a condition on the stored item holds; answers with the replaced item, the consumed write
// capacity and the item collection metrics as asked. The write (old item, condition, row,
// index rows, change record) is one write transaction. Runs on the caller's thread under
// the database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/actions/legacy_expected.h"
#include "engine/actions/index_upkeep.h"
#include "engine/actions/put_item/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"
#include "engine/storage/store_hold.h"

namespace tessaloy::actions::put_item {

// What the checks that need no table derive from the request.
struct Checked {
  std::optional<legacy_expected::ExpectedMap> expected;  // a legacy Expected, read and checked
  std::uint64_t item_size = 0;
  // The item's stored text as the request gave it: the row's text unless normalizing the
  // item changes it (a number not in canonical form; duplicate set members are refused).
  std::string item_json;
};

// The checks that need no table and no store, in the order they are reported, and the
// item's text; pure, so that the database runs them before it takes its lock (the lock is
// then held for the store's work alone). Drops a null Expected from `request`.
errors::Result<Checked> check(PutItemRequest& request);

// The write itself for a request that passed check(), under the database's lock. It lets
// `hold` go once the write is done, before the answer is built.
errors::Result<PutItemResponse> execute_checked(storage::Storage& store, storage::StoreHold& hold,
                                                PutItemRequest request, Checked checked,
                                                const IndexUpkeep& upkeep = default_index_upkeep());

// check() then execute_checked(), holding the store to the end.
errors::Result<PutItemResponse> execute(storage::Storage& store, PutItemRequest request,
                                        const IndexUpkeep& upkeep = default_index_upkeep());

}  // namespace tessaloy::actions::put_item
