// The stored lists of saved queries: in store.json → profiles → <profile> → savedQueries, one
// array of SavedQuery records per table name. An element that does not read as a SavedQuery
// is skipped by every reader, with one "[saved-queries] skipping unreadable ..." line on
// standard error each time it is read; it stays stored untouched.
//
//   SavedQueriesByTable all = saved_queries_by_table_member(profile_state["savedQueries"]);
//
// The callers own the store access and its locking. Thread safety: no state.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "src/dynamo/saved_query.h"

namespace quorvane::dynamo::saved_query_store {

using common::json::Value;
using saved_query::SavedQuery;

using SavedQueriesByTable = std::map<std::string, std::vector<SavedQuery>>;

// The readable records among `elements` (a JSON array), in order; unreadable ones are
// reported and skipped.
std::vector<SavedQuery> parse_entries(std::string_view table_name, const Value& elements);

// Every table of a `savedQueries` member with at least one readable record, by table name.
SavedQueriesByTable saved_queries_by_table_member(const Value& saved_queries);

}  // namespace quorvane::dynamo::saved_query_store
