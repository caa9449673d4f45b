/*
 * Runs the device sign-in in two separate steps. start_sso_login registers a client, asks for a
 * device code and returns a session; the user then confirms the code in a browser while the caller
 * repeats poll_sso_token with that session. No state is kept here between the steps, so the
 * session has to carry all that polling needs. A successful poll stores the token through
 * write_token_cache, where later credential loads find it.
 */
#include "src/aws/sso_login.h"

#include <chrono>

#include "common/time/rfc3339.h"
#include "src/aws/oidc.h"
#include "src/aws/profile.h"
#include "src/aws/sso_cache.h"
#include "src/aws/text.h"

namespace quorvane::aws::sso {

namespace {

// A value the reply must hold, present and not empty.
common::Result<std::string> required(std::optional<std::string> v, std::string_view empty_text) {
  // Absent and empty share one error text, as neither can be used in the next request.
  if (!v || v->empty()) return common::Err{std::string(empty_text)};
  return std::move(*v);
}

}  // namespace

// Copies only what the user is to see and how long it holds; the device code and the client secret
// stay behind in the session.
SsoLoginInfo SsoLoginInfo::from(const SsoLoginSession& s) {
  return SsoLoginInfo{s.user_code, s.verification_uri, s.verification_uri_complete, s.interval, s.expires_at};
}

common::json::OrderedValue SsoLoginInfo::to_value() const {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["userCode"] = user_code;
  v["verificationUri"] = verification_uri;
  v["verificationUriComplete"] = verification_uri_complete;
  v["interval"] = interval;
  v["expiresAt"] = expires_at;
  return v;
}

std::string_view status_text(SsoTokenResultStatus status) {
  // The texts are matched to the enumerators by position alone, so a change to the enum's order or
  // size has to be made here as well.
  static constexpr std::array<std::string_view, 5> kNames = {"pending", "slowDown", "expired", "denied", "success"};
  return enum_text(status, kNames);
}

common::json::OrderedValue SsoTokenResult::to_value() const {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["status"] = std::string(status_text(status));
  v["expiresAt"] = text_or_null(expires_at);
  v["errorMessage"] = text_or_null(error_message);
  return v;
}

// False for Pending and SlowDown, the two results after which polling goes on with the same
// session.
bool SsoTokenResult::ends_login() const {
  return status == SsoTokenResultStatus::Success || status == SsoTokenResultStatus::Expired ||
         status == SsoTokenResultStatus::Denied;
}

// Makes two requests in a fixed order, because the device authorization needs the client id and
// secret that registration returns. Each value from a reply is checked before use, so a session
// that is returned has no empty code, link or client value.
common::Result<SsoLoginSession> start_sso_login(const std::string& profile_name) {
  // How this program registers itself with the sign-on service.
  static constexpr std::string_view kClientName = "Quorvane";
  static constexpr std::string_view kClientType = "public";
  static constexpr std::string_view kDefaultScope = "sso:account:access";
  // What the profile lacks.
  static constexpr std::string_view kNoRegion = "Profile has no SSO region configured";
  static constexpr std::string_view kNoStartUrl = "Profile has no SSO start URL configured";
  // The client registration's failures.
  static constexpr std::string_view kRegisterFailed = "Failed to register SSO client: {}";
  static constexpr std::string_view kEmptyClientId = "SSO client registration returned empty client_id";
  static constexpr std::string_view kEmptyClientSecret = "SSO client registration returned empty client_secret";
  // The device authorization's failures.
  static constexpr std::string_view kStartFailed = "Failed to start device authorization: {}";
  static constexpr std::string_view kEmptyDeviceCode = "SSO device authorization returned empty device_code";
  static constexpr std::string_view kEmptyUserCode = "SSO device authorization returned empty user_code";
  static constexpr std::string_view kEmptyVerificationUri = "SSO device authorization returned empty verification_uri";
  static constexpr std::string_view kEmptyVerificationUriComplete =
      "SSO device authorization returned empty verification_uri_complete";

  auto profile = QV_TRY(profile::load_profile(profile_name));
  // Both settings are checked before the first request, so an incomplete profile fails without
  // registering a client.
  if (!profile.sso_region) return common::Err{std::string(kNoRegion)};
  if (!profile.sso_start_url) return common::Err{std::string(kNoStartUrl)};

  oidc::Client client(*profile.sso_region);
  auto reg = client.register_client(kClientName, kClientType,
                                    profile.sso_registration_scopes.value_or(std::string(kDefaultScope)));
  // Only the error's category goes into the message, here and for the device authorization below.
  if (!reg) return common::Err{fill(kRegisterFailed, {reg.error().category()})};
  SsoLoginSession s;
  // Kept in the session because every later poll must present the same client that asked for the
  // device code.
  s.client_id = QV_TRY(required(std::move(reg->client_id), kEmptyClientId));
  s.client_secret = QV_TRY(required(std::move(reg->client_secret), kEmptyClientSecret));

  auto dev = client.start_device_authorization(s.client_id, s.client_secret, *profile.sso_start_url);
  if (!dev) return common::Err{fill(kStartFailed, {dev.error().category()})};
  // Taken as soon as the reply is in, since expires_in counts from about then: an answer at
  // 10:15:30 with 600 seconds gives 10:25:30.
  const auto answered = std::chrono::system_clock::now();
  s.device_code = QV_TRY(required(std::move(dev->device_code), kEmptyDeviceCode));
  s.user_code = QV_TRY(required(std::move(dev->user_code), kEmptyUserCode));
  s.verification_uri = QV_TRY(required(std::move(dev->verification_uri), kEmptyVerificationUri));
  s.verification_uri_complete =
      QV_TRY(required(std::move(dev->verification_uri_complete), kEmptyVerificationUriComplete));
  s.expires_at = common::time::format_rfc3339_offset(answered + std::chrono::seconds(dev->expires_in));
  s.region = *profile.sso_region;
  s.start_url = *profile.sso_start_url;
  // Left optional on purpose: poll_sso_token falls back to the start URL when it is absent, which
  // decides the cache file's name.
  s.session_name = profile.sso_session_name;
  s.interval = dev->interval;
  return s;
}

// Sends one request through the client and returns; it does not wait or read login.interval, so
// pacing the calls is up to the caller. Waiting, expiry and denial are ordinary results, and an
// Err means the poll itself failed or its outcome could not be stored.
common::Result<SsoTokenResult> poll_sso_token(const SsoLoginSession& login) {
  static constexpr std::string_view kEmptyAccessToken = "SSO token response returned empty access_token";
  static constexpr std::string_view kPollFailed = "SSO token polling failed: {}";
  static constexpr std::string_view kExpiredMessage = "Device authorization has expired. Please try again.";
  static constexpr std::string_view kDeniedMessage = "Access was denied. Please try again.";

  oidc::Client client(login.region);
  oidc::CreateTokenInput input{login.client_id, login.client_secret, std::string(oidc::kDeviceCodeGrant),
                               login.device_code, std::nullopt};
  auto reply = client.create_token(input);
  if (!reply) {
    const std::string_view kind = oidc::error_kind(reply.error());
    // Not a failure: the user has not finished in the browser yet, so no message is attached.
    if (kind == oidc::kAuthorizationPending)
      return SsoTokenResult{SsoTokenResultStatus::Pending, std::nullopt, std::nullopt};
    if (kind == oidc::kSlowDown)
      return SsoTokenResult{SsoTokenResultStatus::SlowDown, std::nullopt, std::nullopt};
    // Expiry and denial end this session for good, so their texts ask the user to start again.
    if (kind == oidc::kExpiredToken) {
      return SsoTokenResult{SsoTokenResultStatus::Expired, std::nullopt, std::string(kExpiredMessage)};
    }
    if (kind == oidc::kAccessDenied) {
      return SsoTokenResult{SsoTokenResultStatus::Denied, std::nullopt, std::string(kDeniedMessage)};
    }
    // Any other kind is reported as an error and not as a status, so ends_login does not cover it;
    // the caller has to handle it separately.
    return common::Err{fill(kPollFailed, {oidc::create_token_error_text(reply.error())})};
  }
  auto access_token = QV_TRY(required(std::move(reply->access_token), kEmptyAccessToken));
  // Turns the lifetime in seconds into a point in time. The same string goes into the record and
  // the result, so the caller sees exactly what was stored.
  const std::string expires_at = common::time::format_rfc3339(std::chrono::system_clock::now() +
                                                              std::chrono::seconds(reply->expires_in));
  // Filled by position, so the order must follow the struct. The client id and secret are stored
  // beside the refresh token, and the nullopt between them leaves one member unset.
  SsoTokenCache record{
      std::move(access_token), expires_at,          login.region, login.start_url,
      login.client_id,         login.client_secret, std::nullopt, std::move(reply->refresh_token)};
  // Uses the same name rule as cache_input_for_profile, or read_token_status would look for
  // another file. Success is returned only once the record is on disk; a failed write ends the
  // call with its error.
  QV_TRY(write_token_cache(login.session_name ? *login.session_name : login.start_url, record, std::nullopt));
  return SsoTokenResult{SsoTokenResultStatus::Success, expires_at, std::nullopt};
}

}  // namespace quorvane::aws::sso
