// The bearer check in front of the assistant endpoint: a request passes only with the header
// "Authorization: Bearer <token>" naming the server's token exactly. The comparison takes the
// same time wherever the texts differ. A refusal is 401 with an empty body, no challenge, and
// nothing is logged.
//
// Thread safety: the shared token is immutable; the check may run on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/mcp/transport/http_server.h"

namespace quorvane::mcp::auth {

inline constexpr unsigned kUnauthorized = 401;

// Whether an Authorization header value admits a request for `token`.
bool bearer_matches(std::string_view header_value, std::string_view token);

// The status to refuse the request with, or none: the first Authorization header decides.
std::optional<unsigned> require_bearer(const std::shared_ptr<const std::string>& token,
                                       const transport::RequestHead& head);

}  // namespace quorvane::mcp::auth
