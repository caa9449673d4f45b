/*
 * Applies a batch of puts and deletes over one or more tables in a single transaction. execute
 * first checks the request alone in validate_shape, then tables and keys in check_tables, and
 * opens the transaction after both have passed. Inside it apply_put and apply_delete change the
 * row, its index rows and the stream records, and add what they cost and which partition they
 * touched to Applied. Capacity and item-collection metrics are built from Applied once the
 * transaction is over.
 */
#include "engine/actions/batch_write_item/batch_write_item.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "common/json/unexpected.h"
#include "common/text/ascii.h"
#include "engine/actions/gsi.h"
#include "engine/actions/helpers.h"
#include "engine/actions/lsi.h"
#include "engine/actions/multi_op_common.h"
#include "engine/actions/names.h"
#include "engine/storage/hash_prefix.h"
#include "engine/streams/streams.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::batch_write_item {

namespace texts = validation::texts;

namespace {

TessaloyError validation_error(std::string_view message) { return TessaloyError::validation(std::string(message)); }

void write_map_debug(std::string& out, const Item& map) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += common::json::debug_quote(name);
    out += ": ";
    out += value.debug_text();
  }
  out.push_back('}');
}

// One unit per started 1024 bytes, and at least one: 1024 bytes give 2047 / 1024 = 1, 1025 bytes
// give 2048 / 1024 = 2, and 0 bytes still 1.
double write_units(std::uint64_t size) { return std::max<double>(1.0, static_cast<double>((size + 1023) / 1024)); }

// One table of the request, as the checks found it.
struct CheckedTable {
  // Points at a key of the request's map, as requests does at its value, so the request must
  // outlive this record.
  const std::string* name = nullptr;
  const std::vector<WriteRequest>* requests = nullptr;
  storage::TableMetadata meta;
  helpers::KeySchema schema;
};

errors::Status validate_shape(const BatchWriteItemRequest& request) {
  const auto request_count = [](const std::vector<WriteRequest>& requests) { return requests.size(); };
  QV_TRY(multi_op::check_tables(request.request_items,
                                {texts::kBatchWriteNoTables, texts::kRequestItemsValueAt, texts::kBatchWriteNoWrites},
                                request_count));
  const auto tally = multi_op::tally_requests(request.request_items, request_count);
  // The limit is on the sum over all tables; the message carries the table with the longest list
  // and that whole list as text.
  if (tally.total > kMaxWriteRequests) {
    return Err{validation_error(common::text::fill(
        texts::kTooManyWrites, {*tally.largest_table, write_requests_debug_text(*tally.largest_entry)}))};
  }

  // Puts count with their whole item and deletes with their key, over all tables.
  std::uint64_t aggregate = 0;
  for (const auto& [_, requests] : request.request_items) {
    for (const auto& w : requests) {
      // The service answers neither part and both parts alike, with the text of a value of
      // several types.
      if (w.put_request.has_value() == w.delete_request.has_value())
        return Err{validation_error(texts::kMoreThanOneType)};
      // Past the check above exactly one part is present, so without a put the delete can be read.
      const Item& values = w.put_request ? w.put_request->item : w.delete_request->key;
      for (const auto& [_, value] : values) QV_TRY(validation::validate_attribute_value(value, 0));
      const std::uint64_t size = types::item_size(values);
      if (w.put_request && size > helpers::kMaxItemSize) return Err{validation_error(texts::kItemTooLarge)};
      aggregate += size;
    }
  }
  // Tested after the loops, so a fault in any single write is reported ahead of the total.
  if (aggregate > kMaxAggregateSize) return Err{validation_error(texts::kAggregateTooLarge)};
  return {};
}

