/*
 * Implements the commands that read and write single values of the state store. Most of them are
 * built by four factories, a getter and a setter each for profile and global values, which take a
 * member name plus a small function that shapes the reply or reads the argument. Arguments are
 * read before the store is opened, so a bad argument is reported even when the store cannot be
 * loaded. Getters turn missing or unsuitable stored values into null or an empty list instead of
 * failing.
 */
#include "src/commands/storage/value_commands.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/text/ascii.h"
#include "src/commands/storage/command_support.h"
#include "src/commands/storage/state_store.h"

namespace quorvane::commands::storage {

namespace {

constexpr std::string_view kManagedKey = "The store key '{}' is managed by Quorvane and cannot be set directly";

// The profile read: the member of the profile's state, or none.
common::Result<std::optional<Value>> read_profile_member(const lib::AppHandle& app,
                                                         const std::string& profile,
                                                         const char* name) {
  auto store = QV_TRY(get_store(app));
  Value state = get_profile_state(*store, profile);
  const Value* v = object_member(state, name);
  // The pointer reaches into the local `state`, so the member is copied out before that goes away.
  // A state that is not an object counts as having no such member.
  return v ? std::optional<Value>(*v) : std::nullopt;
}

common::Result<Value> read_global(const lib::AppHandle& app) {
  auto store = QV_TRY(get_store(app));
  return get_global_state(*store);
}

// A profile getter: `answer` turns the member (or none) into the reply.
template <class Answer>
BlockingCommand profile_getter(const char* name, Answer answer) {
  // Only the pointer `name` is captured, so it has to outlive the registered command; the callers
  // pass string literals.
  return [name, answer](const lib::AppHandle& app, const lib::Invocation& inv) -> lib::CommandResult {
    auto profile = QV_TRY(inv.arg<std::string>("profile"));
    auto v = QV_TRY(read_profile_member(app, profile, name));
    return lib::ReplyJson(answer(v ? &*v : nullptr));
  };
}

// A profile setter of one member: `read` takes the member's new value from the arguments.
template <class Read>
BlockingCommand profile_setter(const char* name, Read read) {
  return [name, read](const lib::AppHandle& app, const lib::Invocation& inv) -> lib::CommandResult {
    auto profile = QV_TRY(inv.arg<std::string>("profile"));
    // Both arguments are read before write_profile, so a bad one leaves the store untouched.
    Value value = QV_TRY(read(inv));
    QV_TRY(write_profile(app, profile, [&](Value& state) -> common::Result<Value> {
      // The value is moved out of the enclosing call, so this change can run only once per
      // command.
      state[name] = std::move(value);
      return Value();
    }));
    return null_reply();
  };
}

// Hands `answer` a pointer into the global value, or null when the member is missing. The local
// copy keeps that pointer valid until the reply is built.
template <class Answer>
BlockingCommand global_getter(const char* name, Answer answer) {
  return [name, answer](const lib::AppHandle& app, const lib::Invocation& inv) -> lib::CommandResult {
    Value global = QV_TRY(read_global(app));
    return lib::ReplyJson(answer(object_member(global, name)));
  };
}

// `T` does the checking: with int32_t, 2147483648 and 1.5 are refused before anything is written.
// The argument and the stored member may have different names, as with `limit` and scanLimit.
template <class T>
BlockingCommand global_setter(const char* name, const char* arg) {
  return [name, arg](const lib::AppHandle& app, const lib::Invocation& inv) -> lib::CommandResult {
    T value = QV_TRY(inv.arg<T>(arg));
    QV_TRY(write_global(app, [&](Value& global) { global[name] = value; }));
    return null_reply();
  };
}

// A missing member and a stored null give the same reply.
Value as_stored_or_null(const Value* v) { return v ? *v : Value(nullptr); }

// A value of another type reads as null, while an empty string is kept.
Value string_or_null(const Value* v) { return v && v->is_string() ? *v : Value(nullptr); }

Value array_or_empty(const Value* v) { return v && v->is_array() ? *v : Value::array(); }

// Keeps the strings in their order, duplicates included, and skips the rest: ["a",1,null,"b"]
// gives ["a","b"].
Value strings_of(const Value* v) {
  Value out = Value::array();
  if (v && v->is_array()) {
    for (const Value& e : *v) {
      if (e.is_string()) out.push_back(e);
    }
  }
  return out;
}

// Reading the argument as `T` refuses wrong types, down to the elements of a list; the typed value
// is then turned back into JSON for storing.
template <class T>
auto arg_reader(const char* key) {
  return [key](const lib::Invocation& inv) -> common::Result<Value> {
    T v = QV_TRY(inv.arg<T>(key));
    return Value(std::move(v));
  };
}

// Accepts any JSON value, null included, but a missing argument is still an error.
auto any_reader(const char* key) {
  return [key](const lib::Invocation& inv) { return any_arg(inv, key); };
}

// Managed keys can be read here, though not set. An absent key answers null, just like a stored
// null.
lib::CommandResult get_store_value(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto key = QV_TRY(inv.arg<std::string>("key"));
  auto store = QV_TRY(get_store(app));
  auto v = store->get(key);
  return lib::ReplyJson(v ? std::move(*v) : Value(nullptr));
}

lib::CommandResult set_store_value(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto key = QV_TRY(inv.arg<std::string>("key"));
  Value value = QV_TRY(any_arg(inv, "value"));
  // These keys hold what other areas guard (assistant access, database file paths, the
  // assistant server's settings); a page must not be able to rewrite them.
  if (is_managed_store_key(key)) return common::Err{managed_key_text(key)};
  // Held over both the change and the save, so that no other setter can slip in between them.
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  store->set(key, std::move(value));
  // A failed save does not undo the set: the value stays in memory and reaches the file with the
  // next save that succeeds.
  if (auto r = store->save(); !r) return common::Err{save_failed_text(r.error())};
  return null_reply();
}

// Follows the global awsProfile to that profile's state. Without a string there the answer is
// null; a name with no stored state answers the defaults.
lib::CommandResult get_current_profile_state(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto store = QV_TRY(get_store(app));
  const Value global = get_global_state(*store);
  const Value* profile = object_member(global, "awsProfile");
  if (!profile || !profile->is_string()) return lib::ReplyJson(nullptr);
  return lib::ReplyJson(get_profile_state(*store, profile->get<std::string>()));
}

}  // namespace

// Compares whole keys with case, so "ConnectionPolicies" is not managed.
bool is_managed_store_key(std::string_view key) {
  for (std::string_view k : kManagedStoreKeys) {
    if (k == key) return true;
  }
  return false;
}

std::string managed_key_text(std::string_view key) {
  return common::text::fill(kManagedKey, key);
}

std::optional<int32_t> read_scan_limit(const Value* stored) {
  if (!stored) return std::nullopt;
  if (stored->is_number_unsigned()) {
    auto u = stored->get<uint64_t>();
    // Anything above the signed 64-bit maximum is dropped before the cut, so 9223372036854775808
    // gives none rather than 0.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    // Keeps the low 32 bits: 4294967796 is 2^32 + 500 and gives 500.
    return static_cast<int32_t>(static_cast<uint32_t>(u));
  }
  if (stored->is_number_integer()) {
    // Going through unsigned types makes the cut well defined for negative numbers: -4294967297
    // has its low 32 bits all set and gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(stored->get<int64_t>())));
  }
  return std::nullopt;
}

void register_value_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  auto add = pool_commands(table, app);
  add("get_recent_tables", profile_getter("recentTables", &strings_of));
  add("set_recent_tables", profile_setter("recentTables", arg_reader<std::vector<std::string>>("tables")));
  add("get_table_preferences", profile_getter("tablePreferences", &as_stored_or_null));
  add("save_table_preferences", profile_setter("tablePreferences", any_reader("preferences")));
  // An empty table name is stored as given but reads as null, the same as no open table.
  add("get_open_table", profile_getter("openTable", [](const Value* v) {
        return v && v->is_string() && !v->get_ref<const std::string&>().empty() ? *v
                                                                                : Value(nullptr);
      }));
  // Leaving out `table` stores null under openTable rather than removing the member.
  add("set_open_table", profile_setter("openTable", [](const lib::Invocation& inv)
                                                        -> common::Result<Value> {
        auto table = QV_TRY(inv.opt<std::string>("table"));
        return table ? Value(*table) : Value(nullptr);
      }));
  add("get_open_tabs", profile_getter("openTabs", &as_stored_or_null));
  add("set_open_tabs", profile_setter("openTabs", any_reader("tabs")));
  // Only a missing member becomes []; a stored null is answered as null.
  add("get_table_groups", profile_getter("tableGroups", [](const Value* v) {
        return v ? *v : Value::array();
      }));
  add("set_table_groups", profile_setter("tableGroups", any_reader("groups")));
  add("get_pending_documents", profile_getter("pendingDocuments", &array_or_empty));
  add("set_pending_documents",
      profile_setter("pendingDocuments", arg_reader<std::vector<Value>>("documents")));
  add("get_store_value", &get_store_value);
  add("set_store_value", &set_store_value);
  // The 500 of a fresh store comes from the default global state, not from here; a stored global
  // object without scanLimit answers null.
  add("get_scan_limit", global_getter("scanLimit", [](const Value* v) {
        auto limit = read_scan_limit(v);
        return limit ? Value(*limit) : Value(nullptr);
      }));
  add("set_scan_limit", global_setter<int32_t>("scanLimit", "limit"));
  add("get_aws_profile", global_getter("awsProfile", &string_or_null));
  add("set_aws_profile", global_setter<std::string>("awsProfile", "profile"));
  add("get_current_profile_state", &get_current_profile_state);
  add("get_theme", global_getter("theme", &string_or_null));
  add("set_theme", global_setter<std::string>("theme", "theme"));
}

}  // namespace quorvane::commands::storage
