/*
 * Answers a batch of key reads in two stages. validate_request settles what the request alone can
 * show; then execute calls read_table for one table after another, in name order because
 * request_items is a sorted map. One Budget travels through those calls, so sizes counted for
 * earlier tables limit later ones. Table lookup, projection parsing and key-schema checks belong
 * to the second stage: an error there can come after other tables were read, and the answer
 * collected so far is dropped.
 */
#include "engine/actions/batch_get_item/batch_get_item.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/text/ascii.h"
#include "engine/actions/helpers.h"
#include "engine/actions/multi_op_common.h"
#include "engine/actions/names.h"
#include "engine/actions/params.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::batch_get_item {

namespace projection = expressions::projection;
namespace texts = validation::texts;

namespace {

TessaloyError validation_error(std::string message) { return TessaloyError::validation(std::move(message)); }

// What makes two requested keys the same key: per attribute its name, its kind and its
// content, numbers in canonical form (1 and 1.0 name the same item, as they do in the
// table), other contents exactly as given.
using KeyIdentity = std::vector<std::pair<std::string, std::string>>;

// The kind goes in front of the content so that the string 1 and the number 1 stay different,
// while the numbers 1 and 1.0 give equal pairs. Sets and other kinds that no table key can have
// still need an identity, since no schema has been consulted yet.
KeyIdentity key_identity(const Item& key) {
  KeyIdentity id;
  id.reserve(key.size());
  for (const auto& [name, value] : key) {  // Item iterates in byte order of the names
    std::string content(types::kind_name(value.kind()));
    content.push_back(':');
    if (const auto* n = value.if_n()) {
      content += validation::normalize_number_for_dedup(*n);
    } else if (value.is(types::Kind::S) || value.is(types::Kind::B)) {
      content += value.text();
    } else {
      content += value.debug_text();
    }
    id.emplace_back(name, std::move(content));
  }
  return id;
}

// The per-table checks that need no table, in the service's order.
errors::Status validate_entry(const KeysAndAttributes& entry) {
  if (entry.projection_expression && entry.attributes_to_get)
    return Err{validation_error(std::string(texts::kBothProjections))};
  if (entry.expression_attribute_names) {
    // AttributesToGet does not count as an expression, so names beside it alone are refused here;
    // an empty map also counts as given.
    if (!entry.projection_expression) return Err{validation_error(std::string(texts::kNamesWithoutExpression))};
    QV_TRY(params::validate_expression_attribute_names(*entry.expression_attribute_names));
  }
  if (entry.projection_expression && entry.projection_expression->empty())
    return Err{validation_error(std::string(texts::kEmptyProjection))};
  if (entry.attributes_to_get) QV_TRY(params::validate_attributes_to_get_no_duplicates(*entry.attributes_to_get));
  for (const auto& key : entry.keys) {
    for (const auto& [_, value] : key) QV_TRY(validation::validate_attribute_value(value, 0));
  }
  if (entry.keys.size() > 1) {
    std::set<KeyIdentity> seen;
    for (const auto& key : entry.keys) {
      if (!seen.insert(key_identity(key)).second) return Err{validation_error(std::string(texts::kDuplicateKeys))};
    }
  }
  return {};
}

errors::Status validate_request(const BatchGetItemRequest& request) {
  const auto key_count = [](const KeysAndAttributes& entry) { return entry.keys.size(); };
  QV_TRY(multi_op::check_tables(request.request_items,
                                {texts::kBatchGetNoTables, texts::kRequestItemsValueAt, texts::kBatchGetNoKeys},
                                key_count));
  const auto tally = multi_op::tally_requests(request.request_items, key_count);
  // The limit covers the sum over all tables: lists of 50 and 51 keys fail together at 101, though
  // neither does alone.
  if (tally.total > kMaxKeys) {
    return Err{validation_error(common::text::fill(texts::kTooManyKeys, *tally.largest_table))};
  }

  for (const auto& [_, entry] : request.request_items) QV_TRY(validate_entry(entry));
  return {};
}

// Where the reading of one request stands, over all its tables.
struct Budget {
  // Stored sizes of the items accepted so far, taken before projection.
  std::uint64_t used = 0;
  // Once set it stays set for the rest of the request, so a smaller item further on is not slipped
  // in.
  bool exceeded = false;
};

// The unprocessed entry of a table: its keys with the table's reading options.
KeysAndAttributes unprocessed_entry(const KeysAndAttributes& entry, std::vector<Item> keys) {
  KeysAndAttributes out;
  out.keys = std::move(keys);
  out.projection_expression = entry.projection_expression;
  out.expression_attribute_names = entry.expression_attribute_names;
  out.consistent_read = entry.consistent_read;
  return out;
}

struct TableRead {
  std::vector<Item> items;
  std::vector<Item> unprocessed;
  double units = 0;
};

// Resolves the table, its key schema and the projection before looking at the budget, so a missing
// table or a bad expression fails the request even when no key will be read.
errors::Result<TableRead> read_table(storage::Storage& store, const std::string& table,
                                     const KeysAndAttributes& entry, Budget& budget) {
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, table));
  const storage::TableMetadata& meta = *shared_meta;
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));

  const auto* names = entry.expression_attribute_names ? &*entry.expression_attribute_names : nullptr;
  expressions::TrackedExpressionAttributes tracker(names, nullptr);
  std::optional<projection::ProjectionExpr> paths;
  if (entry.projection_expression) {
    auto parsed = projection::parse(*entry.projection_expression);
    if (!parsed) return Err{validation_error(parsed.error())};
    // Names count as used from here on, before any read, so check_unused below does not depend on
    // whether an item is found.
    for (const auto& path : *parsed) tracker.record_path(path);
    paths = std::move(parsed).value();
  } else if (entry.attributes_to_get) {
    paths = params::attributes_to_get_to_projection(*entry.attributes_to_get);
  }

  // Absent and false both mean an eventually consistent read at half price.
  const bool consistent = entry.consistent_read == true;
  TableRead out;
  for (const auto& key : entry.keys) {
    if (budget.exceeded) {
      out.unprocessed.push_back(key);
      continue;
    }
    QV_TRY(helpers::validate_key_only(key, schema));
    auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(key, schema));
    auto stored = store.get_item(table, pk_text, sk_text);
    if (!stored) return Err{storage::operation_error(stored.error())};
    if (!*stored) {
      out.units += consistent ? 1.0 : 0.5;
      continue;
    }
    auto read = types::item_from_json_text(**stored);
    if (!read) return Err{TessaloyError::internal_server_error(std::string(texts::kBadItemJson) + read.error())};
    Item item = std::move(read).value();
    const std::uint64_t size = types::item_size(item);
    // The comparison is strict, so a sum of exactly 16777216 still fits. The item that would pass
    // it has been read but is neither charged nor returned.
    if (budget.used + size > kResponseSizeBudget) {
      budget.exceeded = true;
      out.unprocessed.push_back(key);
      continue;
    }
    budget.used += size;
    // Integer division rounds up to 4096-byte steps: 10012 bytes give 14107 / 4096 = 3 units, or
    // 1.5 without consistency. The size is that of the stored item, so a projection does not make
    // the read cheaper.
    double units = std::max<double>(1.0, static_cast<double>((size + 4095) / 4096));
    out.units += consistent ? units : units * 0.5;
    if (paths) {
      auto projected = projection::apply(item, *paths, tracker, {});
      if (!projected) return Err{validation_error(projected.error())};
      item = std::move(projected).value();
    }
    out.items.push_back(std::move(item));
  }
  // Left until after the key loop, so a wrong key is reported ahead of an unused name.
  QV_TRY(tracker.check_unused());
  return out;
}

}  // namespace

errors::Result<BatchGetItemResponse> execute(storage::Storage& store, const BatchGetItemRequest& request) {
  QV_TRY(validate_request(request));
  Budget budget;
  BatchGetItemResponse response;
  multi_op::TableUnits units;
  for (const auto& [table, entry] : request.request_items) {
    TableRead read = QV_TRY(read_table(store, table, entry, budget));
    units[table] = read.units;
    response.responses.emplace(table, std::move(read.items));
    if (!read.unprocessed.empty())
      response.unprocessed_keys.emplace(table, unprocessed_entry(entry, std::move(read.unprocessed)));
  }

  const auto& choice = request.return_consumed_capacity;
  // Other texts, such as total in lower case, are no error and just leave the capacity out.
  if (choice == "TOTAL" || choice == "INDEXES") {
    response.consumed_capacity = multi_op::capacity_per_table(units, types::consumed_capacity, *choice);
  }
  return response;
}

}  // namespace tessaloy::actions::batch_get_item
