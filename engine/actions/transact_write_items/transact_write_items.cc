/*
 * Carries out a transactional write: execute checks the whole request, runs the entries inside one
 * write transaction, then works out the consumed capacity. A request that fails the checks gets a
 * plain error, whereas failures while running are gathered into one cancellation error with a
 * reason per entry. Each action follows the same path: validate the key, evaluate the condition,
 * check for unused placeholders, then change the row, its index rows and its change record. One
 * tracker per action collects the placeholders in use, so the unused check must come after every
 * expression has been walked.
 */
#include "engine/actions/transact_write_items/transact_write_items.h"

#include <cmath>
#include <set>
#include <tuple>

#include "common/json/writer.h"
#include "engine/actions/gsi.h"
#include "engine/actions/helpers.h"
#include "engine/actions/item_op_common.h"
#include "engine/actions/lsi.h"
#include "engine/actions/multi_op_common.h"
#include "engine/actions/names.h"
#include "engine/actions/transact_write_items/answers.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/update.h"
#include "engine/storage/hash_prefix.h"
#include "engine/streams/streams.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::transact_write_items {

using types::AttributeValue;
namespace condition = expressions::condition;
namespace update = expressions::update;

namespace {

constexpr std::string_view kExactlyOneAction = "TransactItem must contain exactly one action";
constexpr std::string_view kAggregateTooLarge =
    "Collection size of items exceeded, which can also be caused by the aggregate size of the items in the "
    "transaction exceeding the 4MB limit";
constexpr std::string_view kAllOld = "ALL_OLD";
// 4 x 1024 x 1024 bytes; a total of exactly this size is still accepted.
constexpr std::uint64_t kMaxAggregateSize = 4194304;

// The action of an entry, whichever kind it is.
struct Action {
  // Both pointers refer into the entry the action was taken from, so an Action must not outlive
  // that entry.
  const std::string* table_name = nullptr;
  const Item* key_source = nullptr;  // the Put's Item or the action's Key
  bool is_put = false;
};

// Counts the kinds that are set, from 0 to 4; callers accept only 1.
int action_count(const TransactWriteItem& e) {
  return int(e.put.has_value()) + int(e.update.has_value()) + int(e.del.has_value()) +
         int(e.condition_check.has_value());
}

// Needs an entry with exactly one kind. With none set, the last line would dereference an empty
// optional, so callers test action_count first.
Action action_of(const TransactWriteItem& e) {
  if (e.put) return {&e.put->table_name, &e.put->item, true};
  if (e.update) return {&e.update->table_name, &e.update->key, false};
  if (e.del) return {&e.del->table_name, &e.del->key, false};
  return {&e.condition_check->table_name, &e.condition_check->key, false};
}

std::uint64_t attributes_size(const Item& item) { return types::item_size(item); }

// Shows the entries as their JSON texts joined by ", " in square brackets, for the message that
// refuses an overlong list.
std::string listing(const std::vector<TransactWriteItem>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += common::json::to_string(TransactWriteItem::serialize(entries[i]));
  }
  out += "]";
  return out;
}

// The storage key texts of an action. A key attribute missing from the request is the
// client's mistake and is reported as the single-item operations report it.
errors::Result<std::pair<std::string, std::string>> key_texts(const Action& a, const helpers::KeySchema& schema) {
  // Extraction is tried first and the validators run only when it fails, because their error is
  // the one the client should see. If they find nothing wrong, the extraction error itself is
  // returned.
  auto texts = helpers::extract_key_strings(*a.key_source, schema);
  if (texts) return texts;
  QV_TRY(a.is_put ? helpers::validate_item_keys(*a.key_source, schema)
                  : helpers::validate_key_only(*a.key_source, schema));
  return texts;
}

// One table of the request with its key schema, read once.
struct TableInfo {
  storage::TableMetadata meta;
  helpers::KeySchema schema;
};

// Checks the name before the store is asked about it. The schema is filled in second because it is
// parsed from the metadata just read.
errors::Result<TableInfo> table_info(storage::Storage& store, const std::string& name) {
  QV_TRY(validation::validate_table_name(name));
  TableInfo info{QV_TRY(helpers::require_table_for_item_op(store, name)), {}};
  info.schema = QV_TRY(helpers::parse_key_schema(info.meta));
  return info;
}

