// Result export: export_results {items, columns, format, filePath} writes the rows to a CSV,
// JSON or XLSX file and answers null, or one error text. The columns select and order the
// data in all three formats. (The module is `export_`: `export` is a C++ keyword.)
//
// Every write, flush and close is checked: a full disk or a refused cell never answers
// null. CSV and JSON write through a buffer of 8192 bytes; XLSX builds the workbook in
// memory and touches the file only when saving, so a refused cell leaves no file.
//
// Thread safety: the functions share nothing; they block their thread, and the command runs
// them on the blocking pool.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::export_ {

using Items = std::vector<common::json::Value>;
using Columns = std::vector<std::string>;

common::Status export_csv(const Items& items, const Columns& columns, const std::string& path);
common::Status export_json(const Items& items, const Columns& columns, const std::string& path);
common::Status export_xlsx(const Items& items, const Columns& columns, const std::string& path);

// The item's members named by `columns` (an object), or null for an item that is not one.
common::json::Value filter_item(const common::json::Value& item, const Columns& columns);
// A CSV cell: null empty, strings as they are, the rest as the JSON writer writes them.
std::string value_to_cell_string(const common::json::Value& v);

boost::asio::awaitable<lib::CommandResult> export_results(lib::Invocation inv);

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::commands::export_
