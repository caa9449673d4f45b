/*
 * Turns a failure text into advice for the user. format_user_friendly_error lower-cases a copy,
 * tries the rules in kRules from the top, and joins the first matching paragraph to the untouched
 * original. Matching is by substring only, so the order of the rules carries meaning: narrow ones
 * must stand before broader ones that share their words. For instance, a missing single sign-on
 * token also contains "not found" and would otherwise be reported as a missing table.
 */
#include "src/aws/guidance.h"

#include <array>
#include <initializer_list>

namespace quorvane::aws::error {

namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The parts are compared as they stand, so they must be written in lower case to match the lowered
// text.
bool any(const std::string& s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (has(s, p)) return true;
  }
  return false;
}

std::string details(std::string_view paragraph, std::string_view text) {
  return std::string(paragraph) + "\n\nDetails: " + std::string(text);
}

// A kind of failure, told by the words of its lower-cased text, and the paragraph that says
// what to do about it.
struct Rule {
  // A plain function pointer, which lets the table be constexpr; a rule's lambda therefore cannot
  // capture anything.
  bool (*matches)(const std::string& lower);
  std::string_view paragraph;
};

// In order: the first rule that matches gives the paragraph.
constexpr std::array<Rule, 10> kRules = {{
    {[](const std::string& t) { return has(t, "sso") && any(t, {"expired", "refresh"}); },
     "Your single sign-on session for this profile has expired. Sign in again for the profile, then retry."},
    {[](const std::string& t) { return has(t, "sso") && has(t, "token") && any(t, {"not found", "no cached"}); },
     "No single sign-on session was found for this profile. Sign in with single sign-on for the profile, then "
     "retry."},
    {[](const std::string& t) { return has(t, "dispatch failure"); },
     "The request could not be sent to DynamoDB. Check your network connection, proxy settings and the endpoint "
     "address."},
    {[](const std::string& t) { return any(t, {"no credentials", "credentials not found"}); },
     "No AWS credentials were found. Add credentials for this profile to ~/.aws/credentials, or configure single "
     "sign-on for it."},
    {[](const std::string& t) {
       // Error codes lose their capitals too, so "ExpiredTokenException" is found as
       // "expiredtoken". Standing before the validation rule, this also claims signature errors
       // whose text mentions "invalid" and "key".
       return any(t, {"unrecognizedclient", "invalidsignature", "security token", "expiredtoken",
                      "signaturedoesnotmatch"});
     },
     "The AWS credentials were rejected or have expired. Refresh the credentials of this profile, then retry."},
    {[](const std::string& t) { return any(t, {"resourcenotfound", "not found", "does not exist"}); },
     "The table or resource was not found. Check its name, and that the profile uses the right account and "
     "region."},
    {[](const std::string& t) {
       // "dispatch failure: Connection refused" has already been taken by the dispatch rule above;
       // "request has timed out" is a text that gets this far.
       return any(t, {"timed out", "timeout", "connection refused", "connection reset", "network", "dns"});
     },
     "A network problem stopped the request. Check your connection and that the endpoint is reachable, then "
     "retry."},
    {[](const std::string& t) { return has(t, "validation") || (has(t, "invalid") && any(t, {"expression", "key"})); },
     "DynamoDB refused the request as invalid. Check the expressions, the key attributes and the values."},
    {[](const std::string& t) { return any(t, {"throttl", "provisionedthroughputexceeded", "requestlimitexceeded"}); },
     "DynamoDB throttled the request. Wait a moment and retry, or lower the request rate."},
    {[](const std::string& t) { return any(t, {"conditionalcheckfailed", "conditional request failed"}); },
     "The condition was not met, so nothing was changed."},
}};

}  // namespace

std::string format_user_friendly_error(std::string_view text) {
  std::string lower(text);
  // Lowers ASCII letters only and leaves other bytes alone, so UTF-8 text is not damaged and the
  // result does not depend on the locale.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Rule& rule : kRules) {
    if (rule.matches(lower)) return details(rule.paragraph, text);
  }
  // Reached only when no rule matched: "service error: AccessDeniedException: denied" keeps its
  // whole text behind the prefix.
  if (has(lower, "service error")) return "AWS service error: " + std::string(text);
  return std::string(text);
}

}  // namespace quorvane::aws::error