// The stored item under the key texts: none without a row; an unreadable row fails.
errors::Result<std::optional<Item>> read_existing(storage::Storage& store, std::string_view table,
                                                  const std::string& pk, const std::string& sk) {
  // Three outcomes stay apart: a storage failure, no row (an empty optional) and a row. Text that
  // does not parse is an error and never passes for a missing item, which could let a condition on
  // absence succeed.
  auto row = store.get_item(table, pk, sk);
  if (!row) return Err{storage::operation_error(row.error())};
  if (!*row) return std::optional<Item>();
  auto item = types::item_from_json_text(**row);
  if (!item) return Err{TessaloyError::internal_server_error(std::string(kUnreadableStoredItem) + item.error())};
  return std::optional<Item>(std::move(item).value());
}

// A row handed back by a replace or delete, read back for the change record.
errors::Result<std::optional<Item>> read_row(const std::optional<std::string>& row) {
  if (!row) return std::optional<Item>();
  auto item = types::item_from_json_text(*row);
  if (!item) return Err{TessaloyError::internal_server_error(std::string(kUnreadableStoredItem) + item.error())};
  return std::optional<Item>(std::move(item).value());
}

// The item a failed condition reports: the stored item when ALL_OLD is asked for and the
// item has attributes.
std::optional<Item> report_item(const std::optional<std::string>& return_values, const std::optional<Item>& existing) {
  // A missing choice compares unequal to ALL_OLD, so nothing is reported unless it was asked for
  // by that exact spelling.
  if (return_values == kAllOld && existing && !existing->empty()) return existing;
  return std::nullopt;
}

// Parses a condition only to record its placeholders; a parse failure is reported when the
// condition is checked.
void walk_if_parses(const std::string& text, const expressions::TrackedExpressionAttributes& tracker) {
  auto parsed = condition::parse(text);
  if (parsed) condition::walk_condition(*parsed, tracker);
}

// The placeholder tracker over an action's names and values.
template <class A>
expressions::TrackedExpressionAttributes tracker_for(const A& action) {
  // A null pointer tells the tracker that the action gave no such map.
  const auto* names = action.expression_attribute_names ? &*action.expression_attribute_names : nullptr;
  const auto* values = action.expression_attribute_values ? &*action.expression_attribute_values : nullptr;
  return expressions::TrackedExpressionAttributes(names, values);
}

// The condition a Put or Delete may carry, checked against the stored item; the stored
// item is read only when there is a condition.
template <class A>
errors::Status check_optional_condition(storage::Storage& store, const A& action, const std::string& pk,
                                        const std::string& sk,
                                        const expressions::TrackedExpressionAttributes& tracker) {
  if (!action.condition_expression) return {};
  walk_if_parses(*action.condition_expression, tracker);
  auto existing = QV_TRY(read_existing(store, action.table_name, pk, sk));
  // A missing row is evaluated as an item without attributes, so a condition that requires an
  // attribute to be absent can hold for it.
  return check_condition_tracked(*action.condition_expression, existing.value_or(Item{}), tracker,
                                 report_item(action.return_values_on_condition_check_failure, existing));
}

// Stores the item with its index rows and change record. The old image is `known_old`
// when the caller read it already, else the row the write replaced.
errors::Status write_item(storage::Storage& store, const TableInfo& t, const std::string& table,
                          const std::string& pk, const std::string& sk, const Item& item, std::uint64_t size,
                          const AttributeValue* pk_value, const std::optional<Item>* known_old) {
  const std::string json = types::item_to_json(item);
  const std::string hash_prefix = pk_value ? storage::compute_hash_prefix(*pk_value) : std::string();
  // The row goes in before the index rows and the change record. A failure in a later step returns
  // with the row already written, so this must run inside a transaction.
  auto replaced = store.put_item_with_hash(table, pk, sk, json, static_cast<std::int64_t>(size), hash_prefix);
  if (!replaced) return Err{storage::operation_error(replaced.error())};
  QV_TRY(gsi::maintain_gsis_after_write(store, table, t.meta, pk, sk, item, t.schema.hash_key, t.schema.range_key));
  QV_TRY(lsi::maintain_lsis_after_write(store, table, t.meta, pk, sk, item, t.schema.hash_key, t.schema.range_key));
  // known_old has three cases. A null pointer means the caller did not read the row, so the
  // replaced text is parsed. A pointer to an empty optional means the caller looked and found no
  // row. Otherwise it holds the old item.
  std::optional<Item> old;
  if (known_old) {
    old = *known_old;
  } else {
    old = QV_TRY(read_row(*replaced));
  }
  return streams::record_stream_event(store, t.meta, table, old, item);
}

