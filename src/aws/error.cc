/*
 * Builds, words and classifies the failures of a cloud call. The factories fill an SdkError for
 * each kind, and error_from_reply chooses between a service error and a response error from a
 * reply's status, type header and JSON body. The resulting kind, code and status then drive
 * display for the user and is_retryable for deciding on another attempt. Codes are compared whole
 * and case-sensitively, so any namespace prefix has to be gone before they are stored.
 */
#include "src/aws/error.h"

#include <array>
#include <string_view>

#include "common/json/document.h"

namespace quorvane::aws::error {

namespace {

// DynamoDB reports throttling with status 400, so it is these codes, not the status, that mark
// such a reply as retryable.
constexpr std::array<std::string_view, 8> kThrottlingCodes = {
    "ThrottlingException",
    "Throttling",
    "ThrottledException",
    "ProvisionedThroughputExceededException",
    "RequestLimitExceeded",
    "RequestThrottled",
    "RequestThrottledException",
    "TooManyRequestsException",
};
// Retryable whatever the status, but not throttling: is_throttling stays false for them.
constexpr std::array<std::string_view, 3> kTransientCodes = {
    "InternalServerError",
    "ServiceUnavailable",
    "TransactionInProgressException",
};

// An empty detail adds no separator, so the text is "dispatch failure" and not "dispatch failure:
// ".
std::string with_detail(std::string_view category, const std::string& detail) {
  std::string out(category);
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}
}  // namespace

// The factories leave `transient` at false; code that finds a damaged reply has to set it
// afterwards.
SdkError SdkError::construction(std::string detail) {
  return {SdkErrorKind::ConstructionFailure, "", std::move(detail), 0};
}
SdkError SdkError::timeout() { return {SdkErrorKind::Timeout, "", "", 0}; }
SdkError SdkError::dispatch(std::string detail) {
  return {SdkErrorKind::DispatchFailure, "", std::move(detail), 0};
}
SdkError SdkError::response(std::string detail, long status) {
  return {SdkErrorKind::ResponseError, "", std::move(detail), status};
}
SdkError SdkError::service(std::string code, std::string message, long status) {
  return {SdkErrorKind::ServiceError, std::move(code), std::move(message), status};
}

std::string SdkError::display() const {
  switch (kind) {
    case SdkErrorKind::ConstructionFailure:
    case SdkErrorKind::DispatchFailure:
    case SdkErrorKind::ResponseError:
      return with_detail(category(), message);
    case SdkErrorKind::ServiceError: {
      // Code and message are added separately, so either may be empty: code "X" with no message
      // gives "service error: X".
      std::string out = with_detail(category(), code);
      if (!message.empty()) {
        out += ": ";
        out += message;
      }
      return out;
    }
    case SdkErrorKind::Timeout:
      break;
  }
  return std::string(category());
}

std::string_view SdkError::category() const {
  // In the enumeration's order; any other value reads as a dispatch failure.
  static constexpr std::array<std::string_view, 5> kCategories = {
      "failed to construct request", "request has timed out", "dispatch failure", "response error", "service error"};
  // The kind's numeric value is the index, so reordering SdkErrorKind without reordering the table
  // would give wrong texts.
  const auto index = static_cast<std::size_t>(kind);
  return index < kCategories.size() ? kCategories[index] : kCategories[2];
}

bool SdkError::is_throttling() const {
  if (kind != SdkErrorKind::ServiceError) return false;
  for (auto c : kThrottlingCodes) {
    if (code == c) return true;
  }
  return false;
}

bool SdkError::is_retryable() const {
  switch (kind) {
    case SdkErrorKind::ConstructionFailure:
      return false;
    case SdkErrorKind::Timeout:
    case SdkErrorKind::DispatchFailure:
      return true;
    case SdkErrorKind::ResponseError:
      return transient || http_status >= 500;
    case SdkErrorKind::ServiceError:
      // For example, ValidationException with status 400 is final, the same code with 503 is
      // retried, and TransactionInProgressException with 400 is retried through its code.
      if (is_throttling() || http_status >= 500) return true;
      for (auto c : kTransientCodes) {
        if (code == c) return true;
      }
      return false;
  }
  return false;
}

namespace {
// Reads the error record of a reply body (isolated: the only reader of that JSON text).
struct ErrorRecord {
  std::optional<std::string> type;
  std::optional<std::string> message;
};
// Gives none when the body is not a JSON object. A field of another type than string is passed
// over, so a numeric "message" still lets "Message" be used.
std::optional<ErrorRecord> read_error_record(std::string_view body) {
  auto doc = common::json::parse_document(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const common::json::Value& v = *doc;
  ErrorRecord r;
  for (const char* k : {"__type"}) {
    if (auto it = v.find(k); it != v.end() && it->is_string()) {
      r.type = it->get<std::string>();
      break;
    }
  }
  for (const char* k : {"message", "Message"}) {
    if (auto it = v.find(k); it != v.end() && it->is_string()) {
      r.message = it->get<std::string>();
      break;
    }
  }
  return r;
}
}  // namespace

SdkError error_from_reply(long status, const std::optional<std::string>& error_type_header,
                          std::string_view body) {
  auto record = read_error_record(body);
  std::string code;
  if (record && record->type) {
    code = *record->type;
    // Keeps what follows the last '#': "some.prefix#ResourceNotFoundException" becomes
    // "ResourceNotFoundException". A type without '#' stays whole.
    if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  } else if (error_type_header && !error_type_header->empty()) {
    // "ValidationException:extra" gives "ValidationException"; without a colon, find returns npos
    // and substr keeps the whole header.
    code = error_type_header->substr(0, error_type_header->find(':'));
  }
  // Without a code there is nothing to classify by, so the failure becomes a response error, which
  // is_retryable then judges by its status.
  if (code.empty()) {
    return SdkError::response(status >= 300 ? "HTTP status " + std::to_string(status)
                                            : std::string("unreadable reply body"),
                              status);
  }
  return SdkError::service(code, record && record->message ? *record->message : "", status);
}

}  // namespace quorvane::aws::error
