/*
 * Keeps local index rows in step with their base item. Both functions parse the table's index
 * definitions first, so a bad definition fails before any row is touched, then visit the indexes
 * in turn and stop at the first store error. Indexes handled before that error stay changed unless
 * the caller rolls back.
 */
#include "engine/actions/lsi.h"

namespace tessaloy::actions::lsi {

using common::Err;
using errors::TessaloyError;

errors::Status maintain_lsis_after_write(storage::Storage& store, std::string_view table_name,
                                         const storage::TableMetadata& meta, std::string_view base_pk,
                                         std::string_view base_sk, const types::Item& item,
                                         std::string_view table_hash_key,
                                         const std::optional<std::string>& table_range_key) {
  auto defs = parse_lsi_defs(meta);
  if (!defs) return Err{std::move(defs).error()};
  for (const auto& def : *defs) {
    // The delete comes before the skips below because the new item may have another sort key or
    // none: an item that had D = 1 and now lacks D would otherwise keep its old row.
    if (auto s = store.delete_index_item(table_name, storage::IndexKind::Lsi, def.index_name, base_pk, base_sk); !s)
      return Err{storage::operation_error(s.error())};
    // A local index shares the table's partition key, so only its sort key decides whether
    // the item is in it; without a usable sort-key value the item stays out.
    if (!def.range_key) continue;
    auto sk = index_key_text(item, *def.range_key);
    if (!sk) continue;
    std::string item_json = types::item_to_json(gsi::build_index_item(def, item, table_hash_key, table_range_key));
    // base_pk is passed twice: first as the index partition, then with base_sk as the base key by
    // which a later delete finds this row.
    if (auto s = store.insert_index_item(table_name, storage::IndexKind::Lsi, def.index_name, base_pk, *sk, base_pk,
                                         base_sk, item_json);
        !s)
      return Err{storage::operation_error(s.error())};
  }
  return {};
}

errors::Status maintain_lsis_after_delete(storage::Storage& store, std::string_view table_name,
                                          const storage::TableMetadata& meta, std::string_view base_pk,
                                          std::string_view base_sk) {
  auto defs = parse_lsi_defs(meta);
  if (!defs) return Err{std::move(defs).error()};
  for (const auto& def : *defs) {
    if (auto s = store.delete_index_item(table_name, storage::IndexKind::Lsi, def.index_name, base_pk, base_sk); !s)
      return Err{storage::operation_error(s.error())};
  }
  return {};
}

}  // namespace tessaloy::actions::lsi
