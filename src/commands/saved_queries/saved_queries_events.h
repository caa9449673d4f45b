// "saved-queries-changed": the event that tells every window that one profile's saved
// queries changed, for one table or (tableName null) for every table.
//
//   emit_changed(app, "dev", std::string("Users"));  // {"profile":"dev","tableName":"Users"}
//   emit_changed(app, "dev", std::nullopt);           // {"profile":"dev","tableName":null}
//
// Thread safety: may be called from any thread; the shell hops onto its GUI thread itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::lib {
class AppHandle;
}

namespace quorvane::commands::saved_queries {

inline constexpr std::string_view kSavedQueriesChangedEvent = "saved-queries-changed";

// The payload `SavedQueriesChangedEvent`: {profile, tableName} in this order.
std::string changed_event_payload(const std::string& profile,
                                  const std::optional<std::string>& table_name);

// Sends the event to every window. A failure to send is dropped: the change it announces
// has already been saved.
void emit_changed(const lib::AppHandle& app, const std::string& profile,
                  const std::optional<std::string>& table_name);

}  // namespace quorvane::commands::saved_queries
