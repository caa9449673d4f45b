/*
 * Runs parsed PartiQL statements against the storage and reports the items to return together with
 * a byte count. execute_measured picks the function for the statement kind, and each one first
 * loads the table metadata and key schema it needs. SELECT streams rows through a visitor that
 * filters them by the WHERE clause. UPDATE and DELETE take one key from the WHERE clause, read
 * that item and test the whole clause on it before changing anything. INSERT and UPDATE share
 * write_item, which stores the row, then maintains the index rows, then records the change; DELETE
 * follows the same order with its own calls.
 */
#include "engine/actions/partiql_executor.h"

#include <functional>
#include <string>
#include <utility>

#include "engine/actions/gsi.h"
#include "engine/actions/helpers.h"
#include "engine/actions/lsi.h"
#include "engine/partiql/nested_paths.h"
#include "engine/partiql/set_values.h"
#include "engine/storage/hash_prefix.h"
#include "engine/streams/streams.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::partiql_executor {

namespace parser = partiql::parser;
using namespace partiql::evaluation;  // the statement pieces this file evaluates

namespace {

using common::Err;
namespace texts = validation::texts;

constexpr std::string_view kCountAttribute = "Count";

errors::TessaloyError invalid(std::string_view text) { return TessaloyError::validation(std::string(text)); }

using ItemVisitor = std::function<bool(Item&&)>;

// Feeds every stored item that matches the clause to `visit` until it returns false.
errors::Status visit_matching_items(storage::Storage& store, std::string_view table, std::string_view pk_name,
                                    const std::optional<WhereClause>& where, const Parameters& params,
                                    const ItemVisitor& visit) {
  // With a single condition group, an equality on the partition key holds for every match, so one
  // partition can be read instead of the table. With two or more groups joined by OR, another
  // group may match items under other keys, so the pointer stays null and the table is scanned.
  const Condition* pk_equality = nullptr;
  if (where && where->groups.size() == 1) pk_equality = find_comparison_in_groups(where->groups, pk_name);

  // Returning true asks for the next row, so skipped rows do not end the read; only `visit` can do
  // that. The whole WHERE clause is tested even after a key query, because the query narrows by
  // the partition key alone.
  const storage::RowVisitor on_row = [&](storage::ItemRow&& row) {
    auto item = types::item_from_json_text(row.item_json);
    if (!item) return true;  // an unreadable row is not an answer
    if (!matches_where(*item, where, params)) return true;
    return visit(std::move(item).value());
  };

  if (pk_equality != nullptr) {
    // The value may be a statement parameter, so it is resolved before it can be turned into key
    // text. A type that has no key text is an error here, not an empty answer.
    const AttributeValue value = QV_TRY(resolve_value(pk_equality->value, params));
    auto key = value.to_key_string();
    if (!key) return Err{invalid(texts::kInvalidKeyValue)};
    storage::QueryParams query;
    query.forward = false;
    auto read = store.query_items_each(table, *key, query, on_row);
    if (!read) return Err{storage::operation_error(read.error())};
    return {};
  }
  auto read = store.scan_items_each(table, storage::ScanParams{}, on_row);
  if (!read) return Err{storage::operation_error(read.error())};
  return {};
}

// The key texts an UPDATE or DELETE addresses, from the equalities of its WHERE clause.
struct KeyTexts {
  std::string pk;
  std::string sk;
};

// Finds the single item a write addresses. `is_update` only chooses the wording of the errors.
// Conditions on other attributes are ignored here; the callers test them later with matches_where.
errors::Result<KeyTexts> key_from_where(const std::optional<WhereClause>& where, const helpers::KeySchema& schema,
                                        const Parameters& params, bool is_update) {
  if (!where) return Err{invalid(is_update ? texts::kUpdateNeedsWhere : texts::kDeleteNeedsWhere)};
  // Groups joined by OR could name several keys, while the write works on exactly one.
  if (where->groups.size() >= 2) return Err{invalid(is_update ? texts::kUpdateNoOr : texts::kDeleteNoOr)};
  const Condition* pk = find_comparison_in_groups(where->groups, schema.hash_key);
  if (pk == nullptr) return Err{invalid(texts::kMissingKeyEquality)};
  KeyTexts out;
  const AttributeValue pk_value = QV_TRY(resolve_value(pk->value, params));
  auto pk_text = pk_value.to_key_string();
  if (!pk_text) return Err{invalid(texts::kInvalidKeyValue)};
  out.pk = std::move(*pk_text);
  // A table with a sort key needs both equalities, since the partition key alone may cover many
  // items. Without a sort key in the schema, `sk` stays empty.
  if (schema.range_key) {
    const Condition* sk = find_comparison_in_groups(where->groups, *schema.range_key);
    if (sk == nullptr) return Err{invalid(texts::kMissingKeyEquality)};
    const AttributeValue sk_value = QV_TRY(resolve_value(sk->value, params));
    // A value that cannot be a key addresses the empty sort-key text, where no item lives.
    out.sk = sk_value.to_key_string().value_or("");
  }
  return out;
}

// The top-level attribute a write path names (its text before the first dot).
std::string_view top_level_name(std::string_view path) { return path.substr(0, path.find('.')); }

// Compares the top-level name, so with a hash key named "id" both "id" and "id.x" are refused,
// while "idx" is allowed.
errors::Status refuse_key_change(std::string_view path, const helpers::KeySchema& schema) {
  const std::string_view name = top_level_name(path);
  if (name != schema.hash_key && (!schema.range_key || name != *schema.range_key)) return {};
  return Err{helpers::key_attribute_error(name)};
}

// Stores the item under its key texts with its index rows and change record; `old_item` is
// the image the change record carries as the item before the write.
errors::Status write_item(storage::Storage& store, const storage::TableMetadata& meta, const helpers::KeySchema& schema,
                          std::string_view table, const KeyTexts& key, const Item& item, std::uint64_t size,
                          std::optional<Item> old_item, bool old_from_replaced_row) {
  const std::string json = types::item_to_json(item);
  std::string hash_prefix;
  // The prefix is computed from the typed hash key attribute, not from its key text, and stays
  // empty if the item lacks that attribute.
  if (auto it = item.find(schema.hash_key); it != item.end()) hash_prefix = storage::compute_hash_prefix(it->second);
  auto replaced = store.put_item_with_hash(table, key.pk, key.sk, json, static_cast<std::int64_t>(size), hash_prefix);
  if (!replaced) return Err{storage::operation_error(replaced.error())};
  // INSERT passes true, so the row that the put itself replaced becomes the old image. UPDATE
  // passes false, because it already holds the image it read and tested.
  if (old_from_replaced_row && *replaced) {
    auto previous = types::item_from_json_text(**replaced);
    if (previous) old_item = std::move(previous).value();
  }
  // The index rows are derived from the new item, and both kinds are maintained before the change
  // is recorded. An error in one step returns at once and the later steps do not run.
  QV_TRY(gsi::maintain_gsis_after_write(store, table, meta, key.pk, key.sk, item, schema.hash_key,
                                                 schema.range_key));
  QV_TRY(lsi::maintain_lsis_after_write(store, table, meta, key.pk, key.sk, item, schema.hash_key,
                                                 schema.range_key));
  return streams::record_stream_event(store, meta, table, old_item, item);
}

// An item of exactly kMaxItemSize is still accepted.
errors::Status check_item_size(std::uint64_t size) {
  if (size > helpers::kMaxItemSize) return Err{invalid(texts::kItemTooLarge)};
  return {};
}

}  // namespace

