// The watch commands:
//   get_watch_initial_assessment {tableName, replayParams, watchLimit?, profile, pkName, skName?}
//       -> InitialAssessment
//   start_watch {config: WatchConfig, profile}        -> the new id "watch_{uuid}_{ms}"
//   stop_watch / resume_watch / remove_watch {watchId, profile} -> null
//   pause_watches_for_profile {profile}               -> null
//   get_watches {profile}                             -> [WatchInfo]
//   clear_unseen_diff {watchId}                       -> null
//
// Start, stop, resume and pause announce the new status with "watch-status-changed"
// ("started", "user_stopped", "resumed", "profile_switch"); remove and clear_unseen_diff are
// silent. A watch of another profile is reported exactly like a missing one. An interval of
// 0 seconds is refused before the initial query.
//
// Thread safety: each command runs as a task on the runtime and takes the registry lock
// only for short sections, never across the initial query.
#pragma once

#include <memory>
#include <string_view>

#include "src/lib/dispatcher.h"

namespace quorvane::dynamo {
class DbManager;
}  // namespace quorvane::dynamo

namespace quorvane::commands::watch {

class WatchManager;

inline constexpr std::string_view kWatchBlocked = "Watch blocked: {}. Set force_start to override.";
inline constexpr std::string_view kWatchAlreadyActive = "Watch is already active";
inline constexpr std::string_view kIntervalTooShort = "Watch interval must be at least 1 second";
inline constexpr std::string_view kWatchIdPattern = "watch_{}_{}";

// `dbs` is shared with the polling tasks, which outlive the command that starts them.
void register_commands(lib::CommandTable& table, WatchManager& manager, lib::AppHandle& app,
                       std::shared_ptr<const dynamo::DbManager> dbs);

}  // namespace quorvane::commands::watch
