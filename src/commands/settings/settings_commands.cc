/*
 * Turns named commands into work on the settings file and the start-up notices. The two file
 * commands resolve the path again on every call and keep nothing in memory; a failing step ends
 * the command at once with that step's error text. The notices command is a coroutine and touches
 * no file.
 */
#include "src/commands/settings/settings_commands.h"

#include "src/commands/settings/settings.h"
#include "src/lib/app_handle.h"
#include "src/lib/startup_notices.h"

namespace quorvane::commands::settings {

namespace {

constexpr const char* kNoDataDir = "Failed to get app data dir: ";

}  // namespace

common::Result<std::filesystem::path> settings_path(const lib::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return common::Err{kNoDataDir + dir.error()};
  return *dir / kSettingsFileName;
}

lib::CommandResult get_settings(const lib::AppHandle& app, const lib::Invocation&) {
  auto path = QV_TRY(settings_path(app));
  Settings s = QV_TRY(read_settings(path));
  return lib::Json(s.to_value());
}

lib::CommandResult save_settings(const lib::AppHandle& app, const lib::Invocation& inv) {
  // Decoded before the path is resolved or the file touched, so a refused argument changes nothing
  // on disk.
  Settings s = QV_TRY(inv.arg<Settings>("settings"));
  auto path = QV_TRY(settings_path(app));
  QV_TRY(write_settings(path, s));
  return lib::Json(nullptr);
}

boost::asio::awaitable<lib::CommandResult> get_startup_notices(lib::StartupNotices& notices,
                                                               lib::Invocation) {
  lib::ReplyJson list = lib::ReplyJson::array();
  for (std::string& text : notices.take()) list.push_back(std::move(text));
  lib::ReplyJson out = lib::ReplyJson::object();
  out["notices"] = std::move(list);
  co_return out;
}

void register_commands(lib::CommandTable& table, const lib::AppHandle& app, lib::StartupNotices& notices) {
  // bind_front would otherwise copy its arguments; the reference wrappers avoid that, so app and
  // notices must outlive the table.
  table.add_sync("get_settings", std::bind_front(&get_settings, std::cref(app)));
  table.add_sync("save_settings", std::bind_front(&save_settings, std::cref(app)));
  table.add_async("get_startup_notices", std::bind_front(&get_startup_notices, std::ref(notices)));
}

}  // namespace quorvane::commands::settings
