#include "src/commands/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include "common/json/writer.h"
#include "src/lib/file_io.h"
#include "src/lib/os_error.h"

namespace quorvane::commands::settings {

namespace {

// Every failure of the settings file reads "Failed to <step>: <cause>".
common::Err<std::string> failed(std::string_view step, const std::string& cause) {
  return common::Err{"Failed to " + std::string(step) + ": " + cause};
}

}  // namespace

common::json::OrderedValue Settings::to_value() const {
  common::json::OrderedValue out = common::json::OrderedValue::object();
  common::json::detail::for_each_indexed(json_fields(), [&](auto, const auto& f) {
    const auto& member = this->*(f.member);
    if (member) out[std::string(f.name)] = *member;
  });
  return out;
}

common::Result<Settings> read_settings(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Settings{};

  auto text = lib::read_whole_file(path.c_str());
  if (!text) return failed("read settings", lib::os_error_text(text.error()));

  auto parsed = common::json::from_str<Settings>(*text);
  if (!parsed) return failed("parse settings", parsed.error().to_string());
  return std::move(parsed).value();
}


common::Status write_settings(const std::filesystem::path& path, const Settings& settings) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return failed("create settings dir", lib::os_error_text(ec));
  }

  // The record holds only texts, numbers and booleans, so writing it cannot fail.
  std::string text = common::json::to_string_pretty(settings.to_value());

  // A file that cannot be read is the user's to recover: it is kept beside the new one,
  // never overwritten (and when it cannot be moved, nothing is written).
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !read_settings(path)) {
    const std::string aside = lib::unreadable_aside_name(path.native(), std::chrono::system_clock::now());
    if (::rename(path.c_str(), aside.c_str()) != 0) return failed("keep the unreadable settings file", lib::os_error_text(errno));
  }

  const std::filesystem::path tmp = path.parent_path() / kSettingsTempFileName;
  auto written = lib::write_private_file(path.native(), tmp.native(), text);
  if (written) return {};
  const bool renaming = written.error().step == lib::FileWriteFailure::Step::Rename;
  return failed(renaming ? "finalize settings" : "write settings", lib::os_error_text(written.error().error));
}

}  // namespace quorvane::commands::settings