// Looks up each table and checks each key before the first write, so that apply_put and
// apply_delete may rely on the key attributes being there.
errors::Result<std::vector<CheckedTable>> check_tables(storage::Storage& store,
                                                       const BatchWriteItemRequest& request) {
  std::vector<CheckedTable> tables;
  std::set<std::tuple<std::string_view, std::string, std::string>> seen;
  for (const auto& [table, requests] : request.request_items) {
    CheckedTable t;
    t.name = &table;
    t.requests = &requests;
    t.meta = QV_TRY(helpers::require_table_for_item_op(store, table));
    t.schema = QV_TRY(helpers::parse_key_schema(t.meta));
    for (const auto& w : requests) {
      if (w.put_request) {
        QV_TRY(helpers::validate_item_keys(w.put_request->item, t.schema));
      } else {
        QV_TRY(helpers::validate_key_only(w.delete_request->key, t.schema));
      }
      // The storage key texts hold numbers in canonical form, so 1 and 1.0 meet here.
      auto [pk, sk] = QV_TRY(helpers::extract_key_strings(w.put_request ? w.put_request->item : w.delete_request->key,
                                                          t.schema));
      // A put and a delete of the same key clash too, as the tuple does not say which kind of
      // write it was. Without this the outcome would depend on the order of the writes.
      if (!seen.emplace(table, std::move(pk), std::move(sk)).second)
        return Err{validation_error(texts::kDuplicateKeys)};
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// What the writes of one table add up to.
struct TableUnits {
  double total = 0;
  types::IndexUnits gsi;
};

void add_units(TableUnits& units, double table_units, const types::IndexUnits& gsi) {
  units.total += table_units;
  for (const auto& [index, u] : gsi) units.gsi[index] += u;
}

// A written partition whose item collection may be reported.
struct Candidate {
  // table points into the request and pk_name into a CheckedTable's schema, so a candidate may be
  // used only while both live.
  const std::string* table = nullptr;
  std::string pk_text;
  const std::string* pk_name = nullptr;
  AttributeValue pk_value;
};

struct Applied {
  std::vector<TableUnits> units;  // in the order of the checked tables
  std::vector<Candidate> candidates;
};

std::optional<Item> read_stored(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto read = types::item_from_json_text(*json);
  if (!read) return std::nullopt;  // an unreadable stored row counts as no item
  return std::move(read).value();
}

errors::Status apply_put(storage::Storage& store, const CheckedTable& t,
                         const PutRequest& put, const IndexUpkeep& upkeep, TableUnits& units,
                         std::vector<Candidate>& candidates) {
  Item item = put.item;
  // Done on a copy and before measuring, so that the size, the JSON and the index writes all
  // describe the item in its normalized form.
  validation::normalize_item_sets(item);
  const std::uint64_t size = types::item_size(item);
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(item, t.schema));
  const std::string json = types::item_to_json(item);
  // Relies on the key check in check_tables; at throws when the attribute is absent.
  const AttributeValue& pk_value = item.at(t.schema.hash_key);
  const std::string hash_prefix = storage::compute_hash_prefix(pk_value);
  auto replaced = store.put_item_with_hash(*t.name, pk_text, sk_text, json, static_cast<std::int64_t>(size),
                                             hash_prefix);
  if (!replaced) return Err{storage::operation_error(replaced.error())};
  IndexWrite index_write{*t.name, t.meta, pk_text, sk_text, item, t.schema.hash_key, t.schema.range_key};
  const types::IndexUnits gsi_units = QV_TRY(upkeep.gsis_after_write(store, index_write));
  QV_TRY(upkeep.lsis_after_write(store, index_write));
  // Only a stream record needs the replaced item read back.
  if (t.meta.stream_enabled) QV_TRY(streams::record_stream_event(store, t.meta, *t.name, read_stored(*replaced), item));
  // Charged by the new item's size; that of the replaced one does not matter.
  add_units(units, write_units(size), gsi_units);
  // The key text is moved away last, because the index steps above still need it.
  candidates.push_back(Candidate{t.name, std::move(pk_text), &t.schema.hash_key, pk_value});
  return {};
}

errors::Status apply_delete(storage::Storage& store, const CheckedTable& t,
                            const DeleteRequest& del, TableUnits& units, std::vector<Candidate>& candidates) {
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(del.key, t.schema));
  auto deleted_json = store.delete_item(*t.name, pk_text, sk_text);
  if (!deleted_json) return Err{storage::operation_error(deleted_json.error())};
  // The old row is needed twice: its size sets the price and its content goes to the stream
  // record.
  const std::optional<Item> deleted = read_stored(*deleted_json);
  const types::IndexUnits gsi_units =
      QV_TRY(gsi::maintain_gsis_after_delete(store, *t.name, t.meta, pk_text, sk_text));
  QV_TRY(lsi::maintain_lsis_after_delete(store, *t.name, t.meta, pk_text, sk_text));
  if (deleted) QV_TRY(streams::record_stream_event(store, t.meta, *t.name, deleted, std::nullopt));
  // A removed item of 2500 bytes costs 3523 / 1024 = 3 units; a key that matched nothing costs 1.
  add_units(units, deleted ? write_units(types::item_size(*deleted)) : 1.0, gsi_units);
  candidates.push_back(Candidate{t.name, std::move(pk_text), &t.schema.hash_key, del.key.at(t.schema.hash_key)});
  return {};
}

}  // namespace

