/*
 * Counts what a profile state holds, kind by kind, and empties one kind on request. The summary
 * only reads: it walks two fixed lists of kinds and treats malformed parts as empty. The clear
 * uses the same two lists to decide whether a kind is reset to an empty list or to an empty
 * object, runs as a profile write, and for saved queries is followed by an event. A kind in
 * neither list is refused by name.
 */
#include "src/commands/storage/profile_data.h"

#include <cstdint>
#include <functional>
#include <utility>

#include "src/commands/saved_queries/saved_queries_events.h"
#include "src/commands/storage/command_support.h"
#include "src/commands/storage/state_store.h"

namespace quorvane::commands::storage {

namespace {

using common::json::OrderedValue;

constexpr std::string_view kUnknownDataType = "Unknown data type: ";

// The kinds kept per table, in the summary's order.
constexpr const char* kPerTableKinds[] = {"columnSets", "recentDocuments", "mappingFunctions",
                                          "mappingColumnSets", "savedQueries"};
// The kinds kept as one list for the whole profile.
constexpr const char* kListKinds[] = {"recentTables", "pendingDocuments"};

// A null pointer counts as zero, so the result of `object_member` can be passed straight in.
uint64_t array_size(const Value* v) { return v && v->is_array() ? v->size() : 0; }
uint64_t object_size(const Value& v) { return v.is_object() ? v.size() : 0; }

// What one table's entry of a kind counts as.
uint64_t count_entry(std::string_view kind, const Value& entry) {
  // Only the table's own list counts. A table with 3 known columns and an index with 5 gives 3.
  if (kind == "columnSets") return array_size(object_member(entry, "knownColumns"));
  if (kind == "mappingFunctions") {
    // Adds the table's functions to those listed under each query. Two table functions, `q1` with
    // one entry and `q2` holding a string give 2 + 1 + 0 = 3.
    uint64_t n = array_size(object_member(entry, "tableFunctions"));
    if (const Value* q = object_member(entry, "queryFunctions"); q && q->is_object()) {
      for (const Value& fns : *q) n += array_size(&fns);
    }
    return n;
  }
  if (kind == "savedQueries") return array_size(&entry);
  return object_size(entry);  // recentDocuments, mappingColumnSets
}

// Follows the byte order of the table names, so `B` comes before `a`. A kind that is missing or
// not an object gives an empty list rather than an error.
OrderedValue table_entries(const Value& state, const char* kind) {
  OrderedValue list = OrderedValue::array();
  const Value* tables = object_member(state, kind);
  if (!tables || !tables->is_object()) return list;
  for (auto it = tables->begin(); it != tables->end(); ++it) {
    uint64_t count = count_entry(kind, it.value());
    if (count == 0) continue;
    OrderedValue e = OrderedValue::object();
    e["tableName"] = it.key();
    e["count"] = count;
    list.push_back(std::move(e));
  }
  return list;
}

// An exact comparison: `SavedQueries` does not match `savedQueries`.
bool is_one_of(const std::string& s, const auto& names) {
  for (const char* n : names) {
    if (s == n) return true;
  }
  return false;
}

}  // namespace

std::string unknown_data_type_text(std::string_view data_type) {
  return std::string(kUnknownDataType) + std::string(data_type);
}

OrderedValue get_profile_data_summary_from_state(const Value& state) {
  OrderedValue out = OrderedValue::object();
  // The reply keeps the order in which members are added, so the two arrays of kinds also fix the
  // layout of the summary.
  for (const char* kind : kListKinds) out[kind] = array_size(object_member(state, kind));
  for (const char* kind : kPerTableKinds) out[kind] = table_entries(state, kind);
  return out;
}

common::Result<Value> clear_profile_data_from_state(Value state, const std::string& data_type,
                                                    const std::optional<std::string>& table_name) {
  // Checked before the data type, so a bad state is reported even when the type is unknown too.
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  if (is_one_of(data_type, kListKinds)) {
    // These kinds are not split by table, so a given table name is ignored and the whole list
    // goes.
    state[data_type] = Value::array();
  } else if (is_one_of(data_type, kPerTableKinds)) {
    // Without a table name the kind becomes `{}` whatever it held, even if it was absent. With
    // one, a missing or malformed container stays as it is, and erasing an unknown table changes
    // nothing.
    if (!table_name) {
      state[data_type] = Value::object();
    } else if (auto it = state.find(data_type); it != state.end() && it->is_object()) {
      it->erase(*table_name);
    }
  } else {
    return common::Err{unknown_data_type_text(data_type)};
  }
  return state;
}

namespace {

lib::CommandResult get_profile_data_summary(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto store = QV_TRY(get_store(app));
  return lib::ReplyJson(get_profile_data_summary_from_state(get_profile_state(*store, profile)));
}

lib::CommandResult clear_profile_data(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto data_type = QV_TRY(inv.arg<std::string>("dataType"));
  auto table_name = QV_TRY(inv.opt<std::string>("tableName"));
  // An unknown data type fails inside this change, so the command returns its error here and never
  // reaches the event below.
  QV_TRY(replace_profile_state(app, profile, [&](Value state) {
    return clear_profile_data_from_state(std::move(state), data_type, table_name);
  }));
  // Only after the save: a failed clear announces nothing.
  if (data_type == kSavedQueriesDataType) {
    // Sent even when there was nothing to clear; a missing table name tells listeners that every
    // table is affected.
    saved_queries::emit_changed(app, profile, table_name);
  }
  return null_reply();
}

}  // namespace

void register_profile_data_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  table.add_async("get_profile_data_summary", on_blocking_pool(app, &get_profile_data_summary));
  table.add_async("clear_profile_data", on_blocking_pool(app, &clear_profile_data));
}

}  // namespace quorvane::commands::storage
