// How much a profile keeps, kind by kind and table by table, and the clearing of one kind.
//
//   get_profile_data_summary {profile} -> {"recentTables":n,"pendingDocuments":n,
//       "columnSets":[{tableName,count}],"recentDocuments":[...],"mappingFunctions":[...],
//       "mappingColumnSets":[...],"savedQueries":[...]}      (tables with count 0 left out)
//   clear_profile_data {profile, dataType, tableName?} -> null
//
// Clearing "savedQueries" announces "saved-queries-changed" after the save succeeded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

using common::json::Value;

inline constexpr std::string_view kSavedQueriesDataType = "savedQueries";

// "Unknown data type: {}"
std::string unknown_data_type_text(std::string_view data_type);

// Never fails: a state that is not an object gives zero counts and empty lists.
common::json::OrderedValue get_profile_data_summary_from_state(const Value& state);

common::Result<Value> clear_profile_data_from_state(Value state, const std::string& data_type,
                                                    const std::optional<std::string>& table_name);

void register_profile_data_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::storage
