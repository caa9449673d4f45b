// Bulk item import: one batch of items into a table, in one write transaction, faster than
// one PutItem per item: no conditions, no capacity, table rows through one cached statement.
// An item whose key is stored already (earlier in the batch or before it) replaces the
// stored item wholly, its old secondary-index rows included; that replace path is the only
// place a row is read, so a batch of new keys reads nothing.
//
// Runs on the caller's thread under the Database lock (Database::import_items_fresh).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/errors/error.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::import_items {

// (items added to the table, change of the table's stored bytes). An item that replaces a
// stored one adds no item and its size less the replaced size; the byte figure is taken
// modulo 2^64, so sums of the figures over batches are exact stored totals.
using ImportCounts = std::pair<std::uint64_t, std::uint64_t>;

// The whole action: finds the table and its indexes, then writes the batch inside
// BEGIN IMMEDIATE ... COMMIT (all of it, or none after a ROLLBACK). `emit_stream_records`
// writes a change record per item when the table's stream is on; `set_cached_at` stamps
// every row with the current time in seconds since the Unix epoch.
errors::Result<ImportCounts> execute_skip_gsi_deletes(storage::Storage& store, std::string_view table_name,
                                                      std::vector<Item> items, bool emit_stream_records,
                                                      bool set_cached_at);

}  // namespace tessaloy::actions::import_items
