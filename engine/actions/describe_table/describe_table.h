// DescribeTable: the stored description of one table with its item count read at the
// moment of the call (TableSizeBytes 0; both left out when the count cannot be read), and
// the status the catalogue holds. Reads only; runs on the caller's thread under the
// database's lock.
#pragma once

#include "engine/actions/describe_table/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::describe_table {

errors::Result<DescribeTableResponse> execute(storage::Storage& store, const DescribeTableRequest& request);

}  // namespace tessaloy::actions::describe_table
