// DescribeTable: the stored description of one table with its item count and size (the sum
// of the stored item sizes; both left out when they cannot be read) and each index's size,
// as the store holds them at the moment of the call, and the status the catalogue holds. Reads only; runs on the caller's thread under the
// database's lock.
#pragma once

#include "engine/actions/describe_table/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::describe_table {

errors::Result<DescribeTableResponse> execute(storage::Storage& store, const DescribeTableRequest& request);

}  // namespace tessaloy::actions::describe_table
