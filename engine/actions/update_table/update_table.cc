/*
 * Carries out UpdateTable against the storage: it judges the request against the stored table,
 * applies the changes in one write transaction and answers with the table as committed. The checks
 * only read, and their order decides which error a request with several faults receives. They also
 * prepare what the transaction uses: the decoded index list, the merged attribute definitions, the
 * old and new capacity units and the change time. The transaction edits that index list as it
 * creates and drops indexes, then writes it back. The only state shared between calls is the last
 * timestamp, kept in an atomic.
 */
#include "engine/actions/update_table/update_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text/ascii.h"
#include "engine/actions/create_table/shared_rules.h"
#include "engine/actions/describe/table_description.h"
#include "engine/actions/gsi.h"
#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/streams/stream_common.h"
#include "engine/actions/update_table/validate.h"
#include "engine/storage/storage.h"
#include "engine/streams/streams.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::update_table {

namespace {

using common::Err;
using errors::TessaloyError;
namespace texts = validation::texts;
using common::text::fill;

constexpr std::string_view kUpdating = "UPDATING";
constexpr double kTimestampStep = 0.001;

// Counts list elements, not actions, so one element holding both a Create and a Delete counts
// once.
constexpr std::size_t kMaxIndexUpdates = 5;

// The last update time handed out in this process.
std::atomic<double> g_last_update_timestamp{0.0};

// Passes a storage result through and converts its failure with operation_error, so that QV_TRY
// around a storage call returns an error fit for the caller of execute.
template <class T>
errors::Result<T> checked(errors::Result<T>&& r) {
  if (!r) return Err{storage::operation_error(r.error())};
  return std::move(r).value();
}

errors::Status checked(errors::Status&& r) {
  if (!r) return Err{storage::operation_error(r.error())};
  return {};
}

bool has_index(const std::vector<types::GlobalSecondaryIndex>& indexes, std::string_view name) {
  return std::any_of(indexes.begin(), indexes.end(),
                     [&](const types::GlobalSecondaryIndex& g) { return g.index_name == name; });
}

// The stored throughput record, or none when the column is empty or does not read as one.
std::optional<StoredProvisionedThroughput> read_stored(const storage::TableMetadata& meta) {
  // With no record, execute takes the stored units as 0/0, so a first positive capacity counts as
  // an increase.
  if (!meta.provisioned_throughput) return std::nullopt;
  auto r = StoredProvisionedThroughput::from_text(*meta.provisioned_throughput);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

// The attribute names that key the table or one of its existing indexes.
std::set<std::string> stored_key_attributes(const storage::TableMetadata& meta,
                                            const std::vector<types::GlobalSecondaryIndex>& gsis) {
  // A set, because the table and its indexes often share key attributes. Indexes that the same
  // request deletes still count, as the list passed in is the one from before the transaction.
  std::set<std::string> out;
  auto add = [&](const std::vector<types::KeySchemaElement>& ks) {
    for (const auto& e : ks) out.insert(e.attribute_name);
  };
  if (auto ks = types::key_schema_from_json_text(meta.key_schema)) add(*ks);
  for (const auto& g : gsis) add(g.key_schema);
  if (meta.lsi_definitions) {
    if (auto lsis = types::local_secondary_indexes_from_json_text(*meta.lsi_definitions)) {
      for (const auto& l : *lsis) add(l.key_schema);
    }
  }
  return out;
}

// The request's definitions merged into the stored ones by AttributeName: a new name is
// added, an existing one takes the request's type, except for an attribute that already
// keys the table or an index, whose stored type stays (the stored rows are keyed by it).
std::vector<types::AttributeDefinition> merge_definitions(std::vector<types::AttributeDefinition> stored,
                                                          const std::vector<types::AttributeDefinition>& requested,
                                                          const std::set<std::string>& keyed) {
  // With a:S keyed and g:S not, a request for a:N, g:N and h:N gives a:S, g:N, h:N. The search is
  // repeated for each definition, so an iterator is never used after push_back may have moved the
  // elements, and a name repeated in the request finds the entry it has just added.
  for (const auto& d : requested) {
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const types::AttributeDefinition& s) { return s.attribute_name == d.attribute_name; });
    if (it == stored.end()) {
      stored.push_back(d);
    } else if (!keyed.contains(d.attribute_name)) {
      it->attribute_type = d.attribute_type;
    }
  }
  return stored;
}

