#include "src/app/register_all.h"

#include "src/commands/connection_context/connection_context.h"
#include "src/commands/connection_policy/connection_policy.h"
#include "src/commands/export/export.h"
#include "src/commands/get_item/get_item.h"
#include "src/commands/history/history_commands.h"
#include "src/commands/http_expose/http_expose.h"
#include "src/commands/local_db/local_db.h"
#include "src/commands/mapping/mapping.h"
#include "src/commands/mcp/mcp_commands.h"
#include "src/commands/profile/profile.h"
#include "src/commands/query/query.h"
#include "src/commands/report/report.h"
#include "src/commands/saved_queries/saved_queries.h"
#include "src/commands/scan/scan.h"
#include "src/commands/settings/settings_commands.h"
#include "src/commands/sso/sso_commands.h"
#include "src/commands/storage/storage_commands.h"
#include "src/commands/streaming/streaming.h"
#include "src/commands/tables/tables.h"
#include "src/commands/telemetry/telemetry_commands.h"
#include "src/commands/updater/update_commands.h"
#include "src/commands/watch/watch_commands.h"
#include "src/commands/write/write.h"
#include "src/local_connections/commands.h"
#include "src/local_connections/detector.h"

namespace quorvane::app {

void register_all(lib::CommandTable& table) {
  commands::settings::register_commands(table);
  commands::history::register_history_commands(table);
  commands::tables::register_commands(table);
  commands::query::register_commands(table);
  commands::scan::register_commands(table);
  commands::get_item::register_commands(table);
  commands::streaming::register_commands(table);
  commands::storage::register_commands(table);
  commands::updater::register_commands(table);
  commands::telemetry::register_commands(table);
  commands::report::register_commands(table);
  commands::profile::register_commands(table);
  commands::sso::register_commands(table);
  commands::write::register_commands(table);
  commands::local_db::register_commands(table);
  commands::http_expose::register_commands(table);
  local_connections::commands::register_commands(table);
  local_connections::detector::register_commands(table);
  commands::connection_policy::register_commands(table);
  commands::watch::register_commands(table);
  commands::mapping::register_commands(table);
  commands::export_::register_commands(table);
  commands::saved_queries::register_commands(table);
  commands::connection_context::register_commands(table);
  commands::mcp::register_commands(table);
}

}  // namespace quorvane::app
