// The global and profile value commands: single values of the state store that the user
// interface reads and writes, plus any top-level key of the store.
//
//   get_recent_tables {profile}            -> [string]     set_recent_tables {profile, tables}
//   get_table_preferences {profile}        -> any | null   save_table_preferences {profile, preferences}
//   get_open_table {profile}               -> string|null  set_open_table {profile, table?}
//   get_open_tabs {profile}                -> any | null   set_open_tabs {profile, tabs}
//   get_table_groups {profile}             -> any ([])     set_table_groups {profile, groups}
//   get_pending_documents {profile}        -> [any]        set_pending_documents {profile, documents}
//   get_store_value {key}                  -> any | null   set_store_value {key, value}
//   get_scan_limit {}                      -> i32 | null   set_scan_limit {limit}
//   get_aws_profile {}                     -> string|null  set_aws_profile {profile}
//   get_current_profile_state {}           -> state | null
//   get_theme {}                           -> string|null  set_theme {theme}
//
// Setters answer null. Getters take no lock; setters hold `PROFILE_STATE_LOCK` for their
// whole read, change and save. set_store_value refuses the keys other areas own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

// The top-level keys that only their own areas write.
inline constexpr std::string_view kManagedStoreKeys[] = {
    "localDatabases", "mcpServer", "connectionPolicies", "connectionContexts"};
bool is_managed_store_key(std::string_view key);
// "The store key '{}' is managed by Quorvane and cannot be set directly"
std::string managed_key_text(std::string_view key);

// get_scan_limit's reading of a stored `scanLimit`: the low 32 bits of an integer that fits
// 64 signed bits; none for anything else.
std::optional<int32_t> read_scan_limit(const common::json::Value* stored);

void register_value_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::storage
