// Scan: one page of a table, a global or a local secondary index in storage order,
// optionally one segment of a parallel scan, continued after an exclusive start key,
// filtered, projected, cut at Limit rows or one mebibyte of evaluated item data, with
// LastEvaluatedKey and read capacity. Reads only, without a transaction; rows are read one
// at a time from the store and the read stops where the page ends. Runs on the caller's
// thread under the database's lock.
#pragma once

#include "engine/actions/scan/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"
#include "engine/storage/store_hold.h"

namespace tessaloy::actions::scan {

// Lets `hold` go once the page's rows are read, before they are decoded and the answer built.
errors::Result<ScanResponse> execute(storage::Storage& store, storage::StoreHold& hold, ScanRequest request);

}  // namespace tessaloy::actions::scan
