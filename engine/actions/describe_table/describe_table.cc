#include "engine/actions/describe_table/describe_table.h"

#include <optional>
#include <utility>

#include "engine/actions/helpers.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::describe_table {

errors::Result<DescribeTableResponse> execute(storage::Storage& storage, const DescribeTableRequest& request) {
  QV_TRY(validation::validate_table_name(request.table_name));
  storage_backend::StorageBackend store(storage);
  storage::TableMetadata meta = QV_TRY(helpers::require_table(store, request.table_name));
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> size;
  // A count that cannot be read only leaves the two figures out.
  if (auto counted = store.count_items(request.table_name)) {
    count = *counted;
    size = 0;
  }
  return DescribeTableResponse{build_table_description(meta, count, size)};
}

}  // namespace tessaloy::actions::describe_table