const AttributeValue* find(const Item& item, const std::string& name) {
  auto it = item.find(name);
  return it == item.end() ? nullptr : &it->second;
}

// Works on a copy whose sets are normalised, and takes the size, the key texts and the stored JSON
// from that copy, so that they agree with each other. Nothing is written until every check has
// passed.
errors::Status execute_put_action(storage::Storage& store, const TableInfo& t, const TransactPut& put) {
  QV_TRY(helpers::validate_item_keys(put.item, t.schema));
  QV_TRY(validation::validate_item_attribute_values(put.item));
  Item copy = put.item;
  validation::normalize_item_sets(copy);
  const std::uint64_t size = types::item_size(copy);
  // An item of exactly kMaxItemSize is accepted.
  if (size > helpers::kMaxItemSize) return Err{TessaloyError::validation(std::string(helpers::kItemTooLarge))};
  auto [pk, sk] = QV_TRY(helpers::extract_key_strings(copy, t.schema));

  auto tracker = tracker_for(put);
  QV_TRY(check_optional_condition(store, put, pk, sk, tracker));
  // Comes after the condition, so a failed condition is reported ahead of an unused placeholder.
  QV_TRY(tracker.check_unused());
  return write_item(store, t, put.table_name, pk, sk, copy, size, find(copy, t.schema.hash_key), nullptr);
}

// Fails when the action's path starts at one of the table's key attributes.
errors::Status validate_not_key_attr(const expressions::Path& path, const helpers::KeySchema& schema,
                                     const expressions::TrackedExpressionAttributes& tracker) {
  // Only the first step of a path matters. With a hash key named pk, both pk and pk.x are refused,
  // while a.pk passes because it lies inside another attribute.
  if (path.empty() || !path.front().is_attribute()) return {};
  // The name is resolved before it is compared, so a key attribute written as a placeholder such
  // as #k is caught as well.
  auto name = tracker.resolve_name(*path.front().attribute_name());
  if (!name) return Err{TessaloyError::validation(name.error())};
  if (*name == schema.hash_key || (schema.range_key && *name == *schema.range_key))
    return Err{helpers::key_attribute_error(*name)};
  return {};
}

// Reads the stored item once and uses it for the condition, as the base of the new item and as the
// old image of the change record. The update is applied to a separate copy, which keeps that old
// image intact.
errors::Status execute_update_action(storage::Storage& store, const TableInfo& t, const TransactUpdate& u) {
  QV_TRY(helpers::validate_key_only(u.key, t.schema));
  auto [pk, sk] = QV_TRY(helpers::extract_key_strings(u.key, t.schema));
  auto existing = QV_TRY(read_existing(store, u.table_name, pk, sk));

  auto tracker = tracker_for(u);
  // Both expressions are walked for their placeholders before either is evaluated. A syntax error
  // in the update expression is passed over here and reported by the second parse further down, so
  // a failed condition takes precedence over it.
  if (u.condition_expression) walk_if_parses(*u.condition_expression, tracker);
  if (auto parsed = update::parse(u.update_expression)) update::track_update_expr(tracker, *parsed);

  if (u.condition_expression) {
    QV_TRY(check_condition_tracked(*u.condition_expression, existing.value_or(Item{}), tracker,
                                   u.return_values_on_condition_check_failure == kAllOld ? existing : std::nullopt));
  }

  Item item = existing.value_or(Item{});
  // Updating a missing row creates it, starting from the key attributes: the key {"pk": "a"} with
  // SET n = 1 stores both pk and n.
  if (!existing) {
    for (const auto& [name, value] : u.key) item.insert_or_assign(name, value);
  }
  auto parsed = update::parse(u.update_expression);
  if (!parsed) return Err{TessaloyError::validation(parsed.error())};
  // Refusing changes to key attributes keeps the new item in step with pk and sk, which were taken
  // from the request's key and are not computed again.
  QV_TRY(item_op::check_update_paths(
      *parsed, [&](const expressions::Path& p) { return validate_not_key_attr(p, t.schema, tracker); }));
  if (auto s = update::apply(item, *parsed, tracker); !s) return Err{TessaloyError::validation(s.error())};
  QV_TRY(tracker.check_unused());
  // The rules for values and size are applied to the result, since an update can make an
  // acceptable stored item break them.
  QV_TRY(validation::validate_item_attribute_values(item));
  validation::normalize_item_sets(item);
  const std::uint64_t size = types::item_size(item);
  if (size > helpers::kMaxItemSize) return Err{TessaloyError::validation(std::string(helpers::kItemTooLarge))};
  // Passes the item read above, even when it is empty, so write_item need not parse the replaced
  // row again.
  return write_item(store, t, u.table_name, pk, sk, item, size, find(u.key, t.schema.hash_key), &existing);
}

