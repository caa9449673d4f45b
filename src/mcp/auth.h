// The bearer check in front of the assistant endpoint: a request passes only with the header
// "Authorization: Bearer <token>" naming the server's token exactly. The comparison takes the
// same time wherever the texts differ. A refusal is 401 with the challenge
// "WWW-Authenticate: Bearer" and a short JSON body naming the problem; nothing is logged.
//
// Thread safety: the shared token is immutable; the check may run on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/mcp/transport/http_server.h"

namespace quorvane::mcp::auth {

inline constexpr unsigned kUnauthorized = 401;
inline constexpr std::string_view kChallenge = "Bearer";
inline constexpr std::string_view kMissingToken = "The request has no bearer token (Authorization: Bearer <token>).";
inline constexpr std::string_view kWrongToken = "The bearer token is not this server's.";

// Whether an Authorization header value admits a request for `token`.
bool bearer_matches(std::string_view header_value, std::string_view token);

// The refusal of the request, or none: the first Authorization header decides. The body is
// {"error": "invalid_token", "error_description": <kMissingToken or kWrongToken>}.
std::optional<transport::Refusal> require_bearer(const std::shared_ptr<const std::string>& token,
                                                 const transport::RequestHead& head);

}  // namespace quorvane::mcp::auth
