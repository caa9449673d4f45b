// The single sign-on token cache record as the AWS tools write it: its members, a strict
// reader and the writer. Needs only common, so the cloud client can read the cache without
// the desktop program's file and profile layers (sso_cache.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/result.h"

namespace quorvane::aws::sso {

struct SsoTokenCache {
  std::string access_token;
  std::string expires_at;
  std::optional<std::string> region{};
  std::optional<std::string> start_url{};
  std::optional<std::string> client_id{};
  std::optional<std::string> client_secret{};
  std::optional<std::string> registration_expires_at{};
  std::optional<std::string> refresh_token{};

  static constexpr std::string_view json_name = "SsoTokenCache";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("accessToken", &SsoTokenCache::access_token), field("expiresAt", &SsoTokenCache::expires_at),
        field("region", &SsoTokenCache::region), field("startUrl", &SsoTokenCache::start_url),
        field("clientId", &SsoTokenCache::client_id), field("clientSecret", &SsoTokenCache::client_secret),
        field("registrationExpiresAt", &SsoTokenCache::registration_expires_at),
        field("refreshToken", &SsoTokenCache::refresh_token));
  }
  bool operator==(const SsoTokenCache&) const = default;
};

// Strict: a member given twice, a missing `accessToken` or `expiresAt`, or anything but
// white space after the object is refused. The error text never quotes a value.
common::Result<SsoTokenCache> parse_token_cache_record(std::string_view text);
// All eight members in order, absent ones as null, two-space indent, no final line break.
std::string serialize_token_cache(const SsoTokenCache& token);

}  // namespace quorvane::aws::sso
