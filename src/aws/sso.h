// Single sign-on role credentials for the credential loader: the cached access token of a
// profile's session (`~/.aws/sso/cache/<sha1>.json`, the file the sign-in writes) is
// exchanged at the portal (GET /federation/credentials with `x-amz-sso_bearer_token`) for
// the role's temporary keys.
//
// The portal lies at https://portal.sso.{region}.amazonaws.com; the environment variable
// QUORVANE_SSO_PORTAL_URL replaces that base (tests point it at a loopback stub).
// Texts never carry the token or the keys. Thread-safe (no state).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "src/aws/credentials.h"

namespace quorvane::aws::sso {

// The single sign-on settings of one profile, resolved through its sso-session section or
// taken from its legacy keys.
struct SsoSettings {
  std::string start_url;
  std::string region;
  std::string account_id;
  std::string role_name;
  std::optional<std::string> session_name;
};

// Lower-case hex SHA-1 of the cache input (the session name, else the start URL).
std::string cache_key(std::string_view input);

// `~/.aws/sso/cache`.
common::Result<std::string> cache_dir();

struct CachedToken {
  std::string access_token;
  std::chrono::system_clock::time_point expires_at;
};

// Reads one cache file's record (isolated: the only place that reads its JSON text).
common::Result<CachedToken> parse_token_cache(std::string_view text);

// Parses the cache's `expiresAt` forms: RFC 3339 with "Z" or an offset, a "UTC" suffix in
// place of the zone, or no zone at all (read as UTC).
std::optional<std::chrono::system_clock::time_point> parse_expiry(std::string_view text);

// The profile's cached token, if present and not expired. Texts: "No cached SSO token for
// profile '{}'; sign in to create one", "The SSO session for profile '{}' has expired;
// sign in again to refresh it".
common::Result<CachedToken> load_token(const std::string& profile, const SsoSettings& settings,
                                       std::chrono::system_clock::time_point now);

// Fetches the role credentials at the portal.
common::Result<credentials::Credentials> role_credentials(
    const std::string& profile, const SsoSettings& settings,
    const credentials::ProviderContext& ctx);

// The portal base URL for a region, or the override from the environment.
std::string portal_base_url(const std::string& region);

}  // namespace quorvane::aws::sso
