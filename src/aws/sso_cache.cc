/*
 * Reads, judges and replaces the token files in the sign-on cache. A profile is mapped to a cache
 * input, the input to a hashed file name, and both reading and writing go through that rule, so
 * they meet at the same file. read_token_status turns a record into a login status and may itself
 * call write_token_cache to normalise the date. The only shared state is a mutex that makes
 * writers within the process take turns.
 */
#include "src/aws/sso_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "common/json/writer.h"
#include "common/time/rfc3339.h"
#include "src/aws/sso.h"
#include "src/aws/text.h"
#include "src/lib/file_io.h"
#include "src/lib/os_error.h"

namespace quorvane::aws::sso {

namespace {

using profile::ProfileType;

constexpr std::string_view kFileName = "{}.json";
constexpr std::string_view kZulu = "Z";

std::string errno_text(std::string_view tmpl, int code) { return fill(tmpl, {lib::os_error_text(code)}); }

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop for ever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// "%Y-%m-%dT%H:%M:%S" and nothing more, read as UTC.
std::optional<std::chrono::system_clock::time_point> parse_zoneless(const std::string& text) {
  // Each 'd' stands for one digit and any other character for itself, so "2025-03-01 11:15:30"
  // fails at the space where 'T' is due. Value ranges are left to parse_rfc3339, which gets the
  // text with a "Z" added.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto t = common::time::parse_rfc3339(text + std::string(kZulu));
  if (!t) return std::nullopt;
  return *t;
}

// write may take only part of the bytes, so the rest is offered again; a call interrupted by a
// signal is repeated. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Two writers of one key in this process would share the fixed temporary name; each write
// is one short, local file operation, so they simply take turns.
std::mutex& write_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

common::json::OrderedValue SsoStatus::to_value() const {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["needsLogin"] = needs_login;
  v["expiresAt"] = text_or_null(expires_at);
  if (refreshed) v["refreshed"] = *refreshed;
  return v;
}

common::Result<std::string> cache_input_for_profile(const ProfileInfo& profile) {
  static constexpr std::string_view kNoCacheInput = "Profile has no SSO session name or start URL";

  // Presence decides, not content: a session name that is set but empty still wins over the start
  // URL.
  if (profile.sso_session_name) return *profile.sso_session_name;
  if (profile.sso_start_url) return *profile.sso_start_url;
  return common::Err{std::string(kNoCacheInput)};
}

common::Result<std::string> resolve_cache_file(const ProfileInfo& profile,
                                               const std::optional<std::string>& dir) {
  // The home directory is looked up only when no directory is given.
  std::string base = dir ? *dir : QV_TRY(cache_dir());
  auto input = QV_TRY(cache_input_for_profile(profile));
  return base + "/" + fill(kFileName, {cache_key(input)});
}

// An absent file or an unparsable record is a normal answer, "needs login" without a record. An
// error is returned only when there is no path to look at or an existing file cannot be read.
common::Result<TokenStatus> read_token_status(const ProfileInfo& profile,
                                              const std::optional<std::string>& dir,
                                              std::chrono::system_clock::time_point now) {
  static constexpr std::string_view kReadFailed = "Failed to read SSO cache file: {}";
  static constexpr std::string_view kUtcSuffix = "UTC";
  static constexpr std::string_view kZeroOffset = "+00:00";

  const TokenStatus needs_login{SsoStatus{true, std::nullopt, std::nullopt}, std::nullopt};
  if (profile.profile_type == ProfileType::Static || profile.profile_type == ProfileType::Unknown) {
    // The default status has needs_login false: these profiles have no sign-on to renew.
    return TokenStatus{};
  }
  auto path = QV_TRY(resolve_cache_file(profile, dir));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return needs_login;
  auto text = lib::read_whole_file(path.c_str());
  if (!text) return common::Err{errno_text(kReadFailed, text.error())};
  auto parsed = parse_token_cache_record(*text);
  if (!parsed) return needs_login;
  SsoTokenCache cache = std::move(parsed).value();

  // The length test comes first because the subtraction would wrap round on a shorter text.
  // "2025-03-01T11:15:30UTC" becomes "2025-03-01T11:15:30Z" in the record returned as well as on
  // disk.
  if (cache.expires_at.size() >= kUtcSuffix.size() &&
      std::string_view(cache.expires_at).substr(cache.expires_at.size() - kUtcSuffix.size()) == kUtcSuffix) {
    cache.expires_at.resize(cache.expires_at.size() - kUtcSuffix.size());
    cache.expires_at += kZulu;
    // Replaced whole like every other write, so no reader meets a half-written file; a
    // failure only means the next check rewrites it again.
    if (auto input = cache_input_for_profile(profile)) (void)write_token_cache(*input, cache, dir);
  }

  std::optional<std::chrono::system_clock::time_point> expiry;
  // A copy for parsing only; the status reports the date as the record spells it. A date without a
  // zone falls through to parse_zoneless.
  const std::string with_offsets =
      replace_all(replace_all(cache.expires_at, kUtcSuffix, kZeroOffset), kZulu, kZeroOffset);
  if (auto t = common::time::parse_rfc3339(with_offsets)) {
    expiry = *t;
  } else {
    expiry = parse_zoneless(cache.expires_at);
  }
  // The record goes back even though its date is unreadable, so the caller still has its other
  // members.
  if (!expiry) return TokenStatus{SsoStatus{true, std::nullopt, std::nullopt}, std::move(cache)};
  // With the 300 second margin, a token 299 seconds ahead needs a login and one exactly 300 ahead
  // does not. The status copies expires_at before the record is moved away below.
  SsoStatus status{*expiry < now + kExpiryMargin, cache.expires_at, std::nullopt};
  return TokenStatus{std::move(status), std::move(cache)};
}

common::Result<std::string> write_token_cache(std::string_view cache_input, const SsoTokenCache& token,
                                              const std::optional<std::string>& dir) {
  static constexpr std::string_view kCreateDirFailed = "Failed to create SSO cache directory: {}";
  static constexpr std::string_view kSerializeFailed = "Failed to serialize token: {}";
  static constexpr std::string_view kWriteTempFailed = "Failed to write SSO cache temp file: {}";
  static constexpr std::string_view kChmodFailed = "Failed to set cache file permissions: {}";
  static constexpr std::string_view kRenameFailed = "Failed to rename SSO cache file: {}";
  static constexpr std::string_view kTempName = "{}.json.tmp";

  const std::string base = dir ? *dir : QV_TRY(cache_dir());
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return common::Err{fill(kCreateDirFailed, {lib::os_error_text(ec)})};
  const std::string key = cache_key(cache_input);
  const std::string final_path = base + "/" + fill(kFileName, {key});
  const std::string temp_path = base + "/" + fill(kTempName, {key});

  std::string bytes;
  // Serializing comes before any file is touched, so a failure here leaves the old record in
  // place.
  try {
    bytes = serialize_token_cache(token);
  } catch (const std::exception& e) {
    return common::Err{fill(kSerializeFailed, {e.what()})};
  }

  std::lock_guard lock(write_mutex());
  // A stale temporary file (perhaps another user's, or a link) is removed, and ours is
  // created new with owner-only bits before the first byte goes in.
  if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT)
    return common::Err{errno_text(kWriteTempFailed, errno)};
  // O_EXCL makes the open fail if another process has put a file at this name since the unlink,
  // and O_NOFOLLOW refuses a link.
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return common::Err{errno_text(kWriteTempFailed, errno)};
  // The umask can take bits away from the mode given to open; this sets exactly 0600 whatever the
  // umask is.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return common::Err{errno_text(kChmodFailed, e)};
  }
  // Synced before the rename, so that after a crash the final name does not point at data that
  // never reached the disk.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return common::Err{errno_text(kWriteTempFailed, e)};
  }
  if (::close(fd) != 0) return common::Err{errno_text(kWriteTempFailed, errno)};
  // The temporary file lies in the same directory, hence normally on one file system, where rename
  // swaps the file in a single step.
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    return common::Err{errno_text(kRenameFailed, errno)};
  }
  return final_path;
}

}  // namespace quorvane::aws::sso
