// The authentication-form check of operation requests. The endpoint verifies no signature
// and looks up no credential: it only refuses, as the DynamoDB service does, requests that
// carry no Signature Version 4 authentication in either form (an authorization header or
// query-string parameters), or an incomplete one. Clients use placeholder credentials.
//
// Pure and thread-safe.
#pragma once

#include <string_view>

#include "common/result.h"
#include "engine/server/response.h"

namespace tessaloy::server {

// Success, or the complete 400 refusal response (with `content_type`).
common::Result<void, Response> validate_auth(const Headers& headers, std::string_view uri,
                                             std::string_view content_type);

}  // namespace tessaloy::server