errors::Result<Items> collect_matching_items(storage::Storage& store, std::string_view table,
                                             std::string_view pk_name, const std::optional<WhereClause>& where,
                                             const Parameters& params, std::optional<std::uint64_t> limit) {
  Items out;
  // A limit of zero has to be answered here: the visitor below compares the limit only after
  // adding an item, so it would return one.
  if (limit && *limit == 0) return out;
  QV_TRY(visit_matching_items(store, table, pk_name, where, params, [&](Item&& item) {
    out.push_back(std::move(item));
    // With a limit of 2, the second item makes 2 < 2 false and ends the read; without a limit the
    // read goes on to the last row.
    return !limit || out.size() < *limit;
  }));
  return out;
}

// Answers either with a single count item or with the matching items, whole or projected. An empty
// projection list means whole items.
errors::Result<Measured> execute_select(storage::Storage& store, const Statement::Select& select,
                                        const Parameters& params, std::optional<std::uint64_t> limit) {
  const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, select.table_name));
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  Measured out;

  // Counting keeps no items, only a number. Three matches give one item whose Count attribute is
  // the number 3, and `bytes` is the size of that item, not of the rows counted.
  if (select.projection.size() == 1 && select.projection.front() == parser::kCountProjection) {
    std::uint64_t count = 0;
    QV_TRY(visit_matching_items(store, select.table_name, schema.hash_key, select.where_clause, params,
                                [&](Item&&) {
                                  ++count;
                                  return true;
                                }));
    Item counted;
    counted.emplace(std::string(kCountAttribute), AttributeValue::n(std::to_string(count)));
    out.bytes = types::item_size(counted);
    out.items = Items{std::move(counted)};
    return out;
  }

  // Items are projected as they are read, so only the answer is held in memory.
  Items items;
  // As in collect_matching_items, a limit of zero must not start the read, because the limit is
  // compared after an item is added.
  if (!limit || *limit > 0) {
    QV_TRY(visit_matching_items(store, select.table_name, schema.hash_key, select.where_clause, params,
                                [&](Item&& item) {
                                  if (select.projection.empty()) {
                                    items.push_back(std::move(item));
                                  } else {
                                    Item projected;
                                    // A path that does not resolve in the item is left out. If
                                    // none resolves, the empty projected item is still added and
                                    // counts toward the limit.
                                    for (const auto& path : select.projection) {
                                      if (const AttributeValue* v = resolve_nested_path(item, path))
                                        insert_nested_projection(projected, path, *v);
                                    }
                                    items.push_back(std::move(projected));
                                  }
                                  // Must follow the push_back, since it measures the item as it is
                                  // returned, after projection.
                                  out.bytes += types::item_size(items.back());
                                  return !limit || items.size() < *limit;
                                }));
  }
  out.items = std::move(items);
  return out;
}

