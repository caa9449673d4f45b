/*
 * Reads and writes values nested inside a profile's JSON state, keyed by table name and, for one
 * kind, by mapping function as well. Reads walk down the nested objects and copy out what they
 * find; saves take the state by value, rebuild the branch that changes and return the whole state.
 * Two templates wrap these functions as commands: one reads the arguments and looks a value up in
 * the profile's state, the other passes the change as a callback to the profile write.
 */
#include "src/commands/storage/column_sets.h"

#include <utility>

#include "src/commands/storage/command_support.h"
#include "src/commands/storage/state_store.h"

namespace quorvane::commands::storage {

namespace {

// These names are keys in the stored state, so changing one would leave values already saved under
// the old name out of reach.
constexpr const char* kColumnSets = "columnSets";
constexpr const char* kMappingFunctions = "mappingFunctions";
constexpr const char* kMappingColumnSets = "mappingColumnSets";

// The member `name` of `object` when `object` is an object holding it.
const Value* find_in(const Value* object, const std::string& name) {
  // Accepting null lets calls be chained: a missing level or a non-object gives null and the outer
  // calls pass it on. The result points into `object`, so it must be copied before that changes.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// A stored JSON null gives a filled optional holding null, while a missing member gives nullopt.
std::optional<Value> copy_of(const Value* v) {
  return v ? std::optional<Value>(*v) : std::nullopt;
}

// `object[name]` as an object to change: a copy when it is one, else a new empty object.
Value object_or_empty(const Value& object, const std::string& name) {
  // A member of another type, say a string, is treated as missing, so the next save replaces it.
  const Value* v = find_in(&object, name);
  return v && v->is_object() ? *v : Value::object();
}

common::Result<Value> save_by_table(Value state, const char* member, const std::string& table_name,
                                    Value value) {
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  // The table map is copied, changed and put back, so other tables and members survive: saving b=3
  // into {"columnSets":{"a":1},"x":2} gives {"columnSets":{"a":1,"b":3},"x":2}.
  Value tables = object_or_empty(state, member);
  tables[table_name] = std::move(value);
  state[member] = std::move(tables);
  return state;
}

// get_* {profile, tableName[, mappingFnId]}: the profile read and a look-up.
template <class Lookup>
BlockingCommand getter(bool with_fn_id, Lookup lookup) {
  // Captured by value, because the command runs after this function has returned.
  return [with_fn_id, lookup](const lib::AppHandle& app, const lib::Invocation& inv) -> lib::CommandResult {
    auto profile = QV_TRY(inv.arg<std::string>("profile"));
    auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
    std::string fn_id;
    // Stays empty for the commands without a function id, whose lookups ignore it.
    if (with_fn_id) fn_id = QV_TRY(inv.arg<std::string>("mappingFnId"));
    auto store = QV_TRY(get_store(app));
    auto v = lookup(get_profile_state(*store, profile), table_name, fn_id);
    // A missing value and a stored null both reach the caller as null.
    return lib::ReplyJson(v ? std::move(*v) : Value(nullptr));
  };
}

// save_* {profile, tableName[, mappingFnId], <value_key>}: the profile write.
template <class Save>
BlockingCommand saver(bool with_fn_id, const char* value_key, Save save) {
  return [with_fn_id, value_key, save](const lib::AppHandle& app, const lib::Invocation& inv) -> lib::CommandResult {
    auto profile = QV_TRY(inv.arg<std::string>("profile"));
    auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
    std::string fn_id;
    if (with_fn_id) fn_id = QV_TRY(inv.arg<std::string>("mappingFnId"));
    // The value is taken as it comes, with no check of its shape; `value_key` is the argument's
    // name, which differs between commands.
    Value value = QV_TRY(any_arg(inv, value_key));
    // The callback refers to locals and moves `value` out, so it is good for a single run within
    // this call.
    return replace_profile_state(app, profile, [&](Value state) {
      return save(std::move(state), table_name, fn_id, std::move(value));
    });
  };
}

}  // namespace

std::optional<Value> get_column_sets_from_state(const Value& state, const std::string& table_name) {
  return copy_of(find_in(find_in(&state, kColumnSets), table_name));
}

std::optional<Value> get_mapping_functions_from_state(const Value& state,
                                                      const std::string& table_name) {
  return copy_of(find_in(find_in(&state, kMappingFunctions), table_name));
}

std::optional<Value> get_mapping_column_sets_from_state(const Value& state,
                                                        const std::string& table_name,
                                                        const std::string& mapping_fn_id) {
  // Reads from the inside out: state, then table, then function. If one of these levels is
  // missing, the result is nullopt.
  return copy_of(find_in(find_in(find_in(&state, kMappingColumnSets), table_name), mapping_fn_id));
}

common::Result<Value> save_column_sets_to_state(Value state, const std::string& table_name,
                                                Value value) {
  return save_by_table(std::move(state), kColumnSets, table_name, std::move(value));
}

common::Result<Value> save_mapping_functions_to_state(Value state, const std::string& table_name,
                                                      Value value) {
  return save_by_table(std::move(state), kMappingFunctions, table_name, std::move(value));
}

common::Result<Value> save_mapping_column_sets_to_state(Value state, const std::string& table_name,
                                                        const std::string& mapping_fn_id,
                                                        Value value) {
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  // Both levels are copied before the change and put back innermost first. With {"t":{"f":1}}
  // stored, saving g=2 for table t gives {"t":{"f":1,"g":2}}, so the table's other functions are
  // kept.
  Value outer = object_or_empty(state, kMappingColumnSets);
  Value inner = object_or_empty(outer, table_name);
  inner[mapping_fn_id] = std::move(value);
  outer[table_name] = std::move(inner);
  state[kMappingColumnSets] = std::move(outer);
  return state;
}

void register_column_set_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  // `add` registers a command under its name; the flag given to `getter` or `saver` says whether
  // `mappingFnId` is required.
  auto add = pool_commands(table, app);
  add("get_column_sets", getter(false, [](const Value& s, const std::string& t, const std::string&) {
        return get_column_sets_from_state(s, t);
      }));
  add("save_column_sets",
      saver(false, "columnSets", [](Value s, const std::string& t, const std::string&, Value v) {
        return save_column_sets_to_state(std::move(s), t, std::move(v));
      }));
  add("get_mapping_functions",
      getter(false, [](const Value& s, const std::string& t, const std::string&) {
        return get_mapping_functions_from_state(s, t);
      }));
  add("save_mapping_functions",
      saver(false, "library", [](Value s, const std::string& t, const std::string&, Value v) {
        return save_mapping_functions_to_state(std::move(s), t, std::move(v));
      }));
  add("get_mapping_column_sets",
      getter(true, [](const Value& s, const std::string& t, const std::string& f) {
        return get_mapping_column_sets_from_state(s, t, f);
      }));
  add("save_mapping_column_sets",
      saver(true, "data", [](Value s, const std::string& t, const std::string& f, Value v) {
        return save_mapping_column_sets_to_state(std::move(s), t, f, std::move(v));
      }));
}

}  // namespace quorvane::commands::storage
