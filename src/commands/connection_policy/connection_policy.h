// The assistant access policy of one connection, as the user interface edits it:
//
//   get_connection_policy {connection}            -> ConnectionPolicy (the default when none)
//   set_connection_policy {connection, policy}    -> null
//
// A set reads "connectionPolicies", changes one member and saves the store, all under
// `PROFILE_STATE_LOCK`, so two sets at once never lose one another's member. Failures:
// "Failed to load store: {}", "Failed to save store: {}" (the change stays in memory).
//
// Thread safety: the commands run as tasks; the store work runs on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "src/dynamo/connection_policy.h"
#include "src/lib/dispatcher.h"

namespace quorvane::lib {
class AppHandle;
}

namespace quorvane::commands::connection_policy {

inline constexpr std::string_view kSaveStoreFailed = "Failed to save store: {}";

// The stored policy of the connection (blocking: opens the store).
common::Result<dynamo::connection_policy::ConnectionPolicy> load_policy(const lib::AppHandle& app,
                                                                       const std::string& connection);
// One locked read-change-save of "connectionPolicies" (blocking).
common::Status store_policy(const lib::AppHandle& app, const std::string& connection,
                            const dynamo::connection_policy::ConnectionPolicy& policy);

void register_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::connection_policy
