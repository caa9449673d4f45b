// The single sign-on token cache: one JSON file per sso-session (or, for a legacy profile,
// per start URL) in `~/.aws/sso/cache`, named by the lower-case hex SHA-1 of that name plus
// ".json". The AWS tools read the same files, so the directory, the name rule and the
// member names are theirs.
//
// A file is only ever replaced whole: it is written to "{key}.json.tmp", created afresh
// with mode 0600 (never readable by others, not even briefly), synced, then renamed over the
// old one. A reader sees either the old or the new complete record.
//
// The token values (access token, refresh token, client secret) live only in the file; no
// text this module returns carries them. Blocking file work; no state; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/value.h"
#include "common/result.h"
#include "src/aws/profile.h"
#include "src/aws/sso_token.h"

namespace quorvane::aws::sso {

using profile::ProfileInfo;

struct SsoStatus {
  bool needs_login = false;
  std::optional<std::string> expires_at{};
  std::optional<bool> refreshed{};  // only ever absent or true

  // {"needsLogin", "expiresAt" (null when absent), "refreshed" only when present}
  common::json::OrderedValue to_value() const;
  bool operator==(const SsoStatus&) const = default;
};

struct TokenStatus {
  SsoStatus status;
  std::optional<SsoTokenCache> cache;  // the record, when one was read and parsed
};

// A token expiring sooner than this counts as expired.
inline constexpr std::chrono::seconds kExpiryMargin{300};

// The directory is sso::cache_dir() and a file's key sso::cache_key() of its cache input
// (sso.h).

// The session name, else the start URL, else "Profile has no SSO session name or start URL".
common::Result<std::string> cache_input_for_profile(const ProfileInfo& profile);
// `dir` (or the default) / "{key}.json".
common::Result<std::string> resolve_cache_file(const ProfileInfo& profile,
                                               const std::optional<std::string>& dir);

// The profile's status as the cache says. "static" and "unknown" profiles touch no file. An
// `expiresAt` ending in "UTC" is rewritten (through write_token_cache) with "Z" instead.
common::Result<TokenStatus> read_token_status(
    const ProfileInfo& profile, const std::optional<std::string>& dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the record as the cache file of `cache_input`; returns the file's path.
common::Result<std::string> write_token_cache(std::string_view cache_input, const SsoTokenCache& token,
                                              const std::optional<std::string>& dir);

}  // namespace quorvane::aws::sso
