// DeleteItem: removes one item named by its full key, optionally only when a condition on
// the stored item holds; answers with the deleted item, the consumed write capacity and the
// item collection metrics as asked. The read of the stored item, the condition, the row,
// the index rows and the change record are one write transaction. Runs on the caller's
// thread under the database's lock.
#pragma once

#include <optional>
#include <string_view>

#include "engine/actions/delete_item/records.h"
#include "engine/actions/index_upkeep.h"
#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::delete_item {

errors::Result<DeleteItemResponse> execute(storage::Storage& store, DeleteItemRequest request,
                                           const IndexUpkeep& upkeep = default_index_upkeep());

// What one delete did: the item that was stored (none when the key held nothing, or its
// stored text did not read) and the write units of every global secondary index.
struct DeleteOutcome {
  std::optional<types::Item> deleted;
  types::IndexUnits gsi_units;
};

// The delete itself, for callers that already hold an open write transaction (this call
// opens none and does not check keys or conditions): removes the row under the two key
// texts, the item's rows in every global and local secondary index, and records a REMOVE
// change when an item went and the table's stream is on. A failure leaves partial writes
// for the caller's rollback to undo.
errors::Result<DeleteOutcome> delete_in_transaction(storage::Storage& store, const storage::TableMetadata& table,
                                                    std::string_view table_name, std::string_view pk_text,
                                                    std::string_view sk_text,
                                                    const IndexUpkeep& upkeep = default_index_upkeep());

// The table's write units of a delete: max(1, ceil(size / 1024)) of the deleted item, 1 when
// nothing was deleted.
double delete_write_units(const std::optional<types::Item>& deleted);

}  // namespace tessaloy::actions::delete_item