// Builds the item from the statement, checks it completely, and writes it only if its key is free.
// Nothing is stored before the last check has passed.
errors::Result<Measured> execute_insert(storage::Storage& store, const Statement::Insert& insert,
                                        const Parameters& params) {
  Item item;
  // Values are resolved before the table is looked up, so a value that cannot be resolved is
  // reported even when the table does not exist.
  for (const auto& [name, value] : insert.item) {
    AttributeValue bound = QV_TRY(resolve_value(value, params));
    item.emplace(name, std::move(bound));
  }

  const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, insert.table_name));
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  QV_TRY(helpers::validate_item_keys(item, schema));
  QV_TRY(validation::validate_item_attribute_values(item));
  // Sets are normalized before the size is taken and the item is stored, so the size checked is
  // that of the form written.
  validation::normalize_item_sets(item);
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(item, schema));
  const KeyTexts key{std::move(pk_text), std::move(sk_text)};
  const std::uint64_t size = types::item_size(item);
  QV_TRY(check_item_size(size));

  auto stored = store.get_item(insert.table_name, key.pk, key.sk);
  if (!stored) return Err{storage::operation_error(stored.error())};
  if (*stored) {
    // With if_not_exists, an existing item is no error: the result has no items and zero bytes
    // written, and the stored item stays as it was.
    if (insert.if_not_exists) return Measured{};
    return Err{TessaloyError::duplicate_item(std::string(texts::kDuplicateKey))};
  }
  QV_TRY(write_item(store, meta, schema, insert.table_name, key, item, size, std::nullopt, true));
  return Measured{std::nullopt, size};
}

