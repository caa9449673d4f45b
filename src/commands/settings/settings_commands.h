// The settings commands: get_settings and save_settings, both run on the event-loop thread,
// and get_startup_notices, which hands over (once) what start-up has to tell the user.
//
//   get_settings {}                       -> the `Settings` record (absent members left out)
//   save_settings {settings: Settings}    -> null; an unreadable file is kept aside first
//   get_startup_notices {}                -> {"notices": [text, ...]}, then empty
#pragma once

#include <filesystem>

#include "src/lib/dispatcher.h"

namespace quorvane::lib {
class StartupNotices;
}  // namespace quorvane::lib

namespace quorvane::commands::settings {

// `settings.json` in the application data directory of `app`, or
// "Failed to get app data dir: {}".
common::Result<std::filesystem::path> settings_path(const lib::AppHandle& app);

lib::CommandResult get_settings(const lib::AppHandle& app, const lib::Invocation& inv);
lib::CommandResult save_settings(const lib::AppHandle& app, const lib::Invocation& inv);
boost::asio::awaitable<lib::CommandResult> get_startup_notices(lib::StartupNotices& notices,
                                                               lib::Invocation inv);

void register_commands(lib::CommandTable& table, const lib::AppHandle& app, lib::StartupNotices& notices);

}  // namespace quorvane::commands::settings
