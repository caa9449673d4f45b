// DeleteTable: removes a table that is not protected against deletion, with every index
// table it has (global and local), its data table and its catalogue row (tags, stream and
// time-to-live settings go with the row; its change records are retired by the store, so a
// new table of the same name starts with an empty stream). All of it is one write
// transaction: a failure part-way leaves the table as it was. Answers with the description
// the table had, ItemCount 0 and TableStatus "DELETING". Runs on the caller's thread under
// the database's lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/actions/delete_table/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::delete_table {

errors::Result<DeleteTableResponse> execute(storage::Storage& store, const DeleteTableRequest& request);

// The IndexName of every entry of a stored index-definition list, in stored order. Lenient
// on purpose: an entry that is not a whole index record still names its index table, so
// that no index table outlives its table; text that is not a JSON list names none.
std::vector<std::string> stored_index_names(const std::optional<std::string>& definitions);

}  // namespace tessaloy::actions::delete_table