// Supplies the list shown in the refusal text of validate_shape. A delete comes out as
// WriteRequest { put_request: None, delete_request: Some(DeleteRequest { key: {...} }) }, and
// neighbours are joined by a comma and a blank.
std::string write_requests_debug_text(const std::vector<WriteRequest>& requests) {
  std::string out = "[";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) out += ", ";
    out += "WriteRequest { put_request: ";
    if (const auto& put = requests[i].put_request) {
      out += "Some(PutRequest { item: ";
      write_map_debug(out, put->item);
      out += " })";
    } else {
      out += "None";
    }
    out += ", delete_request: ";
    if (const auto& del = requests[i].delete_request) {
      out += "Some(DeleteRequest { key: ";
      write_map_debug(out, del->key);
      out += " })";
    } else {
      out += "None";
    }
    out += " }";
  }
  out.push_back(']');
  return out;
}

errors::Result<BatchWriteItemResponse> execute(storage::Storage& store, const BatchWriteItemRequest& request,
                                               const IndexUpkeep& upkeep) {
  QV_TRY(validate_shape(request));
  const std::vector<CheckedTable> tables = QV_TRY(check_tables(store, request));

  // Every write of the batch, its index rows and its change records commit together or
  // not at all: a caller told only of an error must not find half the batch applied.
  Applied applied = QV_TRY(helpers::with_write_transaction<Applied>(store, [&]() -> errors::Result<Applied> {
    Applied a;
    // One slot per table up front, so that units[i] belongs to tables[i] here and in the capacity
    // loop below.
    a.units.resize(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const CheckedTable& t = tables[i];
      // Writes run in request order within a table. An error leaves the lambda at once and skips
      // the writes that follow.
      for (const auto& w : *t.requests) {
        if (w.put_request) {
          QV_TRY(apply_put(store, t, *w.put_request, upkeep, a.units[i], a.candidates));
        } else {
          QV_TRY(apply_delete(store, t, *w.delete_request, a.units[i], a.candidates));
        }
      }
    }
    return a;
  }));

  BatchWriteItemResponse response;
  const auto& capacity_choice = request.return_consumed_capacity;
  if (capacity_choice == "TOTAL" || capacity_choice == "INDEXES") {
    response.consumed_capacity.emplace();
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (auto c = types::consumed_capacity_with_secondary_indexes(*tables[i].name, applied.units[i].total,
                                                                   applied.units[i].gsi, {}, *capacity_choice))
        response.consumed_capacity->push_back(std::move(*c));
    }
  }

  if (request.return_item_collection_metrics == "SIZE") {
    std::map<std::string, std::vector<types::ItemCollectionMetrics>> metrics;
    // Several writes to one partition give one entry: the first candidate is used and the rest are
    // skipped. The views point into the request and into applied, neither of which changes during
    // the loop.
    std::set<std::pair<std::string_view, std::string_view>> handled;
    for (const auto& c : applied.candidates) {
      if (!handled.emplace(*c.table, c.pk_text).second) continue;
      // Runs after all writes, so the metrics can describe the partition as the whole batch left
      // it.
      const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, *c.table));
      auto built = QV_TRY(helpers::build_item_collection_metrics(store, meta, *c.table, c.pk_text, *c.pk_name,
                                                                 c.pk_value, request.return_item_collection_metrics));
      if (built) metrics[*c.table].push_back(std::move(*built));
    }
    // Left absent rather than empty when no table had anything to report.
    if (!metrics.empty()) response.item_collection_metrics = std::move(metrics);
  }
  return response;
}

}  // namespace tessaloy::actions::batch_write_item
