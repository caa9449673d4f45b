#include "src/commands/storage/storage_commands.h"

#include "src/commands/storage/column_sets.h"
#include "src/commands/storage/known_columns.h"
#include "src/commands/storage/profile_data.h"
#include "src/commands/storage/recent_documents.h"
#include "src/commands/storage/value_commands.h"

namespace quorvane::commands::storage {

void register_commands(lib::CommandTable& table) {
  register_value_commands(table);
  register_recent_document_commands(table);
  register_known_column_commands(table);
  register_column_set_commands(table);
  register_profile_data_commands(table);
}

}  // namespace quorvane::commands::storage
