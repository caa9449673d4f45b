// Upkeep of a table's global secondary index tables after every item write and delete.
// Each base item has at most one row per index, found and removed by the base item's key
// texts; the row is written again from the item as stored after the write.
//
// Runs on the caller's thread under the caller's database lock and inside its write
// transaction where there is one (a failure leaves earlier rows as they are; the caller's
// rollback undoes them). No state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/actions/index_defs.h"
#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::gsi {

// Index name to write units.
using WriteUnits = types::IndexUnits;

// The write units of one projected index item of `size` bytes: ceil(size / 1024), at
// least 1.
double index_write_units(std::uint64_t size);

// The index row of one item and the projected item's size, or none when the item stays out
// of the index (an index key attribute missing, or its value not of kind S, N or B). The
// same rule serves every writer of index rows (upkeep, index backfill, bulk import).
struct GsiRow {
  storage::GsiItemRow row;
  std::uint64_t size = 0;
};
std::optional<GsiRow> build_gsi_row(const IndexDef& def, const types::Item& item, std::string_view table_pk,
                                    std::string_view table_sk, std::string_view table_hash_key,
                                    const std::optional<std::string>& table_range_key);

// Replaces the item's row in every global index of the table: the old row goes; a new one
// is written when the item carries every key attribute of the index with a key-type value
// (S, N or B); an item without them is left out of that index (sparse index). Units are
// reported for each index that received a row.
errors::Result<WriteUnits> maintain_gsis_after_write(storage::Storage& store, std::string_view table_name,
                                                     const storage::TableMetadata& meta, std::string_view table_pk,
                                                     std::string_view table_sk, const types::Item& item,
                                                     std::string_view table_hash_key,
                                                     const std::optional<std::string>& table_range_key);

// Removes the item's row from every global index of the table; every index is charged 1.0
// whether or not it held a row.
errors::Result<WriteUnits> maintain_gsis_after_delete(storage::Storage& store, std::string_view table_name,
                                                      const storage::TableMetadata& meta, std::string_view table_pk,
                                                      std::string_view table_sk);

}  // namespace tessaloy::actions::gsi
