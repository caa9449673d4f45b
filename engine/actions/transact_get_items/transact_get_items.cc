/*
 * Reads several items by key and answers them together or not at all. execute first validates the
 * entries and keeps each key schema, then refuses repeated keys, then reads and projects the
 * items, and finally adds up capacity if asked. Schemas, reasons and responses are filled in
 * request order, so index i means the same entry in each of them. No item is read until the whole
 * batch has passed validation and the duplicate check.
 */
#include "engine/actions/transact_get_items/transact_get_items.h"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "engine/actions/helpers.h"
#include "engine/actions/multi_op_common.h"
#include "engine/actions/transact_write_items/answers.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::transact_get_items {

using common::Err;
using errors::TessaloyError;
using types::Item;
namespace projection = expressions::projection;
namespace texts = transact_write_items;

namespace {

// Joins the entries as JSON objects with ", " and no surrounding brackets, for the message about
// too many entries.
std::string listing(const std::vector<TransactGetItem>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += common::json::to_string(entries[i]);
  }
  return out;
}

// The checks of one entry against its table; the key schema when they pass.
errors::Result<helpers::KeySchema> validate_entry(storage::Storage& store, const TransactGet& get) {
  QV_TRY(validation::validate_table_name(get.table_name));
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, get.table_name));
  // meta refers into shared_meta, so shared_meta must stay in scope as long as meta is used.
  const storage::TableMetadata& meta = *shared_meta;
  helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  QV_TRY(helpers::validate_key_only(get.key, schema));
  return schema;
}

// The entry's item as returned: whole, projected (paths plus the table's key attributes),
// or none when there is no item or the projection leaves nothing.
errors::Result<std::optional<Item>> read_entry(storage::Storage& store, const TransactGet& get,
                                               const helpers::KeySchema& schema) {
  auto [pk, sk] = QV_TRY(helpers::extract_key_strings(get.key, schema));
  auto row = store.get_item(get.table_name, pk, sk);
  if (!row) return Err{storage::operation_error(row.error())};
  std::optional<Item> item;
  if (*row) {
    // A stored row that cannot be parsed is the store's problem, not the caller's, so it becomes
    // an internal error and not a validation one.
    auto read = types::item_from_json_text(**row);
    if (!read)
      return Err{TessaloyError::internal_server_error(std::string(texts::kUnreadableStoredItem) + read.error())};
    item = std::move(read).value();
  }

  const auto* names = get.expression_attribute_names ? &*get.expression_attribute_names : nullptr;
  expressions::TrackedExpressionAttributes tracker(names, nullptr);
  // The projection is parsed and tracked even when no item was found, so a syntax error or an
  // unused name is refused whether or not the key exists.
  if (get.projection_expression) {
    auto paths = projection::parse(*get.projection_expression);
    if (!paths) return Err{TessaloyError::validation(paths.error())};
    projection::track_projection_expr(tracker, *paths);
    if (item) {
      // This first pass leaves the keys out to learn whether the projection matches anything. If
      // the keys were added at once, an item with none of the requested paths would come back as
      // its bare keys instead of as no item.
      auto projected = projection::apply(*item, *paths, tracker, {});
      if (!projected) return Err{TessaloyError::validation(projected.error())};
      if (projected->empty()) {
        item.reset();
      } else {
        std::vector<std::string> keys{schema.hash_key};
        if (schema.range_key) keys.push_back(*schema.range_key);
        auto with_keys = projection::apply(*item, *paths, tracker, keys);
        if (!with_keys) return Err{TessaloyError::validation(with_keys.error())};
        item = std::move(with_keys).value();
      }
    }
  }
  QV_TRY(tracker.check_unused());
  return item;
}

}  // namespace

errors::Result<TransactGetItemsResponse> execute(storage::Storage& store, const TransactGetItemsRequest& request) {
  const auto& entries = request.transact_items;
  if (entries.empty()) return Err{TessaloyError::validation(std::string(texts::kNoTransactItems))};
  if (entries.size() > texts::kMaxEntries) return Err{texts::too_many_entries(listing(entries))};
  std::vector<helpers::KeySchema> schemas;
  std::vector<errors::CancellationReason> reasons;
  bool failed = false;
  // Validation failures are collected so that the cancellation lists one reason per entry: a good
  // entry followed by a bad one gives the "none" reason and then the real one. An error of another
  // kind ends the request at once.
  for (const auto& entry : entries) {
    auto schema = validate_entry(store, entry.get);
    if (schema) {
      schemas.push_back(std::move(schema).value());
      reasons.push_back(errors::CancellationReason{std::string(texts::kReasonNone), std::nullopt, std::nullopt});
    } else if (schema.error().kind() == errors::ErrorKind::Validation) {
      failed = true;
      // An empty schema keeps the positions aligned; it is never used, since a failed batch
      // returns before the schemas are read.
      schemas.emplace_back();
      reasons.push_back(texts::reason_for(schema.error()));
    } else {
      return Err{std::move(schema).error()};
    }
  }
  if (failed) return Err{texts::transaction_cancelled(std::move(reasons))};

  // An item is identified by its table and extracted key strings. Keeping them as a tuple, not as
  // joined text, means that different splits of the same characters cannot collide.
  std::set<std::tuple<std::string, std::string, std::string>> identities;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [pk, sk] = QV_TRY(helpers::extract_key_strings(entries[i].get.key, schemas[i]));
    if (!identities.emplace(entries[i].get.table_name, std::move(pk), std::move(sk)).second)
      return Err{TessaloyError::validation(std::string(texts::kDuplicateTransactItem))};
  }

  TransactGetItemsResponse response;
  response.responses.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto item = QV_TRY(read_entry(store, entries[i].get, schemas[i]));
    // A missing item still takes a slot, so later responses do not shift.
    response.responses.push_back(TransactGetResponse{std::move(item)});
  }

  const auto& choice = request.return_consumed_capacity;
  // An absent choice equals neither text, so capacity is then left out.
  if (choice == "INDEXES" || choice == "TOTAL") {
    multi_op::TableUnits units;
    for (size_t i = 0; i < entries.size(); ++i) {
      // An entry without an item still costs 2 units. Otherwise it costs 2 for each started 4096
      // bytes: 4096 bytes give 2 units, 4097 give 4.
      double u = 2;
      if (const auto& item = response.responses[i].item) {
        const double size = static_cast<double>(types::item_size(*item));
        u = 2 * std::max(1.0, std::ceil(size / 4096.0));
      }
      // Entries on the same table add up: costs of 2 and 4 are reported as 6.
      units[entries[i].get.table_name] += u;
    }
    response.consumed_capacity = multi_op::capacity_per_table(units, types::transactional_read_capacity, *choice);
  }
  return response;
}

}  // namespace tessaloy::actions::transact_get_items
