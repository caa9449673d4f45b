/*
 * Fills the program's command table, one area after another, and reports the outcome as one
 * status. Each area hands over a plain function that takes the table and, where it needs them,
 * references to the services its commands use. The areas that read and write tables go through a
 * local function first, which packs four services into one context for them. The start-up code
 * calls this after it has put its last service in place, and builds the dispatcher only if the
 * status is good.
 */
#include "src/app/register_all.h"

#include "src/commands/call_context.h"
#include "src/commands/connection_context/connection_context.h"
#include "src/commands/connection_policy/connection_policy.h"
#include "src/commands/export/export.h"
#include "src/commands/get_item/get_item.h"
#include "src/commands/history/history_commands.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/session_metrics.h"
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
#include "src/commands/sso/session_store.h"
#include "src/commands/sso/sso_commands.h"
#include "src/commands/storage/storage_commands.h"
#include "src/commands/streaming/streaming.h"
#include "src/commands/tables/tables.h"
#include "src/commands/telemetry/telemetry.h"
#include "src/commands/telemetry/telemetry_commands.h"
#include "src/commands/updater/update_commands.h"
#include "src/commands/watch/records.h"
#include "src/commands/watch/watch_commands.h"
#include "src/commands/write/write.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/app_handle.h"
#include "src/lib/startup_notices.h"
#include "src/lib/vendor_config.h"
#include "src/local_connections/commands.h"
#include "src/local_connections/detector.h"

namespace quorvane::app {

namespace {

// The table-reading and writing commands share one context of services.
void register_reading_commands(lib::CommandTable& table, const dynamo::DbManager& dbs, commands::history::HistoryDb& history,
                               commands::history::SessionMetrics& metrics, const lib::AppHandle& app) {
  // The context holds bare addresses and owns nothing, so the four services must outlive any
  // handler that keeps them. The context itself ends with this function: a handler that runs later
  // needs its own copy, not a reference to this one.
  commands::CallContext services;
  services.db_manager = &dbs;
  services.history = &history;
  services.metrics = &metrics;
  services.app = &app;
  commands::query::register_commands(table, services);
  commands::scan::register_commands(table, services);
  commands::get_item::register_commands(table, services);
  commands::streaming::register_commands(table, services);
  commands::write::register_commands(table, services);
}

}  // namespace

common::Status register_all(lib::CommandTable& table, const lib::Services& services) {
  lib::Registration r(table, services);
  r.add(&commands::settings::register_commands);
  r.add(&commands::history::register_history_commands);
  // The overload that makes its own cache.
  r.add(static_cast<void (*)(lib::CommandTable&, const dynamo::DbManager&)>(&commands::tables::register_commands));
  // One add covers five areas: query, scan, get_item, streaming and write. A further area that
  // needs the same context belongs inside that function, not in a line of its own here.
  r.add(&register_reading_commands);
  r.add(&commands::storage::register_commands);
  r.add(&commands::updater::register_commands);
  r.add(&commands::telemetry::register_commands);
  r.add(&commands::report::register_commands);
  r.add(&commands::profile::register_commands);
  r.add(&commands::sso::register_commands);
  r.add(&commands::local_db::register_commands);
  r.add(&commands::http_expose::register_commands);
  r.add(&local_connections::commands::register_commands);
  r.add(&local_connections::detector::register_commands);
  r.add(&commands::connection_policy::register_commands);
  r.add(&commands::watch::register_commands);
  r.add(&commands::mapping::register_commands);
  // The namespace ends in an underscore because `export` is a C++ keyword.
  r.add(&commands::export_::register_commands);
  r.add(&commands::saved_queries::register_commands);
  r.add(&commands::connection_context::register_commands);
  r.add(&commands::mcp::register_commands);
  // No add above is checked on its own, so this is the one place a failure comes out. On an error
  // `setup` returns that text and drops the table, so a partly filled one never reaches a
  // dispatcher.
  return r.status();
}

}  // namespace quorvane::app
