// The telemetry commands, all three run on the event-loop thread:
//   track_telemetry_event {category, action, metadata?}  -> null
//   set_telemetry_consent {enabled}                      -> null (the live byte changes first)
//   get_telemetry_consent {}                             -> true | false | null (as stored)
#pragma once

#include "src/lib/dispatcher.h"

namespace quorvane::commands::telemetry {

lib::CommandResult track_telemetry_event(const lib::Invocation& inv);
lib::CommandResult set_telemetry_consent(const lib::Invocation& inv);
lib::CommandResult get_telemetry_consent(const lib::Invocation& inv);

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::commands::telemetry
