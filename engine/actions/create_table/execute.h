// CreateTable: brings a checked request's table into being in one store. The catalogue
// row, the data table, one index table per secondary index, the change stream and the tags
// are written inside one write transaction, so a request refused part-way (a reserved
// name, more than 50 tags, a storage failure) leaves no trace of the table. Answers with
// the stored table's description as the service shows a table being created ("CREATING"
// for the table and each global index). Runs on the caller's thread under the database's
// lock.
#pragma once

#include <string_view>

#include "engine/actions/create_table/request.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::create_table {

errors::Result<CreateTableResponse> execute(storage::Storage& store, const CreateTableRequest& request);

}  // namespace tessaloy::actions::create_table
