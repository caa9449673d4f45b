#include "src/mcp/auth.h"

#include "common/json/writer.h"

namespace quorvane::mcp::auth {

namespace {

constexpr std::string_view kScheme = "Bearer ";

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The error code is the bearer scheme's own (RFC 6750) for a token that is missing or wrong.
transport::Refusal unauthorized(std::string_view problem) {
  common::json::Value body = {{"error", "invalid_token"}, {"error_description", std::string(problem)}};
  return transport::Refusal{kUnauthorized, common::json::to_string(body), "application/json", std::string(kChallenge)};
}

}  // namespace

bool bearer_matches(std::string_view value, std::string_view token) {
  if (!visible_ascii(value) || !value.starts_with(kScheme)) return false;
  std::string_view presented = value.substr(kScheme.size());
  if (presented.size() != token.size()) return false;
  // Every byte is looked at, so the time taken tells nothing of where the texts differ.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0;
}

std::optional<transport::Refusal> require_bearer(const std::shared_ptr<const std::string>& token,
                                                 const transport::RequestHead& head) {
  auto it = head.find(boost::beast::http::field::authorization);
  if (it == head.end()) return unauthorized(kMissingToken);
  std::string_view value(it->value().data(), it->value().size());
  if (!token || token->empty() || !bearer_matches(value, *token)) return unauthorized(kWrongToken);
  return std::nullopt;
}

}  // namespace quorvane::mcp::auth
