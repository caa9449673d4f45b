// DescribeTimeToLive: reports whether a table's time to live is enabled and on which
// attribute. Reads only; runs on the caller's thread under the database's lock.
#pragma once

#include "engine/actions/ttl/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::describe_time_to_live {

errors::Result<DescribeTimeToLiveResponse> execute(storage::Storage& store,
                                                   const DescribeTimeToLiveRequest& request);

}  // namespace tessaloy::actions::describe_time_to_live
