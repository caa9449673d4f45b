/*
 * Deletes a table by validating its name, loading its catalogue row, refusing a protected table
 * and then dropping everything in one write transaction. The row is held in memory from before the
 * first drop, and both the drops and the answer work from it, so the description can still be
 * built once the stored row is gone.
 */
#include "engine/actions/delete_table/delete_table.h"

#include <functional>
#include <utility>

#include "common/json/record.h"
#include "engine/actions/helpers.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::delete_table {

namespace {

using common::Err;
using errors::TessaloyError;

constexpr std::string_view kDeleting = "DELETING";

// The member names an index definition's name is stored under (the second is the
// snake_case form the definition records also read).
constexpr std::string_view kIndexName = "IndexName";
constexpr std::string_view kIndexNameAlias = "index_name";

// Converts a storage failure into the operation's error, so QV_TRY can hand it straight to the
// caller.
errors::Status check(errors::Status&& s) {
  if (!s) return Err{storage::operation_error(s.error())};
  return {};
}

// The first failure returns at once; undoing the drops already made is left to the surrounding
// transaction.
errors::Status drop_everything(storage::Storage& store, const storage::TableMetadata& meta) {
  const std::string& name = meta.table_name;
  for (const auto& index : stored_index_names(meta.gsi_definitions))
    QV_TRY(check(store.drop_index_table(name, storage::IndexKind::Gsi, index)));
  for (const auto& index : stored_index_names(meta.lsi_definitions))
    QV_TRY(check(store.drop_index_table(name, storage::IndexKind::Lsi, index)));
  QV_TRY(check(store.drop_data_table(name)));
  auto removed = store.delete_table_metadata(name);
  if (!removed) return Err{storage::operation_error(removed.error())};
  return {};
}

}  // namespace

std::vector<std::string> stored_index_names(const std::optional<std::string>& definitions) {
  std::vector<std::string> out;
  if (!definitions) return out;
  auto list = common::json::parse(*definitions);
  if (!list || !list->is_array()) return out;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    // IndexName is tried first, and a value that is not a string falls through to the alias:
    // {"IndexName":1,"index_name":"second"} gives "second". The break keeps one entry from giving
    // two names.
    for (std::string_view member : {kIndexName, kIndexNameAlias}) {
      auto it = entry.find(member);
      if (it != entry.end() && it->is_string()) {
        out.push_back(it->get<std::string>());
        break;
      }
    }
  }
  return out;
}

errors::Result<DeleteTableResponse> execute(storage::Storage& store, const DeleteTableRequest& request) {
  QV_TRY(validation::validate_table_name(request.table_name));
  storage::TableMetadata meta = QV_TRY(helpers::require_table(store, request.table_name));
  if (meta.deletion_protection_enabled)
    return Err{TessaloyError::validation(std::string(validation::texts::kDeletionProtected))};

  QV_TRY(helpers::with_write_transaction(store,
                                         std::function<errors::Status()>([&] { return drop_everything(store, meta); })));

  TableDescription d = build_table_description(meta, 0, 0);
  // Replaces the stored status that the builder copied from the row.
  d.table_status = kDeleting;
  return DeleteTableResponse{std::move(d)};
}

}  // namespace tessaloy::actions::delete_table
