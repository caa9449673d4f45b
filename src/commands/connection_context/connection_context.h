// The connection-context commands: get_connection_context {connection} and
// set_connection_context {connection, context} over `connectionContexts` in store.json, and
// import_onetable_schema {schema}, which only turns a OneTable document into the model the
// user interface then stores as the context's `onetable`.
//
// set_connection_context holds `PROFILE_STATE_LOCK` from its read to its save, so saves of
// several connections sent at once (the settings view does that when it closes) cannot drop
// each other's records; reads take no lock.
//
// Thread safety: every command may run concurrently with any other.
#pragma once

#include <string>
#include <string_view>

#include "src/lib/dispatcher.h"

namespace quorvane::commands::connection_context {

// "Failed to save store: {}" with the store's error text.
std::string save_store_failed_text(std::string_view cause);

void register_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::connection_context
