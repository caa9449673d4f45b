/*
 * Registers the state-store commands by passing one command table and application handle to five
 * registration functions in turn. A new group of commands needs its own call here before the
 * dispatcher can find it.
 */
#include "src/commands/storage/storage_commands.h"

#include "src/commands/storage/column_sets.h"
#include "src/commands/storage/known_columns.h"
#include "src/commands/storage/profile_data.h"
#include "src/commands/storage/recent_documents.h"
#include "src/commands/storage/value_commands.h"

namespace quorvane::commands::storage {

void register_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  register_value_commands(table, app);
  register_recent_document_commands(table, app);
  register_known_column_commands(table, app);
  register_column_set_commands(table, app);
  register_profile_data_commands(table, app);
}

}  // namespace quorvane::commands::storage
