#include "src/commands/telemetry/telemetry_commands.h"

#include "src/commands/settings/settings.h"
#include "src/commands/settings/settings_commands.h"
#include "src/commands/telemetry/telemetry.h"
#include "src/lib/app_handle.h"

namespace quorvane::commands::telemetry {

using settings::settings_path;

lib::CommandResult track_telemetry_event(const lib::Invocation& inv) {
  auto category = QV_TRY(inv.arg<std::string>("category"));
  auto action = QV_TRY(inv.arg<std::string>("action"));
  auto metadata = QV_TRY(inv.opt<common::json::Value>("metadata"));
  TelemetryManager* t = QV_TRY(inv.service<TelemetryManager>());
  t->track(category, action, metadata);
  return lib::ReplyJson(nullptr);
}

lib::CommandResult set_telemetry_consent(const lib::Invocation& inv) {
  bool enabled = QV_TRY(inv.arg<bool>("enabled"));
  TelemetryManager* t = QV_TRY(inv.service<TelemetryManager>());
  // The live state changes before anything that can fail.
  t->set_consent(enabled ? kConsentGranted : kConsentDenied);
  auto path = QV_TRY(settings_path(inv));
  settings::Settings s = QV_TRY(settings::read_settings(path));
  s.telemetry_consent = enabled;
  QV_TRY(settings::write_settings(path, s));
  return lib::ReplyJson(nullptr);
}

lib::CommandResult get_telemetry_consent(const lib::Invocation& inv) {
  auto path = QV_TRY(settings_path(inv));
  settings::Settings s = QV_TRY(settings::read_settings(path));
  if (!s.telemetry_consent) return lib::ReplyJson(nullptr);
  return lib::ReplyJson(*s.telemetry_consent);
}

void register_commands(lib::CommandTable& table) {
  table.add_sync("track_telemetry_event", &track_telemetry_event);
  table.add_sync("set_telemetry_consent", &set_telemetry_consent);
  table.add_sync("get_telemetry_consent", &get_telemetry_consent);
}

}  // namespace quorvane::commands::telemetry
