// ListTables: one page of the database's table names in ascending byte order, starting
// after ExclusiveStartTableName (which need not name a table). The page holds Limit names,
// held to 1..100 (100 without one); LastEvaluatedTableName is the page's last name when
// more names follow it. Reads only; runs on the caller's thread under the database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/list_tables/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::list_tables {

errors::Result<ListTablesResponse> execute(storage::Storage& store, const ListTablesRequest& request);

// The number of names a page holds for a request's Limit.
std::size_t page_size(std::optional<std::int64_t> limit);

// The names (ascending) that sort strictly after `start`, byte by byte; all of them
// without a start name.
std::vector<std::string> names_after(std::vector<std::string> names, const std::optional<std::string>& start);

}  // namespace tessaloy::actions::list_tables
