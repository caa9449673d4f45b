// Failures of one call through our cloud client, in the few categories the rest of the
// program tells apart: the request could not be built, it timed out, it never reached the
// service (connect, TLS, proxy), the reply could not be read, or the service refused it.
//
// Texts never carry credentials, session tokens, bearer tokens or signatures: they are shown
// to the user and embedded in guidance messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::aws::error {

enum class SdkErrorKind {
  ConstructionFailure,  // the request could not be built (bad URL, bad region, ...)
  Timeout,              // connect or total time-out expired
  DispatchFailure,      // no usable reply: connect, resolve, TLS, proxy, broken connection
  ResponseError,        // a reply arrived but is not a readable DynamoDB reply
  ServiceError,         // the service answered with an error type and message
};

struct SdkError {
  SdkErrorKind kind = SdkErrorKind::DispatchFailure;
  // ServiceError: the error type after '#' ("ResourceNotFoundException"); empty otherwise.
  std::string code;
  // ServiceError: the service's message; otherwise the detail of the failure.
  std::string message;
  // HTTP status of the reply, 0 when none arrived.
  long http_status = 0;
  // A reply damaged on the way (checksum mismatch): worth another attempt.
  bool transient = false;

  static SdkError construction(std::string detail);
  static SdkError timeout();
  static SdkError dispatch(std::string detail);
  static SdkError response(std::string detail, long status = 0);
  static SdkError service(std::string code, std::string message, long status);

  // "service error: {code}: {message}", "dispatch failure: {detail}", "request has timed
  // out", "response error: {detail}", "failed to construct request: {detail}".
  std::string display() const;
  // The category alone, without detail or the service's message: "failed to construct
  // request", "request has timed out", "dispatch failure", "response error", "service error".
  std::string_view category() const;

  // Throttling, server-side (5xx) and transport failures are worth another attempt.
  bool is_retryable() const;
  bool is_throttling() const;
};

// The error of a reply with status >= 300, or of a 2xx reply whose body is not a JSON
// object: the service's type from the body's `__type` (after '#') or the
// `x-amzn-ErrorType` header (before ':'), its message from `message` or `Message`.
SdkError error_from_reply(long status, const std::optional<std::string>& error_type_header,
                          std::string_view body);

}  // namespace quorvane::aws::error
