/*
 * Answers DescribeTable by checking the name, loading the table's record, building the description
 * from it and then filling in the index sizes read from the store.
 */
#include "engine/actions/describe_table/describe_table.h"

#include <optional>
#include <utility>

#include "engine/actions/helpers.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::describe_table {

errors::Result<DescribeTableResponse> execute(storage::Storage& store, const DescribeTableRequest& request) {
  QV_TRY(validation::validate_table_name(request.table_name));
  storage::TableMetadata meta = QV_TRY(helpers::require_table(store, request.table_name));
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> size;
  // Figures that cannot be read only leave the two out.
  if (auto figures = store.table_figures(request.table_name)) {
    count = figures->item_count;
    size = figures->size_bytes;
  }
  // Built before the index sizes are read, because the lambda below writes them into the lists
  // held by d.
  TableDescription d = build_table_description(meta, count, size);
  using storage::sql_builders::IndexKind;
  auto index_sizes = [&](auto& indexes, IndexKind kind) {
    if (!indexes) return;
    for (auto& index : *indexes) {
      // An index whose size cannot be read keeps the figure the builder gave it, so the call still
      // succeeds.
      if (auto bytes = store.index_size_bytes(request.table_name, kind, index.index_name)) index.index_size_bytes = *bytes;
    }
  };
  index_sizes(d.global_secondary_indexes, IndexKind::Gsi);
  index_sizes(d.local_secondary_indexes, IndexKind::Lsi);
  return DescribeTableResponse{std::move(d)};
}

}  // namespace tessaloy::actions::describe_table
