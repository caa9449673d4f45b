// UpdateTable: changes an existing table's billing mode, throughput, global secondary
// indexes (new ones filled from the stored items, dropped ones removed), change stream,
// table class and deletion protection.
//
// Every check runs before anything is written; then all changes of the call are applied in
// one write transaction (BEGIN IMMEDIATE ... COMMIT, ROLLBACK on any failure, index tables
// and backfilled rows included). Runs on the caller's thread under the database's lock; the
// only state shared between calls is the process-wide update timestamp, advanced atomically.
#pragma once

#include <atomic>

#include "engine/actions/update_table/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::update_table {

// Rows read from the table per backfill page (and written per index insert).
inline constexpr std::size_t kBackfillPageRows = 1000;

errors::Result<UpdateTableResponse> execute(storage::Storage& storage, const UpdateTableRequest& request);

// Hands out the time of one update: `now` (0 before the epoch) when it is later than the
// last time handed out from `last`, else that time plus 0.001; stores the result in `last`.
// Safe for concurrent callers: each gets a distinct, increasing value.
double next_update_timestamp(std::atomic<double>& last, double now);

}  // namespace tessaloy::actions::update_table
