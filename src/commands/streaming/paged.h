// What the paged scan and query commands share: the page reply and the replay parameters.
#pragma once

#include "common/json/value.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::streaming {

// {items, count, scannedCount, lastEvaluatedKey (plain JSON or null), consumedCapacity
// (capacity units or null)}.
common::json::OrderedValue page_reply(const dynamo::ReadPage& page);

}  // namespace quorvane::commands::streaming
