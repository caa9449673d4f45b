#include "engine/actions/gsi.h"

#include <algorithm>
#include <cmath>

namespace tessaloy::actions::gsi {

using common::Err;
using errors::TessaloyError;

double index_write_units(std::uint64_t size) {
  return std::max(1.0, std::ceil(static_cast<double>(size) * (1.0 / 1024.0)));
}

std::optional<GsiRow> build_gsi_row(const IndexDef& def, const types::Item& item, std::string_view table_pk,
                                    std::string_view table_sk, std::string_view table_hash_key,
                                    const std::optional<std::string>& table_range_key) {
  // A row keyed by an empty text would put unrelated items side by side in one index
  // partition; an item without usable index keys is simply not in the index.
  auto gsi_pk = index_key_text(item, def.hash_key);
  if (!gsi_pk) return std::nullopt;
  std::string gsi_sk;
  if (def.range_key) {
    auto sk = index_key_text(item, *def.range_key);
    if (!sk) return std::nullopt;
    gsi_sk = std::move(*sk);
  }
  types::Item projected = build_index_item(def, item, table_hash_key, table_range_key);
  GsiRow out;
  out.size = types::item_size(projected);
  out.row.gsi_pk = std::move(*gsi_pk);
  out.row.gsi_sk = std::move(gsi_sk);
  out.row.table_pk = std::string(table_pk);
  out.row.table_sk = std::string(table_sk);
  out.row.item_json = types::item_to_json(projected);
  return out;
}

namespace {

// The upkeep after a write (`item` given) or a delete (none) of the item keyed
// (table_pk, table_sk): the old row of every global index goes by the base key alone (the
// old item is never needed); a written item then gets a row where it has the index keys.
errors::Result<WriteUnits> replace_gsi_rows(storage::Storage& store, std::string_view table_name,
                                            const storage::TableMetadata& meta, std::string_view table_pk,
                                            std::string_view table_sk, const types::Item* item,
                                            std::string_view table_hash_key,
                                            const std::optional<std::string>& table_range_key) {
  auto defs = parse_gsi_defs(meta);
  if (!defs) return Err{std::move(defs).error()};
  WriteUnits units;
  for (const auto& def : *defs) {
    if (auto s = store.delete_index_item(table_name, storage::IndexKind::Gsi, def.index_name, table_pk, table_sk); !s)
      return Err{storage::operation_error(s.error())};
    if (!item) {
      units[def.index_name] = 1.0;
      continue;
    }
    auto row = build_gsi_row(def, *item, table_pk, table_sk, table_hash_key, table_range_key);
    if (!row) continue;
    const auto& r = row->row;
    if (auto s = store.insert_index_item(table_name, storage::IndexKind::Gsi, def.index_name, r.gsi_pk, r.gsi_sk,
                                         r.table_pk, r.table_sk, r.item_json);
        !s)
      return Err{storage::operation_error(s.error())};
    units[def.index_name] = index_write_units(row->size);
  }
  return units;
}

}  // namespace

errors::Result<WriteUnits> maintain_gsis_after_write(storage::Storage& store, std::string_view table_name,
                                                     const storage::TableMetadata& meta, std::string_view table_pk,
                                                     std::string_view table_sk, const types::Item& item,
                                                     std::string_view table_hash_key,
                                                     const std::optional<std::string>& table_range_key) {
  return replace_gsi_rows(store, table_name, meta, table_pk, table_sk, &item, table_hash_key, table_range_key);
}

errors::Result<WriteUnits> maintain_gsis_after_delete(storage::Storage& store, std::string_view table_name,
                                                      const storage::TableMetadata& meta, std::string_view table_pk,
                                                      std::string_view table_sk) {
  return replace_gsi_rows(store, table_name, meta, table_pk, table_sk, nullptr, {}, std::nullopt);
}

}  // namespace tessaloy::actions::gsi
