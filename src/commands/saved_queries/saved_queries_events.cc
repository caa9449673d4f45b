/*
 * Builds the small JSON text that tells listeners which profile and table changed, and sends it
 * through the app handle. Sending is best effort and reports nothing back to the caller.
 */
#include "src/commands/saved_queries/saved_queries_events.h"

#include <exception>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "src/lib/app_handle.h"

namespace quorvane::commands::saved_queries {

std::string changed_event_payload(const std::string& profile,
                                  const std::optional<std::string>& table_name) {
  common::json::OrderedValue payload = common::json::OrderedValue::object();
  payload["profile"] = profile;
  // Without a table the key stays present with null, so listeners find the same two members in
  // every payload.
  payload["tableName"] =
      table_name ? common::json::OrderedValue(*table_name) : common::json::OrderedValue(nullptr);
  return common::json::to_string(payload);
}

void emit_changed(const lib::AppHandle& app, const std::string& profile,
                  const std::optional<std::string>& table_name) {
  // Building the payload is inside the try as well, so a failure there is also dropped.
  try {
    app.emit(std::string(kSavedQueriesChangedEvent), changed_event_payload(profile, table_name));
  } catch (const std::exception&) {
    // Nobody waits for this event; the saved change stands either way.
  }
}

}  // namespace quorvane::commands::saved_queries
