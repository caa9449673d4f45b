// The saved-query commands: list_saved_queries, list_connection_saved_queries,
// upsert_saved_query, upsert_saved_queries and delete_saved_query, and the operations on one
// profile's state that they run. Records live in
//   store.json → profiles → <profile> → savedQueries → <table> → [SavedQuery, ...]
// An element that does not read as a SavedQuery stays stored untouched and is skipped by
// every reader, with one "[saved-queries] skipping unreadable ..." line on standard error
// each time it is read.
//
// Reads take no lock; every change runs inside the state store's locked update
// (`PROFILE_STATE_LOCK`, save included) on the blocking pool, and "saved-queries-changed" is
// sent after the lock is released (saved_queries_events.h).
//
// Thread safety: the state operations are pure; the commands may run concurrently.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "src/dynamo/saved_query.h"
#include "src/dynamo/saved_query_store.h"
#include "src/lib/dispatcher.h"
#include "src/lib/store_file.h"

namespace quorvane::commands::saved_queries {

using common::json::Value;
using dynamo::saved_query::SavedQuery;

// The stored lists are read as dynamo/saved_query_store reads them.
using dynamo::saved_query_store::parse_entries, dynamo::saved_query_store::saved_queries_by_table_member,
      dynamo::saved_query_store::SavedQueriesByTable;
using lib::kSavedQueriesKey;

// Every table of one profile's state with at least one readable record, by table name.
SavedQueriesByTable saved_queries_by_table(const Value& profile_state);

// "A saved query needs an id", "A saved query needs a name" or the operator's message.
common::Status validate_saved_query(const SavedQuery& query);
// Makes `params` the blanks the key templates use, in order, keeping known descriptions.
void normalize_params(SavedQuery& query);

// Validates, normalises and stores the record: replaces the first element with its `id` or
// appends. "Invalid profile state structure" when the state is not an object.
common::Result<Value> upsert_saved_query_in_state(Value state, const std::string& table_name,
                                                  SavedQuery query);
// Removes every element of the table with this `id`; any other state comes back unchanged.
Value delete_saved_query_in_state(Value state, const std::string& table_name, const std::string& id);

void register_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::saved_queries
