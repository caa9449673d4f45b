// UpdateTimeToLive: records a table's time-to-live attribute and whether it is enabled.
// The setting is stored and reported only: nothing in the engine expires items by it.
// One statement, no transaction; runs on the caller's thread under the database's lock.
#pragma once

#include "engine/actions/ttl/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::update_time_to_live {

errors::Result<UpdateTimeToLiveResponse> execute(storage::Storage& store,
                                                 UpdateTimeToLiveRequest request);

}  // namespace tessaloy::actions::update_time_to_live
