// Known columns: the attribute names ever seen in a table's results (and per index), kept
// sorted inside the table's column-set value.
//
//   merge_known_columns {profile, tableName, indexName?, newColumns: [string]}
//     -> the table's column-set value as stored, e.g.
//        {"indexes":{},"knownColumns":["a","b"],"visibleColumns":[]}
//
// Names are only added; `visibleColumns` is never changed here.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

using common::json::Value;

// The stored list's string elements (others dropped) with each new name not yet held
// appended, sorted in byte order.
Value merge_column_names(const Value* stored, const std::vector<std::string>& new_columns);

// (changed state, the table's new column-set value), or "Invalid profile state structure".
common::Result<std::pair<Value, Value>> merge_known_columns_to_state(
    Value state, const std::string& table_name, const std::optional<std::string>& index_name,
    const std::vector<std::string>& new_columns);

void register_known_column_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::storage
