/*
 * Writes a batch of items into one table together with their index rows and, on request, change
 * records, all inside one write transaction. The entry point loads the table's metadata, key
 * schema and index definitions once and passes them on by reference. Each item is first checked
 * and turned into finished rows, then written when its group is full or the batch ends. Groups
 * limit memory, not atomicity: a group may already be written when a later item fails, and the
 * transaction's rollback is what undoes it.
 */
#include "engine/actions/import_items/import_items.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/storage/hash_prefix.h"
#include "engine/storage/storage.h"
#include "engine/streams/streams.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::import_items {
namespace {

using common::Err;
using errors::TessaloyError;

// Table rows are written in groups of this many (and the row list never holds more).
constexpr std::size_t kRowGroup = 1000;

struct IndexRow {
  // Points into the definition vectors that Batch refers to, which stay in place until the import
  // returns.
  const IndexDef* def;
  std::string pk;
  std::string sk;
  std::string json;
};

// One item ready to write: its table row and index rows, and (for change records) the item.
struct Prepared {
  storage::BaseItemRow row;
  std::vector<IndexRow> gsi_rows;
  std::vector<IndexRow> lsi_rows;
  // Set only when change records are wanted; write takes its presence as the signal to read the
  // old item and record an event.
  std::optional<Item> item;
};

// Mostly references to locals of execute_skip_gsi_deletes, so a Batch must not outlive that call.
struct Batch {
  storage::Storage& store;
  std::string_view table;
  const storage::TableMetadata& meta;
  const helpers::KeySchema& schema;
  const std::vector<IndexDef>& gsis;
  const std::vector<IndexDef>& lsis;
  bool emit_stream_records;
  bool set_cached_at;
};

// Empty text stands for three cases alike: the index has no sort key, the item lacks the
// attribute, or its value has no key text.
std::string key_text_or_empty(const Item& item, const std::optional<std::string>& name) {
  if (!name) return {};
  auto it = item.find(*name);
  if (it == item.end()) return {};
  return it->second.to_key_string().value_or(std::string{});
}

std::string index_row_json(const IndexDef& def, const Item& item, const std::string& item_json,
                           const helpers::KeySchema& schema) {
  // A full projection reuses the item's JSON, so prepare must have filled that in before it builds
  // index rows.
  if (def.projection_type == types::ProjectionType::ALL) return item_json;
  return types::item_to_json(gsi::build_index_item(def, item, schema.hash_key, schema.range_key));
}

// Does the checking and conversion for one item without touching stored rows, so an invalid item
// fails before anything of its own is written.
errors::Result<Prepared> prepare(const Batch& b, Item item) {
  QV_TRY(helpers::validate_item_keys(item, b.schema));
  for (const auto& [_, value] : item) QV_TRY(validation::validate_attribute_value(value, 0));
  // Must come before the JSON, size and index rows are made, so that they all describe the
  // normalized item.
  validation::normalize_item_sets(item);
  auto [pk, sk] = QV_TRY(helpers::extract_key_strings(item, b.schema));

  Prepared p;
  p.row.item_json = types::item_to_json(item);
  p.row.item_size = static_cast<std::int64_t>(types::item_size(item));
  if (b.set_cached_at) p.row.cached_at = b.store.clock().now_unix_secs_f64();
  if (auto it = item.find(b.schema.hash_key); it != item.end())
    p.row.hash_prefix = storage::compute_hash_prefix(it->second);

  for (const auto& def : b.gsis) {
    auto it = item.find(def.hash_key);
    if (it == item.end()) continue;  // not in this index
    // A missing or non-key sort value still gives a row, with an empty sort text.
    p.gsi_rows.push_back({&def, it->second.to_key_string().value_or(std::string{}),
                          key_text_or_empty(item, def.range_key),
                          index_row_json(def, item, p.row.item_json, b.schema)});
  }
  for (const auto& def : b.lsis) {
    // Unlike a global index, a local one takes no row from an item that lacks the index's sort
    // attribute.
    if (!def.range_key || !item.contains(*def.range_key)) continue;
    p.lsi_rows.push_back({&def, pk, key_text_or_empty(item, def.range_key),
                          index_row_json(def, item, p.row.item_json, b.schema)});
  }
  // The keys are moved only now because the local index rows above copy pk.
  p.row.pk = std::move(pk);
  p.row.sk = std::move(sk);
  // Comes last, since the steps above still read the item.
  if (b.emit_stream_records) p.item = std::move(item);
  return p;
}

// Writes one prepared item; adds to the counts what it changes in the table.
errors::Status write(const Batch& b, Prepared& p, ImportCounts& counts) {
  std::optional<Item> replaced;
  // A true result means the key was new. Items are written in input order, so a duplicate later in
  // the batch finds the earlier one here and replaces it.
  if (QV_TRY(b.store.insert_new_base_item(b.table, p.row))) {
    counts.first += 1;
  } else {
    // The key is stored already: the new item takes its place wholly, and the old item's
    // index rows go first so that no index keeps a row of a version that no longer exists.
    auto old_size = QV_TRY(b.store.get_item_size(b.table, p.row.pk, p.row.sk)).value_or(0);
    // The old item has to be read before the new row overwrites it.
    if (p.item) {
      if (auto old_json = QV_TRY(b.store.get_item(b.table, p.row.pk, p.row.sk))) {
        if (auto read = types::item_from_json_text(*old_json)) replaced = std::move(read).value();
      }
    }
    // Goes through all the indexes, not just those the new item belongs to, because the old item
    // may have rows in others.
    for (const auto& def : b.gsis)
      QV_TRY(b.store.delete_index_item(b.table, storage::IndexKind::Gsi, def.index_name, p.row.pk, p.row.sk));
    for (const auto& def : b.lsis)
      QV_TRY(b.store.delete_index_item(b.table, storage::IndexKind::Lsi, def.index_name, p.row.pk, p.row.sk));
    QV_TRY(b.store.put_base_items(b.table, {p.row}));
    // May wrap below zero. Replacing 120 bytes with 30 gives 2^64 - 90, and adding that to an
    // earlier total of 120 wraps round to 30.
    counts.second -= static_cast<std::uint64_t>(old_size);
  }
  counts.second += static_cast<std::uint64_t>(p.row.item_size);
  for (const auto& r : p.gsi_rows)
    QV_TRY(b.store.insert_index_item(b.table, storage::IndexKind::Gsi, r.def->index_name, r.pk, r.sk, p.row.pk,
                                     p.row.sk, r.json));
  for (const auto& r : p.lsi_rows)
    QV_TRY(b.store.insert_index_item(b.table, storage::IndexKind::Lsi, r.def->index_name, r.pk, r.sk, p.row.pk,
                                     p.row.sk, r.json));
  if (p.item) QV_TRY(streams::record_stream_event(b.store, b.meta, b.table, replaced, p.item));
  return {};
}

errors::Result<ImportCounts> execute_inner(const Batch& b, std::vector<Item>& items) {
  ImportCounts counts{0, 0};
  std::vector<Prepared> group;
  group.reserve(std::min(items.size(), kRowGroup));
  auto flush = [&]() -> errors::Status {
    for (auto& p : group) QV_TRY(write(b, p, counts));
    group.clear();
    return {};
  };
  for (auto& item : items) {
    group.push_back(QV_TRY(prepare(b, std::move(item))));
    // With 2500 items this flushes after 1000 and 2000, and the call after the loop writes the
    // last 500.
    if (group.size() == kRowGroup) QV_TRY(flush());
  }
  QV_TRY(flush());
  return counts;
}

}  // namespace

errors::Result<ImportCounts> execute_skip_gsi_deletes(storage::Storage& store, std::string_view table_name,
                                                      std::vector<Item> items, bool emit_stream_records,
                                                      bool set_cached_at) {
  // Looked up before the check for an empty batch, so a missing table is an error even when there
  // are no items.
  const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, table_name));
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  // Returns before the transaction starts, so an empty batch never takes the write lock.
  if (items.empty()) return ImportCounts{0, 0};
  const std::vector<IndexDef> gsis = QV_TRY(gsi::parse_gsi_defs(meta));
  const std::vector<IndexDef> lsis = QV_TRY(lsi::parse_lsi_defs(meta));
  const Batch batch{store, table_name, meta, schema, gsis, lsis, emit_stream_records, set_cached_at};
  return helpers::with_write_transaction<ImportCounts>(
      store, [&]() -> errors::Result<ImportCounts> { return execute_inner(batch, items); });
}

}  // namespace tessaloy::actions::import_items