// Deleting a missing row succeeds: the index clean-up still runs, but no change record is written
// because there is no old image.
errors::Status execute_delete_action(storage::Storage& store, const TableInfo& t, const TransactDelete& d) {
  QV_TRY(helpers::validate_key_only(d.key, t.schema));
  auto [pk, sk] = QV_TRY(helpers::extract_key_strings(d.key, t.schema));
  auto tracker = tracker_for(d);
  QV_TRY(check_optional_condition(store, d, pk, sk, tracker));
  QV_TRY(tracker.check_unused());
  auto removed = store.delete_item(d.table_name, pk, sk);
  if (!removed) return Err{storage::operation_error(removed.error())};
  QV_TRY(gsi::maintain_gsis_after_delete(store, d.table_name, t.meta, pk, sk));
  QV_TRY(lsi::maintain_lsis_after_delete(store, d.table_name, t.meta, pk, sk));
  auto old = QV_TRY(read_row(*removed));
  if (!old) return {};
  return streams::record_stream_event(store, t.meta, d.table_name, old, std::nullopt);
}

// Writes nothing; its outcome only decides whether the transaction as a whole goes through.
errors::Status execute_condition_check_action(storage::Storage& store, const TableInfo& t,
                                              const TransactConditionCheck& c) {
  QV_TRY(helpers::validate_key_only(c.key, t.schema));
  auto [pk, sk] = QV_TRY(helpers::extract_key_strings(c.key, t.schema));
  auto existing = QV_TRY(read_existing(store, c.table_name, pk, sk));
  auto tracker = tracker_for(c);
  walk_if_parses(c.condition_expression, tracker);
  QV_TRY(check_condition_tracked(c.condition_expression, existing.value_or(Item{}), tracker,
                                 report_item(c.return_values_on_condition_check_failure, existing)));
  return tracker.check_unused();
}

// The request checks, before any data is touched.
errors::Status check_request(storage::Storage& store, const TransactWriteItemsRequest& request) {
  const auto& entries = request.transact_items;
  if (entries.empty()) return Err{TessaloyError::validation(std::string(kNoTransactItems))};
  // 100 entries pass and 101 are refused.
  if (entries.size() > kMaxEntries) return Err{too_many_entries(listing(entries))};

  // Identity is the table name with both key texts, whatever the action. A ConditionCheck and a
  // Put on one item therefore clash, while equal keys in two tables do not.
  std::set<std::tuple<std::string, std::string, std::string>> identities;
  for (const auto& entry : entries) {
    // An entry naming several actions is refused as a whole: running one of them and
    // dropping the others would report success for writes that never happened.
    if (action_count(entry) != 1) return Err{TessaloyError::validation(std::string(kExactlyOneAction))};
    const Action a = action_of(entry);
    const TableInfo t = QV_TRY(table_info(store, *a.table_name));
    auto [pk, sk] = QV_TRY(key_texts(a, t.schema));
    if (!identities.emplace(*a.table_name, std::move(pk), std::move(sk)).second)
      return Err{TessaloyError::validation(std::string(kDuplicateTransactItem))};
  }

  std::uint64_t total = 0;
  for (const auto& entry : entries) total += get_action_table_and_size(entry).second;
  if (total > kMaxAggregateSize) return Err{TessaloyError::validation(std::string(kAggregateTooLarge))};
  return {};
}

}  // namespace

namespace execute_put {
errors::TessaloyError json_error(std::string message) {
  return TessaloyError::internal_server_error(std::move(message));
}
}  // namespace execute_put