namespace {

// The top-level attributes an UPDATE's SET and REMOVE paths name (writing splits at dots).
Item modified_attributes(const Item& item, const Statement::Update& update) {
  Item out;
  // Copies the whole top-level attribute, so SET a.b and SET a.c together return `a` once. A name
  // absent from the given image is skipped, as with an attribute that REMOVE has just deleted when
  // the new image is asked for.
  auto take = [&](std::string_view path) {
    const std::string name(path.substr(0, path.find('.')));
    if (auto it = item.find(name); it != item.end()) out.insert_or_assign(name, it->second);
  };
  for (const auto& clause : update.set_clauses) take(clause.path);
  for (const auto& path : update.remove_paths) take(path);
  return out;
}

// No RETURNING clause gives no list at all, which differs from a list with one item. The Old
// choices draw on the image before the update, the New choices on the one after it.
std::optional<Items> returned_items(const Statement::Update& update, const Item& before, const Item& after) {
  switch (update.returning) {
    case parser::Returning::None: return std::nullopt;
    case parser::Returning::AllOld: return Items{before};
    case parser::Returning::AllNew: return Items{after};
    case parser::Returning::ModifiedOld: return Items{modified_attributes(before, update)};
    case parser::Returning::ModifiedNew: return Items{modified_attributes(after, update)};
  }
  return std::nullopt;
}

}  // namespace

// Reads the item, applies the SET clauses and then the REMOVE paths to a copy, and writes the
// whole copy back. The untouched image is kept for the condition test, the returned items and the
// change record.
errors::Result<Measured> execute_update(storage::Storage& store, const Statement::Update& update,
                                        const Parameters& params) {
  const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, update.table_name));
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  const KeyTexts key = QV_TRY(key_from_where(update.where_clause, schema, params, true));
  // A row lives under its key texts: changing a key attribute in place would file the item
  // under a key it no longer has.
  for (const auto& clause : update.set_clauses) QV_TRY(refuse_key_change(clause.path, schema));
  for (const auto& path : update.remove_paths) QV_TRY(refuse_key_change(path, schema));

  auto stored = store.get_item(update.table_name, key.pk, key.sk);
  if (!stored) return Err{storage::operation_error(stored.error())};
  // UPDATE changes an existing item; creating one here would store it without its keys.
  if (!*stored) return Err{TessaloyError::conditional_check_failed(std::string(texts::kConditionFailed))};
  Item working;
  if (auto read = types::item_from_json_text(**stored)) working = std::move(read).value();
  const Item old_image = working;
  // Conditions beyond the key act as a precondition on the item as it was stored, so they are
  // tested before any clause changes the copy.
  if (!matches_where(old_image, update.where_clause, params))
    return Err{TessaloyError::conditional_check_failed(std::string(texts::kConditionFailed))};

  for (const auto& clause : update.set_clauses) {
    // The value is computed from the working copy, so a later clause sees what an earlier one has
    // written. An error in any clause leaves the stored item untouched, since only the copy was
    // changed.
    AttributeValue value = QV_TRY(resolve_set_value(clause.value, working, params));
    QV_TRY(set_nested_value(working, clause.path, std::move(value)));
  }
  for (const auto& path : update.remove_paths) remove_nested_value(working, path);
  if (working.empty()) return Measured{returned_items(update, old_image, working)};

  // The checks run on the finished item, because its validity and size depend on all clauses
  // together. As in INSERT, normalizing comes before measuring.
  QV_TRY(validation::validate_item_attribute_values(working));
  validation::normalize_item_sets(working);
  const std::uint64_t size = types::item_size(working);
  QV_TRY(check_item_size(size));
  QV_TRY(write_item(store, meta, schema, update.table_name, key, working, size, old_image, false));
  return Measured{returned_items(update, old_image, working), size};
}

