// Upkeep of a table's local secondary index tables after every item write and delete. As
// for global indexes, a base item has at most one row per index, keyed by the base key
// texts; local indexes report no write units.
//
// Runs on the caller's thread under the caller's database lock and inside its write
// transaction where there is one. No state between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/actions/index_defs.h"
#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::lsi {

// Replaces the item's row in every local index of the table: the old row goes; a new one
// (partition text = the base item's) is written when the item carries the index's sort-key
// attribute with a key-type value (S, N or B); otherwise the item is left out of that index.
errors::Status maintain_lsis_after_write(storage::Storage& store, std::string_view table_name,
                                         const storage::TableMetadata& meta, std::string_view base_pk,
                                         std::string_view base_sk, const types::Item& item,
                                         std::string_view table_hash_key,
                                         const std::optional<std::string>& table_range_key);

// Removes the item's row from every local index of the table.
errors::Status maintain_lsis_after_delete(storage::Storage& store, std::string_view table_name,
                                          const storage::TableMetadata& meta, std::string_view base_pk,
                                          std::string_view base_sk);

}  // namespace tessaloy::actions::lsi
