/*
 * Binds three telemetry commands to one manager and the stored settings. Consent lives in two
 * places: the manager holds the live value that tracking obeys, and the settings file holds the
 * one the getter reports. The setter writes both, the live one first, so they can differ when
 * settings cannot be read or written.
 */
#include "src/commands/telemetry/telemetry_commands.h"

#include "src/commands/settings/settings.h"
#include "src/commands/settings/settings_commands.h"
#include "src/commands/telemetry/telemetry.h"
#include "src/lib/app_handle.h"

namespace quorvane::commands::telemetry {

using settings::settings_path;

lib::CommandResult track_telemetry_event(TelemetryManager& t, const lib::Invocation& inv) {
  auto category = QV_TRY(inv.arg<std::string>("category"));
  auto action = QV_TRY(inv.arg<std::string>("action"));
  auto metadata = QV_TRY(inv.opt<common::json::Value>("metadata"));
  // The reply is null whether or not consent lets the event out.
  t.track(category, action, metadata);
  return lib::ReplyJson(nullptr);
}

lib::CommandResult set_telemetry_consent(TelemetryManager& t, const lib::AppHandle& app,
                                         const lib::Invocation& inv) {
  bool enabled = QV_TRY(inv.arg<bool>("enabled"));
  // The live state changes before anything that can fail.
  t.set_consent(enabled ? kConsentGranted : kConsentDenied);
  auto path = QV_TRY(settings_path(app));
  // Reading first keeps the other settings; if this fails, nothing is written, though the live
  // consent has already changed.
  settings::Settings s = QV_TRY(settings::read_settings(path));
  s.telemetry_consent = enabled;
  QV_TRY(settings::write_settings(path, s));
  return lib::ReplyJson(nullptr);
}

lib::CommandResult get_telemetry_consent(const lib::AppHandle& app, const lib::Invocation&) {
  auto path = QV_TRY(settings_path(app));
  settings::Settings s = QV_TRY(settings::read_settings(path));
  // No stored choice answers null, distinct from a stored false.
  if (!s.telemetry_consent) return lib::ReplyJson(nullptr);
  return lib::ReplyJson(*s.telemetry_consent);
}

void register_commands(lib::CommandTable& table, TelemetryManager& telemetry, const lib::AppHandle& app) {
  // The handlers hold references, so the manager and the app handle must outlive the table.
  table.add_sync("track_telemetry_event", std::bind_front(&track_telemetry_event, std::ref(telemetry)));
  table.add_sync("set_telemetry_consent",
                 std::bind_front(&set_telemetry_consent, std::ref(telemetry), std::cref(app)));
  table.add_sync("get_telemetry_consent", std::bind_front(&get_telemetry_consent, std::cref(app)));
}

}  // namespace quorvane::commands::telemetry