// Removes the one item the WHERE clause addresses. A key with no stored item is not an error: the
// condition test is skipped and the result carries zero bytes.
errors::Result<Measured> execute_delete(storage::Storage& store, const Statement::Delete& del,
                                        const Parameters& params) {
  const storage::TableMetadata meta = QV_TRY(helpers::require_table(store, del.table_name));
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  const KeyTexts key = QV_TRY(key_from_where(del.where_clause, schema, params, false));

  auto stored = store.get_item(del.table_name, key.pk, key.sk);
  if (!stored) return Err{storage::operation_error(stored.error())};
  // The item is read first so that a failing condition can stop the statement before anything is
  // removed. A row that cannot be read is an error here, unlike in SELECT, because the condition
  // could not be tested on it.
  if (*stored) {
    auto item = types::item_from_json_text(**stored);
    if (!item) return Err{TessaloyError::internal_server_error(std::string(texts::kBadItemJson) + item.error())};
    if (!matches_where(*item, del.where_clause, params))
      return Err{TessaloyError::conditional_check_failed(std::string(texts::kConditionFailed))};
  }

  auto removed = store.delete_item(del.table_name, key.pk, key.sk);
  if (!removed) return Err{storage::operation_error(removed.error())};
  // Index rows are cleared by the key texts alone, so this needs no item image and also runs when
  // no row was removed.
  QV_TRY(gsi::maintain_gsis_after_delete(store, del.table_name, meta, key.pk, key.sk));
  QV_TRY(lsi::maintain_lsis_after_delete(store, del.table_name, meta, key.pk, key.sk));

  Measured out;
  // AllOld gets a list even when nothing was removed, and it is then empty. Other RETURNING values
  // give no list.
  if (del.returning == parser::Returning::AllOld) out.items.emplace();
  if (*removed) {
    if (auto old_item = types::item_from_json_text(**removed)) {
      out.bytes = types::item_size(*old_item);
      // Copied, not moved, because the change record below still needs the image.
      if (out.items) out.items->push_back(*old_item);
      // The missing new image marks the change as a removal. The old image is the row that
      // delete_item handed back, not the one read earlier for the condition.
      QV_TRY(streams::record_stream_event(store, meta, del.table_name, std::move(old_item).value(),
                                          std::nullopt));
    }
  }
  return out;
}

// The limit reaches only SELECT. The final std::get relies on Delete being the one kind left; it
// would throw for a kind added to the variant without a branch here.
errors::Result<Measured> execute_measured(storage::Storage& store, const Statement& statement,
                                          const Parameters& params, std::optional<std::uint64_t> limit) {
  if (const auto* select = std::get_if<Statement::Select>(&statement.value))
    return execute_select(store, *select, params, limit);
  if (const auto* insert = std::get_if<Statement::Insert>(&statement.value))
    return execute_insert(store, *insert, params);
  if (const auto* update = std::get_if<Statement::Update>(&statement.value))
    return execute_update(store, *update, params);
  return execute_delete(store, std::get<Statement::Delete>(statement.value), params);
}

// For callers that need only the items: the byte count is dropped.
errors::Result<std::optional<Items>> execute(storage::Storage& store, const Statement& statement,
                                             const Parameters& params, std::optional<std::uint64_t> limit) {
  Measured measured = QV_TRY(execute_measured(store, statement, params, limit));
  return std::move(measured.items);
}

// Works for each statement kind because all of them have a table_name. The view refers to the
// statement's own text, so it must not be used after the statement is gone.
std::string_view statement_table_name(const Statement& statement) {
  return std::visit([](const auto& s) -> std::string_view { return s.table_name; }, statement.value);
}

// Decided by the kind alone, so an INSERT that ends up storing nothing still counts as a write.
bool is_write(const Statement& statement) { return !std::holds_alternative<Statement::Select>(statement.value); }

// Only UPDATE and DELETE carry a RETURNING choice; SELECT and INSERT give false.
bool has_returning(const Statement& statement) {
  if (const auto* update = std::get_if<Statement::Update>(&statement.value))
    return update->returning != parser::Returning::None;
  if (const auto* del = std::get_if<Statement::Delete>(&statement.value))
    return del->returning != parser::Returning::None;
  return false;
}

}  // namespace tessaloy::actions::partiql_executor
