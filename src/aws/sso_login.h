// Single sign-on device authorization (RFC 8628) against the OIDC service:
// `start_sso_login` registers a new public client and starts a device authorization for a
// profile; `poll_sso_token` redeems one pending login's device code once and, when the
// user has approved it, writes the token cache (sso_cache.h). Neither touches the store of
// pending logins; the commands (commands::sso) keep that.
//
// The client secret and the device code stay in `SsoLoginSession`, in memory: no reply or
// error text carries them, nor a token. Blocking network and file work; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::aws::sso {

struct SsoLoginSession {
  std::string client_id;
  std::string client_secret;
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::string expires_at;  // RFC 3339 with "+00:00"
  std::string region;
  std::string start_url;
  std::optional<std::string> session_name{};
  int32_t interval = 0;
};

// What the user interface sees of a pending login.
struct SsoLoginInfo {
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  int32_t interval = 0;
  std::string expires_at;

  static SsoLoginInfo from(const SsoLoginSession& session);
  // {"userCode", "verificationUri", "verificationUriComplete", "interval", "expiresAt"}
  common::json::OrderedValue to_value() const;
};

enum class SsoTokenResultStatus { Pending, SlowDown, Expired, Denied, Success };

struct SsoTokenResult {
  SsoTokenResultStatus status = SsoTokenResultStatus::Pending;
  std::optional<std::string> expires_at{};     // "success" only, "%Y-%m-%dT%H:%M:%SZ"
  std::optional<std::string> error_message{};  // "expired" and "denied" only

  // {"status", "expiresAt", "errorMessage"}, absent values as null.
  common::json::OrderedValue to_value() const;
  // Whether the outcome ends the pending login.
  bool ends_login() const;
};

// "pending", "slowDown", "expired", "denied", "success".
std::string_view status_text(SsoTokenResultStatus status);

// The profile named exactly `profile`, read afresh, registered and authorized.
common::Result<SsoLoginSession> start_sso_login(const std::string& profile);

// One CreateToken with the login's device code; "success" has written the cache file.
common::Result<SsoTokenResult> poll_sso_token(const SsoLoginSession& login);

}  // namespace quorvane::aws::sso
