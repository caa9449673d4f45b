// Column sets and mapping-function libraries: values the user interface keeps per profile
// and table (and per mapping function), stored and handed back unchanged.
//
//   get_column_sets {profile, tableName}                       -> value | null
//   save_column_sets {profile, tableName, columnSets}          -> null
//   get_mapping_functions {profile, tableName}                 -> value | null
//   save_mapping_functions {profile, tableName, library}       -> null
//   get_mapping_column_sets {profile, tableName, mappingFnId}  -> value | null
//   save_mapping_column_sets {profile, tableName, mappingFnId, data} -> null
//
// The *_from_state / *_to_state operations are pure; saves fail with "Invalid profile state
// structure" on a state that is not an object.
#pragma once

#include <optional>
#include <string>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

using common::json::Value;

std::optional<Value> get_column_sets_from_state(const Value& state, const std::string& table_name);
std::optional<Value> get_mapping_functions_from_state(const Value& state,
                                                      const std::string& table_name);
std::optional<Value> get_mapping_column_sets_from_state(const Value& state,
                                                        const std::string& table_name,
                                                        const std::string& mapping_fn_id);

common::Result<Value> save_column_sets_to_state(Value state, const std::string& table_name,
                                                Value value);
common::Result<Value> save_mapping_functions_to_state(Value state, const std::string& table_name,
                                                      Value value);
common::Result<Value> save_mapping_column_sets_to_state(Value state, const std::string& table_name,
                                                        const std::string& mapping_fn_id,
                                                        Value value);

void register_column_set_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::storage
