#include "src/commands/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "src/lib/json_read.h"
#include "src/lib/os_error.h"

namespace quorvane::commands::settings {

namespace {

constexpr const char* kReadFailed = "Failed to read settings: ";
constexpr const char* kParseFailed = "Failed to parse settings: ";
constexpr const char* kCreateDirFailed = "Failed to create settings dir: ";
constexpr const char* kSerializeFailed = "Failed to serialize settings: ";
constexpr const char* kWriteFailed = "Failed to write settings: ";
constexpr const char* kFinalizeFailed = "Failed to finalize settings: ";

// The record's members, declared once: reading, writing and their order all come from here.
template <class S, class F>
void for_each_member(S& s, F&& f) {
  f("pageSize", s.page_size);
  f("queryLimit", s.query_limit);
  f("matchQueryLimitToScan", s.match_query_limit_to_scan);
  f("defaultWatchIntervalSeconds", s.default_watch_interval_seconds);
  f("watchOnTableSwitch", s.watch_on_table_switch);
  f("maxWatchDurationMinutes", s.max_watch_duration_minutes);
  f("maxWatchRcuBudget", s.max_watch_rcu_budget);
  f("skipExternalLinkConfirm", s.skip_external_link_confirm);
  f("skipHighLimitConfirm", s.skip_high_limit_confirm);
  f("rescanOnTableLoad", s.rescan_on_table_load);
  f("reopenTablesOnStartup", s.reopen_tables_on_startup);
  f("forceReviewChanges", s.force_review_changes);
  f("showEstimatedCosts", s.show_estimated_costs);
  f("tableCacheTtlMinutes", s.table_cache_ttl_minutes);
  f("maxRecentTables", s.max_recent_tables);
  f("theme", s.theme);
  f("telemetryConsent", s.telemetry_consent);
  f("telemetryConsentVersion", s.telemetry_consent_version);
  f("telemetryPromptVersion", s.telemetry_prompt_version);
}

}  // namespace

common::Result<Settings> Settings::from_json(const nlohmann::json& value) {
  if (!value.is_object()) {
    return common::Err{lib::json_read::invalid_type(value, "struct Settings")};
  }
  Settings s;
  std::optional<std::string> error;
  for_each_member(s, [&](const char* name, auto& member) {
    if (error) return;
    using T = std::decay_t<decltype(member)>;
    auto r = lib::json_read::member<T>(value, name);
    if (!r) {
      error = r.error();
      return;
    }
    member = std::move(r).value();
  });
  if (error) return common::Err{*error};
  return s;
}

common::Result<Settings> Settings::from_text(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return common::Err{std::string(e.what())};
  }
  return from_json(value);
}

nlohmann::ordered_json Settings::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for_each_member(*this, [&](const char* name, const auto& member) {
    if (member) out[name] = *member;
  });
  return out;
}

common::Result<Settings> read_settings(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Settings{};

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Err{kReadFailed + lib::os_error_text(errno)};
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return common::Err{kReadFailed + lib::os_error_text(err)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  auto parsed = Settings::from_text(text);
  if (!parsed) return common::Err{kParseFailed + parsed.error()};
  return parsed;
}

namespace {

// Writes all of `text` to `path` and flushes it to disk, so the rename that follows never
// exposes a short file.
common::Status write_whole_file(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::Err{lib::os_error_text(errno)};
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return common::Err{lib::os_error_text(err)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return common::Err{lib::os_error_text(err)};
  }
  if (::close(fd) != 0) return common::Err{lib::os_error_text(errno)};
  return {};
}

}  // namespace

common::Status write_settings(const std::filesystem::path& path, const Settings& settings) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return common::Err{kCreateDirFailed + lib::os_error_text(ec)};
  }

  std::string text;
  try {
    text = settings.to_json().dump(2);
  } catch (const std::exception& e) {
    return common::Err{kSerializeFailed + std::string(e.what())};
  }

  const std::filesystem::path tmp = path.parent_path() / kSettingsTempFileName;
  if (auto w = write_whole_file(tmp, text); !w) {
    std::filesystem::remove(tmp, ec);
    return common::Err{kWriteFailed + w.error()};
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return common::Err{kFinalizeFailed + lib::os_error_text(ec)};
  }
  return {};
}

}  // namespace quorvane::commands::settings