// Fills a new index from every stored item, one page of rows at a time. An item without the
// index's key attributes, or with a value of another kind than S, N or B there, gets no row.
errors::Status backfill(storage::Storage& store, std::string_view table, const IndexDef& def,
                        const helpers::KeySchema& key) {
  storage::ScanParams params;
  params.limit = kBackfillPageRows;
  for (;;) {
    // Both the scanned rows and the rows built from them are held for one page only, which bounds
    // memory on a large table.
    auto rows = QV_TRY(checked(store.scan_items(table, params)));
    std::vector<storage::GsiItemRow> index_rows;
    index_rows.reserve(rows.size());
    for (const auto& row : rows) {
      auto item = types::item_from_json_text(row.item_json);
      // A stored item that does not parse ends the whole operation with an internal error, unlike
      // an item that merely lacks the index keys, which is skipped below.
      if (!item) return Err{TessaloyError::internal_server_error(std::string(texts::kBadItemJson) + item.error())};
      auto built = gsi::build_gsi_row(def, *item, row.pk, row.sk, key.hash_key, key.range_key);
      if (built) index_rows.push_back(std::move(built->row));
    }
    QV_TRY(checked(store.insert_gsi_items(table, def.index_name, index_rows)));
    // A short page means the table is exhausted. When the row count is an exact multiple of the
    // page size, one more scan returns no rows and ends the loop here. It also guards the back()
    // calls below, which need a row to exist.
    if (rows.size() < kBackfillPageRows) return {};
    params.start_pk = rows.back().pk;
    params.start_sk = rows.back().sk;
  }
}

// Clamps before the cast: a negative count such as -1 would otherwise wrap to the largest 64-bit
// value.
std::uint64_t shown_units(std::int64_t units) { return units > 0 ? static_cast<std::uint64_t>(units) : 0; }

}  // namespace

