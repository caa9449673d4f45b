/*
 * Fills one command table by passing it to the registration function of each feature in turn. The
 * calls run straight through with no condition between them, and none gives back a value that is
 * looked at here. What each command does is decided in its own feature; this code only joins them
 * to the table.
 */
#include "src/commands/register_all.h"

#include "src/commands/connection_context/connection_context.h"
#include "src/commands/get_item/get_item.h"
#include "src/commands/history/history_commands.h"
#include "src/commands/profile/profile.h"
#include "src/commands/http_expose/http_expose.h"
#include "src/commands/local_db/local_db.h"
#include "src/commands/mapping/mapping.h"
#include "src/commands/mcp/mcp_commands.h"
#include "src/commands/export/export.h"
#include "src/commands/query/query.h"
#include "src/commands/report/report.h"
#include "src/commands/saved_queries/saved_queries.h"
#include "src/commands/scan/scan.h"
#include "src/commands/settings/settings_commands.h"
#include "src/commands/storage/storage_commands.h"
#include "src/commands/sso/sso_commands.h"
#include "src/commands/streaming/streaming.h"
#include "src/commands/tables/tables.h"
#include "src/commands/telemetry/telemetry_commands.h"
#include "src/commands/updater/update_commands.h"
#include "src/commands/watch/watch_commands.h"
#include "src/commands/write/write.h"
#include "src/commands/connection_policy/connection_policy.h"
#include "src/local_connections/commands.h"
#include "src/local_connections/detector.h"

namespace quorvane::commands {

// A new feature needs both its include above and a call here, or this function leaves its commands
// out of the table.
void register_all(lib::CommandTable& table) {
  settings::register_commands(table);
  // History is the one feature here whose function is not called register_commands.
  history::register_history_commands(table);
  tables::register_commands(table);
  query::register_commands(table);
  scan::register_commands(table);
  get_item::register_commands(table);
  streaming::register_commands(table);
  storage::register_commands(table);
  updater::register_commands(table);
  telemetry::register_commands(table);
  report::register_commands(table);
  profile::register_commands(table);
  sso::register_commands(table);
  write::register_commands(table);
  local_db::register_commands(table);
  http_expose::register_commands(table);
  // These two come from a namespace beside commands, which has separate registration functions for
  // its commands and its detector.
  local_connections::commands::register_commands(table);
  local_connections::detector::register_commands(table);
  connection_policy::register_commands(table);
  watch::register_commands(table);
  mapping::register_commands(table);
  // The trailing underscore is needed because export is a C++ keyword.
  export_::register_commands(table);
  saved_queries::register_commands(table);
  connection_context::register_commands(table);
  mcp::register_commands(table);
}

}  // namespace quorvane::commands
