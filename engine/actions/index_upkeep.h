// The secondary-index upkeep a write operation runs inside its write transaction, behind
// one small interface so that the operations do not depend on how the indexes are kept.
// `default_index_upkeep()` is what the database uses; tests pass their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions {

// The arguments of every after-write upkeep call.
struct IndexWrite {
  std::string_view table_name;
  const storage::TableMetadata& table;
  std::string_view pk_text;
  std::string_view sk_text;
  const types::Item& item;
  const std::string& pk_name;
  const std::optional<std::string>& sk_name;
};

// The arguments of every after-delete upkeep call.
struct IndexDelete {
  std::string_view table_name;
  const storage::TableMetadata& table;
  std::string_view pk_text;
  std::string_view sk_text;
};

struct IndexUpkeep {
  // Every global secondary index of the table after an item write; the write units of each
  // index that received a row.
  std::function<errors::Result<types::IndexUnits>(storage::Storage&, const IndexWrite&)> gsis_after_write;
  // Every local secondary index of the table after an item write (no capacity figure).
  std::function<errors::Status(storage::Storage&, const IndexWrite&)> lsis_after_write;
  // Every global secondary index after an item delete (run whether or not a row went); the
  // write units of each index. Left empty, the default upkeep's is used.
  std::function<errors::Result<types::IndexUnits>(storage::Storage&, const IndexDelete&)> gsis_after_delete = {};
  // Every local secondary index after an item delete (no capacity figure). Left empty, the
  // default upkeep's is used.
  std::function<errors::Status(storage::Storage&, const IndexDelete&)> lsis_after_delete = {};
};

// The upkeep the database runs.
const IndexUpkeep& default_index_upkeep();

}  // namespace tessaloy::actions