// Keeps two kinds of failure apart: a condition that cannot be parsed or evaluated is a validation
// error, and one that is simply false is a failed check, which may carry the stored item in
// `report`.
errors::Status check_condition_tracked(const std::string& text, const Item& item,
                                       const expressions::TrackedExpressionAttributes& tracker,
                                       const std::optional<Item>& report) {
  auto parsed = condition::parse(text);
  if (!parsed) return Err{TessaloyError::validation(parsed.error())};
  auto holds = condition::evaluate(*parsed, item, tracker);
  if (!holds) return Err{TessaloyError::validation(holds.error())};
  if (!*holds) return Err{TessaloyError::conditional_check_failed(std::string(helpers::kConditionFailed), report)};
  return {};
}

// Measures what the request sends and not what is stored. A Put counts its whole item, an Update
// its key plus its expression values, and the other two kinds just their key. Attribute names
// given as placeholders and the expression texts are not counted. The sizes feed both the 4 MB
// limit and the capacity figures.
std::pair<std::string, std::uint64_t> get_action_table_and_size(const TransactWriteItem& e) {
  if (e.put) return {e.put->table_name, attributes_size(e.put->item)};
  if (e.update) {
    std::uint64_t size = attributes_size(e.update->key);
    if (e.update->expression_attribute_values) {
      for (const auto& [_, v] : *e.update->expression_attribute_values) size += v.size();
    }
    return {e.update->table_name, size};
  }
  if (e.del) return {e.del->table_name, attributes_size(e.del->key)};
  if (e.condition_check) return {e.condition_check->table_name, attributes_size(e.condition_check->key)};
  return {std::string(), 0};
}

errors::Status execute_single_action(storage::Storage& store, const TransactWriteItem& entry) {
  // Tested again because this function can be called without check_request, and action_of relies
  // on it.
  if (action_count(entry) != 1) return Err{TessaloyError::validation(std::string(kExactlyOneAction))};
  // Reads the table anew for each entry, so inside a transaction the metadata comes from the store
  // as the transaction sees it.
  const TableInfo t = QV_TRY(table_info(store, *action_of(entry).table_name));
  if (entry.put) return execute_put_action(store, t, *entry.put);
  if (entry.update) return execute_update_action(store, t, *entry.update);
  if (entry.del) return execute_delete_action(store, t, *entry.del);
  return execute_condition_check_action(store, t, *entry.condition_check);
}

// Runs the remaining entries after a failure too, so that reasons line up with entries: if the
// second of three fails its condition, the codes are None, ConditionalCheckFailed, None. Entries
// that succeeded have already written by the time the error is returned, so undoing them is up to
// the surrounding transaction.
errors::Status execute_within_transaction(storage::Storage& store, const TransactWriteItemsRequest& request) {
  std::vector<errors::CancellationReason> reasons;
  reasons.reserve(request.transact_items.size());
  bool failed = false;
  for (const auto& entry : request.transact_items) {
    auto outcome = execute_single_action(store, entry);
    if (outcome) {
      reasons.push_back(errors::CancellationReason{std::string(kReasonNone), std::nullopt, std::nullopt});
    } else {
      failed = true;
      reasons.push_back(reason_for(outcome.error()));
    }
  }
  if (failed) return Err{transaction_cancelled(std::move(reasons))};
  return {};
}

errors::Result<TransactWriteItemsResponse> execute(storage::Storage& store, const TransactWriteItemsRequest& request) {
  QV_TRY(check_request(store, request));
  // The callback returns an error when any entry failed, and QV_TRY passes it on before a response
  // is built.
  QV_TRY(helpers::with_write_transaction(store, [&]() { return execute_within_transaction(store, request); }));

  TransactWriteItemsResponse response;
  const auto& choice = request.return_consumed_capacity;
  // With another choice, or none, the response carries no capacity at all. A match also proves
  // that the optional is set, which the dereference below relies on.
  if (choice == "INDEXES" || choice == "TOTAL") {
    multi_op::TableUnits units;
    for (const auto& entry : request.transact_items) {
      auto [table, size] = get_action_table_and_size(entry);
      // Each entry is rounded up to whole 1024-byte units, with at least one, and then doubled:
      // 1500 bytes give 2 and so 4 units, 2048 bytes also give 4, and 100 bytes give 2. Rounding
      // comes before the sum per table, so two entries of 100 bytes cost 4 units together.
      const double u = std::max(1.0, std::ceil(static_cast<double>(size) * (1.0 / 1024.0)));
      units[table] += 2 * u;
    }
    response.consumed_capacity = multi_op::capacity_per_table(units, types::transactional_write_capacity, *choice);
  }
  return response;
}

}  // namespace tessaloy::actions::transact_write_items
