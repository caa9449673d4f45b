// The telemetry commands, all three run on the event-loop thread:
//   track_telemetry_event {category, action, metadata?}  -> null
//   set_telemetry_consent {enabled}                      -> null (the live byte changes first)
//   get_telemetry_consent {}                             -> true | false | null (as stored)
#pragma once

#include "src/lib/dispatcher.h"

namespace quorvane::commands::telemetry {

class TelemetryManager;

lib::CommandResult track_telemetry_event(TelemetryManager& t, const lib::Invocation& inv);
lib::CommandResult set_telemetry_consent(TelemetryManager& t, const lib::AppHandle& app,
                                         const lib::Invocation& inv);
lib::CommandResult get_telemetry_consent(const lib::AppHandle& app, const lib::Invocation& inv);

void register_commands(lib::CommandTable& table, TelemetryManager& telemetry, const lib::AppHandle& app);

}  // namespace quorvane::commands::telemetry
