// A small client of the single sign-on OIDC service (RegisterClient,
// StartDeviceAuthorization, CreateToken): unsigned rest-json POSTs to
// https://oidc.{region}.amazonaws.com at /client/register, /device_authorization and
// /token. QUORVANE_SSO_OIDC_URL replaces the base (tests point it at a loopback stub).
//
// The region goes into a host name, so one outside [A-Za-z0-9-]+ fails every call with a
// construction failure before anything is sent. Requests carry exactly the members given;
// failures keep the service's error kind (`x-amzn-ErrorType`, else the body's `__type` or
// `code`) and its `error_description`. Retries and time-outs are those of the rest of our
// cloud client.
//
// Texts never carry a token, a client secret or a device code. One client per command;
// `send` of the transport may be shared between threads, the client holds nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "src/aws/error.h"
#include "src/aws/http.h"

namespace quorvane::aws::oidc {

inline constexpr const char* kOverrideEnv = "QUORVANE_SSO_OIDC_URL";
inline constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view kRefreshTokenGrant = "refresh_token";

// The error kinds of CreateToken that are answers rather than failures.
inline constexpr std::string_view kAuthorizationPending = "AuthorizationPendingException";
inline constexpr std::string_view kSlowDown = "SlowDownException";
inline constexpr std::string_view kExpiredToken = "ExpiredTokenException";
inline constexpr std::string_view kAccessDenied = "AccessDeniedException";

struct RegisterClientOutput {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
};

struct StartDeviceAuthorizationOutput {
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  int32_t expires_in = 0;
  int32_t interval = 0;
};

// Exactly one of `device_code` and `refresh_token` is sent, after the grant type.
struct CreateTokenInput {
  std::string client_id;
  std::string client_secret;
  std::string grant_type;
  std::optional<std::string> device_code;
  std::optional<std::string> refresh_token;
};

struct CreateTokenOutput {
  std::optional<std::string> access_token;
  int32_t expires_in = 0;
  std::optional<std::string> refresh_token;
};

using Error = error::SdkError;

class Client {
 public:
  // `transport` empty: the process-wide libcurl transport.
  explicit Client(std::string region, std::shared_ptr<http::HttpTransport> transport = nullptr);

  common::Result<RegisterClientOutput, Error> register_client(std::string_view client_name,
                                                              std::string_view client_type,
                                                              std::string_view scope);
  common::Result<StartDeviceAuthorizationOutput, Error> start_device_authorization(
      std::string_view client_id, std::string_view client_secret, std::string_view start_url);
  common::Result<CreateTokenOutput, Error> create_token(const CreateTokenInput& input);

  // The base URL calls go to.
  std::string base_url() const;

 private:
  common::Result<std::string, Error> post(std::string_view path, const std::string& body);

  std::string region_;
  std::shared_ptr<http::HttpTransport> transport_;
};

// The service error kind of a failure ("AuthorizationPendingException"), empty when none.
std::string_view error_kind(const Error& e);

// A failed CreateToken as text: "{Kind}: {message}" (or the kind alone) for the kinds the
// service declares for it, "unhandled error ({code})" for another code, "unhandled error"
// for a failure without one.
std::string create_token_error_text(const Error& e);

}  // namespace quorvane::aws::oidc
