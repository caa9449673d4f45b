#include "src/aws/guidance.h"

#include <initializer_list>

namespace quorvane::aws::error {

namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

bool any(const std::string& s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (has(s, p)) return true;
  }
  return false;
}

std::string details(std::string_view paragraph, std::string_view text) {
  return std::string(paragraph) + "\n\nDetails: " + std::string(text);
}

constexpr std::string_view kSsoExpired =
    "Your single sign-on session for this profile has expired. Sign in again for the profile, then retry.";
constexpr std::string_view kSsoMissing =
    "No single sign-on session was found for this profile. Sign in with single sign-on for the profile, then "
    "retry.";
constexpr std::string_view kDispatch =
    "The request could not be sent to DynamoDB. Check your network connection, proxy settings and the endpoint "
    "address.";
constexpr std::string_view kNoCredentials =
    "No AWS credentials were found. Add credentials for this profile to ~/.aws/credentials, or configure single "
    "sign-on for it.";
constexpr std::string_view kBadCredentials =
    "The AWS credentials were rejected or have expired. Refresh the credentials of this profile, then retry.";
constexpr std::string_view kNotFound =
    "The table or resource was not found. Check its name, and that the profile uses the right account and "
    "region.";
constexpr std::string_view kNetwork =
    "A network problem stopped the request. Check your connection and that the endpoint is reachable, then "
    "retry.";
constexpr std::string_view kInvalid =
    "DynamoDB refused the request as invalid. Check the expressions, the key attributes and the values.";
constexpr std::string_view kThrottled =
    "DynamoDB throttled the request. Wait a moment and retry, or lower the request rate.";
constexpr std::string_view kCondition = "The condition was not met, so nothing was changed.";

}  // namespace

std::string format_user_friendly_error(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (has(lower, "sso") && any(lower, {"expired", "refresh"})) return details(kSsoExpired, text);
  if (has(lower, "sso") && has(lower, "token") && any(lower, {"not found", "no cached"}))
    return details(kSsoMissing, text);
  if (has(lower, "dispatch failure")) return details(kDispatch, text);
  if (any(lower, {"no credentials", "credentials not found"})) return details(kNoCredentials, text);
  if (any(lower, {"unrecognizedclient", "invalidsignature", "security token", "expiredtoken",
                  "signaturedoesnotmatch"}))
    return details(kBadCredentials, text);
  if (any(lower, {"resourcenotfound", "not found", "does not exist"})) return details(kNotFound, text);
  if (any(lower, {"timed out", "timeout", "connection refused", "connection reset", "network", "dns"}))
    return details(kNetwork, text);
  if (has(lower, "validation") || (has(lower, "invalid") && any(lower, {"expression", "key"})))
    return details(kInvalid, text);
  if (any(lower, {"throttl", "provisionedthroughputexceeded", "requestlimitexceeded"}))
    return details(kThrottled, text);
  if (any(lower, {"conditionalcheckfailed", "conditional request failed"})) return details(kCondition, text);
  if (has(lower, "service error")) return "AWS service error: " + std::string(text);
  return std::string(text);
}

}  // namespace quorvane::aws::error
