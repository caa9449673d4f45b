#include "src/commands/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "common/json/writer.h"
#include "src/lib/file_io.h"
#include "src/lib/os_error.h"

namespace quorvane::commands::settings {

namespace {

constexpr const char* kReadFailed = "Failed to read settings: ";
constexpr const char* kParseFailed = "Failed to parse settings: ";
constexpr const char* kCreateDirFailed = "Failed to create settings dir: ";
constexpr const char* kSerializeFailed = "Failed to serialize settings: ";
constexpr const char* kWriteFailed = "Failed to write settings: ";
constexpr const char* kFinalizeFailed = "Failed to finalize settings: ";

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
  if (!text) return common::Err{kReadFailed + lib::os_error_text(text.error())};

  auto parsed = common::json::from_str<Settings>(*text);
  if (!parsed) return common::Err{kParseFailed + parsed.error().to_string()};
  return std::move(parsed).value();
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

  // The record holds only texts, numbers and booleans, so writing it cannot fail; the text
  // stays for a writer that one day can.
  (void)kSerializeFailed;
  std::string text = common::json::to_string_pretty(settings.to_value());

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