// Returns a time strictly later than any earlier one from the same atomic, even if the clock
// stands still or steps back: with 100.0 handed out last, a clock of 100.0 or 99.0 gives 100.001.
// The negated comparison also turns a NaN clock into 0. If another thread stores first, the
// exchange reloads previous and next is worked out again, so two callers never receive the same
// value.
double next_update_timestamp(std::atomic<double>& last, double now) {
  if (!(now > 0)) now = 0;
  double previous = last.load();
  double next;
  do {
    next = now > previous ? now : previous + kTimestampStep;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

errors::Result<UpdateTableResponse> execute(storage::Storage& store, const UpdateTableRequest& request) {
  QV_TRY(validate_update_request(request));
  const std::string& table = request.table_name;
  const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, table));

  // ---- checks against the stored table; nothing is written before they all pass
  const std::string current_mode = meta.billing_mode.value_or(std::string(create_table::kProvisioned));
  const std::optional<Value>& pt = request.provisioned_throughput;
  const auto& mode = request.billing_mode;
  // Only a request that leaves the mode alone is refused here; one that also asks for PROVISIONED
  // may bring capacity units to an on-demand table.
  if (current_mode == create_table::kPayPerRequest && !mode && pt) {
    return Err{TessaloyError::validation(std::string(create_table::kNeitherCapacityOnDemand))};
  }
  // Applies even when the table is already provisioned: naming the mode means naming the units
  // too.
  if (mode && *mode == create_table::kProvisioned && !pt) {
    return Err{TessaloyError::validation(std::string(texts::kProvisionedNeedsThroughput))};
  }
  const std::optional<StoredProvisionedThroughput> stored_pt = read_stored(meta);
  const std::int64_t stored_read = stored_pt ? stored_pt->read_capacity_units : 0;
  const std::int64_t stored_write = stored_pt ? stored_pt->write_capacity_units : 0;
  std::int64_t new_read = stored_read;
  std::int64_t new_write = stored_write;
  if (pt) std::tie(new_read, new_write) = requested_units(*pt);
  // Repeating the stored units is refused only when nothing else about the mode changes. With 5/6
  // stored, a request for 5/6 fails on a provisioned table, but the same units pass when they
  // accompany a switch from on-demand to PROVISIONED.
  if (pt && pt->is_object() && new_read == stored_read && new_write == stored_write &&
      (!mode || (*mode == create_table::kProvisioned && current_mode == create_table::kProvisioned))) {
    return Err{TessaloyError::validation(
        fill(texts::kThroughputUnchanged, {std::to_string(stored_read), std::to_string(new_read),
                                           std::to_string(stored_write), std::to_string(new_write)}))};
  }

  // The stored definitions are read whole first, so that a damaged list is reported as such.
  QV_TRY(gsi::parse_gsi_defs(meta));
  std::vector<types::GlobalSecondaryIndex> indexes;
  if (meta.gsi_definitions) {
    auto decoded = types::global_secondary_indexes_from_json_text(*meta.gsi_definitions);
    if (!decoded) return Err{TessaloyError::internal_server_error(decoded.error())};  // read the same way just above
    indexes = std::move(*decoded);
  }

  // Both arms of the conditional below are const lvalues, so updates refers to the request's own
  // list without copying it, and an absent list is treated as an empty one that outlives the call.
  static const std::vector<GlobalSecondaryIndexUpdate> kNoUpdates;
  const auto& updates = request.global_secondary_index_updates ? *request.global_secondary_index_updates : kNoUpdates;
  for (const auto& u : updates) {
    if (u.update && !has_index(indexes, u.update->index_name)) {
      return Err{TessaloyError::validation(std::string(texts::kIndexUpdateBlocked))};
    }
  }
  // Comes after the name check, so six updates of which one names an unknown index are answered
  // with the index error, not the limit.
  if (updates.size() > kMaxIndexUpdates)
    return Err{TessaloyError::limit_exceeded(std::string(texts::kTooManyIndexUpdates))};

  auto stored_defs = types::attribute_definitions_from_json_text(meta.attribute_definitions);
  if (!stored_defs) {
    return Err{TessaloyError::internal_server_error(std::string(texts::kBadAttrDefsJson) + stored_defs.error())};
  }
  // Only one arm runs, so the stored definitions are moved from once. The key attributes are read
  // from meta and the index list, never from the moved definitions.
  const std::vector<types::AttributeDefinition> definitions =
      request.attribute_definitions
          ? merge_definitions(std::move(*stored_defs), *request.attribute_definitions,
                              stored_key_attributes(meta, indexes))
          : std::move(*stored_defs);

  const helpers::KeySchema key = QV_TRY(helpers::parse_key_schema(meta));

  // Each action is judged against the indexes as they stood before the request. Deleting G and
  // creating G in one request is therefore refused as already existing, whatever the order of the
  // elements.
  for (const auto& u : updates) {
    if (u.create) {
      if (has_index(indexes, u.create->index_name)) {
        return Err{TessaloyError::validation(std::string(texts::kIndexExists) + u.create->index_name)};
      }
      // The merged definitions are used, so a new index may be keyed by an attribute that this
      // same request defines.
      QV_TRY(validation::validate_gsi(u.create->to_index(), definitions));
    }
    if (u.del && !has_index(indexes, u.del->index_name)) {
      return Err{helpers::table_not_found(u.del->index_name)};
    }
  }

  // Taken after the last check, so a refused request does not advance the shared timestamp.
  const double timestamp = next_update_timestamp(g_last_update_timestamp, store.clock().now_unix_secs_f64());
  // Both flags can be true at once: going from 5/5 to 10/2 raises the reads and lowers the writes.
  const bool increase = pt && (new_read > stored_read || new_write > stored_write);
  const bool decrease = pt && (new_read < stored_read || new_write < stored_write);

  // ---- every change in one write transaction
  auto applied = helpers::with_write_transaction(store, [&]() -> errors::Status {
    for (const auto& u : updates) {
      if (u.create) {
        types::GlobalSecondaryIndex index = u.create->to_index();
        // The index table has to exist before the backfill inserts rows into it. The definition
        // joins the list last, once its rows are in place, and index is moved from there, so def
        // must be built first.
        QV_TRY(checked(store.create_index_table(table, storage::IndexKind::Gsi, index.index_name)));
        const IndexDef def = QV_TRY(gsi::gsi_to_def(index));
        QV_TRY(backfill(store, table, def, key));
        indexes.push_back(std::move(index));
      }
      if (u.del) {
        QV_TRY(checked(store.drop_index_table(table, storage::IndexKind::Gsi, u.del->index_name)));
        remove_index_definition(indexes, u.del->index_name);
      }
    }
    std::optional<std::string> index_text;
    // When the last index is gone the text stays absent, so the storage receives no value instead
    // of an empty JSON list.
    if (!indexes.empty()) index_text = types::global_secondary_indexes_to_json(indexes);
    QV_TRY(checked(store.update_table_metadata(table, types::attribute_definitions_to_json(definitions), index_text)));

    if (pt) {
      StoredProvisionedThroughput next;
      next.read_capacity_units = new_read;
      next.write_capacity_units = new_write;
      if (stored_pt) {
        next.last_increase_date_time = stored_pt->last_increase_date_time;
        next.last_decrease_date_time = stored_pt->last_decrease_date_time;
      }
      // Always given a value, which the increment below relies on when it dereferences the
      // optional. Going from 5/5 with one decrease recorded to 10/2 stores both times as the new
      // timestamp and a count of 2.
      next.number_of_decreases_today = stored_pt ? stored_pt->number_of_decreases_today.value_or(0) : 0;
      if (increase) next.last_increase_date_time = timestamp;
      if (decrease) {
        next.last_decrease_date_time = timestamp;
        *next.number_of_decreases_today += 1;
      }
      QV_TRY(checked(store.update_provisioned_throughput(table, next.to_text())));
    }
    // Tests presence, not the value: an explicit false is written too, while an absent member
    // leaves the setting as it is.
    if (request.deletion_protection_enabled) {
      QV_TRY(checked(store.update_deletion_protection(table, *request.deletion_protection_enabled)));
    }
    if (request.table_class) QV_TRY(checked(store.update_table_class(table, *request.table_class)));
    if (request.on_demand_throughput) {
      QV_TRY(checked(store.update_on_demand_throughput(table, request.on_demand_throughput->to_json())));
    }
    if (mode) {
      QV_TRY(checked(store.update_billing_mode(table, *mode)));
      // Follows the throughput write above, so on a switch to on-demand the clearing has the last
      // word.
      if (*mode == create_table::kPayPerRequest) QV_TRY(checked(store.clear_provisioned_throughput(table)));
    }
    if (const auto& stream = request.stream_specification) {
      if (stream->stream_enabled) {
        // Takes its own clock reading, so the label need not match the timestamp stored with the
        // throughput.
        const std::string label = streams::stream_label(store.clock().now_unix_secs_f64());
        const std::string_view view_type =
            stream->stream_view_type ? std::string_view(*stream->stream_view_type) : stream_common::kDefaultViewType;
        QV_TRY(checked(store.enable_stream(table, view_type, label)));
      } else {
        QV_TRY(checked(store.disable_stream(table)));
      }
    }
    return {};
  });
  if (!applied) return Err{std::move(applied).error()};

  // ---- the answer, from the row as committed
  const storage::TableMetadata after = QV_TRY(helpers::require_table(store, table));
  TableDescription description = build_table_description(after, 0, 0);
  if (pt) {
    // While the change is in progress the service still shows the units in force before it.
    description.table_status = std::string(kUpdating);
    if (auto& shown = description.provisioned_throughput) {
      shown->read_capacity_units = shown_units(stored_read);
      shown->write_capacity_units = shown_units(stored_write);
      // The times and the count come from the new record although the units are the old ones:
      // after 5/5 to 10/2 the answer shows 5/5 with the fresh times and the raised count. If no
      // record can be read, the values from build_table_description stand.
      if (auto now_stored = read_stored(after)) {
        shown->last_increase_date_time = now_stored->last_increase_date_time;
        shown->last_decrease_date_time = now_stored->last_decrease_date_time;
        shown->number_of_decreases_today = now_stored->number_of_decreases_today.value_or(0);
      }
    }
  }
  return UpdateTableResponse{std::move(description)};
}

}  // namespace tessaloy::actions::update_table
