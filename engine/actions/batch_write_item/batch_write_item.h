// BatchWriteItem: up to 25 puts and deletes over one or more tables in one request. The
// whole request is checked first (shape, count, values, sizes, tables, keys, repeated
// keys) and nothing is written unless every check passes; then every write request is
// applied, with its secondary-index upkeep and change record, inside ONE write
// transaction, so that a failure part-way leaves none of the batch behind. The answer's
// UnprocessedItems is always empty. Runs on the caller's thread under the database's lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/actions/batch_write_item/records.h"
#include "engine/actions/index_upkeep.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::batch_write_item {

inline constexpr std::size_t kMaxWriteRequests = 25;
inline constexpr std::uint64_t kMaxAggregateSize = 16777216;

// `upkeep` keeps the global and local secondary indexes in step after each put; deletes
// always use the database's own index upkeep.
errors::Result<BatchWriteItemResponse> execute(storage::Storage& store, const BatchWriteItemRequest& request,
                                               const IndexUpkeep& upkeep = default_index_upkeep());

// The text form of a list of write requests inside the too-many-requests message:
// [WriteRequest { put_request: Some(PutRequest { item: {"pk": S("a")} }), delete_request: None }, ...]
std::string write_requests_debug_text(const std::vector<WriteRequest>& requests);

}  // namespace tessaloy::actions::batch_write_item
