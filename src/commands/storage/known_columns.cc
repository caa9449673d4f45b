/*
 * Merges newly seen column names into a table's stored column-set value and, when an index is
 * named, into that index's entry as well. The command reads its arguments first and then runs the
 * merge inside the profile write, so the old value is read and the new one stored in one state
 * change. The pure merge returns two things: the changed state, which replaces the profile's, and
 * the merged value, which becomes the reply.
 */
#include "src/commands/storage/known_columns.h"

#include <algorithm>

#include "src/commands/storage/column_sets.h"
#include "src/commands/storage/command_support.h"
#include "src/commands/storage/state_store.h"

namespace quorvane::commands::storage {

namespace {

constexpr const char* kKnownColumns = "knownColumns";
constexpr const char* kVisibleColumns = "visibleColumns";
constexpr const char* kIndexes = "indexes";

// Adds the members a column-set value (or index entry) lacks, leaving present ones alone.
void add_missing(Value& v, const char* name, Value empty) {
  // Presence alone counts, not the type: a stored `"visibleColumns":5` stays 5.
  if (!v.contains(name)) v[name] = std::move(empty);
}

}  // namespace

// The search also covers names added a moment ago, so repeats among the new names collapse, while
// repeats already stored remain. With stored `["b",3,"a"]` and new `c`, `c` the list grows to b,
// a, c and is returned as a, b, c. A null pointer or a value that is not an array counts as an
// empty list.
Value merge_column_names(const Value* stored, const std::vector<std::string>& new_columns) {
  std::vector<std::string> names;
  if (stored && stored->is_array()) {
    for (const Value& e : *stored) {
      if (e.is_string()) names.push_back(e.get<std::string>());
    }
  }
  for (const std::string& n : new_columns) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  std::stable_sort(names.begin(), names.end());
  return Value(names);
}

common::Result<std::pair<Value, Value>> merge_known_columns_to_state(
    Value state, const std::string& table_name, const std::optional<std::string>& index_name,
    const std::vector<std::string>& new_columns) {
  // A stored value that is not an object was not written by this command's rules (a save
  // stores anything); it starts fresh rather than failing every later merge.
  Value set = get_column_sets_from_state(state, table_name).value_or(Value());
  // A table with nothing stored arrives here as null and takes the same path as a malformed value.
  if (!set.is_object()) set = Value::object();
  add_missing(set, kKnownColumns, Value::array());
  add_missing(set, kVisibleColumns, Value::array());
  add_missing(set, kIndexes, Value::object());
  // The merged list is built in full before the assignment, so the member being replaced can also
  // be the input.
  set[kKnownColumns] = merge_column_names(&set[kKnownColumns], new_columns);

  if (index_name) {
    Value& indexes = set[kIndexes];
    // Reached only when an index is named; a plain table merge leaves a malformed `indexes` as it
    // is.
    if (!indexes.is_object()) indexes = Value::object();
    // An unknown index name creates a null entry here, which the next line turns into an object.
    // An empty name is a key like any other.
    Value& entry = indexes[*index_name];
    if (!entry.is_object()) entry = Value::object();
    add_missing(entry, kKnownColumns, Value::array());
    add_missing(entry, kVisibleColumns, Value::array());
    entry[kKnownColumns] = merge_column_names(&entry[kKnownColumns], new_columns);
  }

  // `set` is passed without a move because it is still needed as the second half of the result.
  Value changed = QV_TRY(save_column_sets_to_state(std::move(state), table_name, set));
  return std::pair<Value, Value>(std::move(changed), std::move(set));
}

namespace {

lib::CommandResult merge_known_columns(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  auto index_name = QV_TRY(inv.opt<std::string>("indexName"));
  auto new_columns = QV_TRY(inv.arg<std::vector<std::string>>("newColumns"));
  Value merged = QV_TRY(write_profile(app, profile, [&](Value& state) -> common::Result<Value> {
    auto r = QV_TRY(merge_known_columns_to_state(std::move(state), table_name, index_name,
                                                 new_columns));
    // Assigning through the reference is what changes the profile; the returned value only becomes
    // the reply.
    state = std::move(r.first);
    return std::move(r.second);
  }));
  return lib::ReplyJson(std::move(merged));
}

}  // namespace

void register_known_column_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  table.add_async("merge_known_columns", on_blocking_pool(app, &merge_known_columns));
}

}  // namespace quorvane::commands::storage
