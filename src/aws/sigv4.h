// AWS Signature Version 4 (HMAC-SHA256) for header-signed requests.
//
// The signer adds `X-Amz-Date`, `X-Amz-Security-Token` (when the credentials carry one),
// `Host` (from the URL when the caller did not set it) and `Authorization` to the request.
// Every header present when signing is signed, so callers add only headers they send as-is.
// Pure function of its inputs; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "src/aws/credentials.h"

namespace quorvane::aws::sigv4 {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SignableRequest {
  std::string method;  // "POST"
  std::string url;     // absolute http(s) URL
  Headers headers;     // headers to send; signed as given
  std::string body;    // raw bytes
};

struct SigningParams {
  std::string region;
  std::string service;  // "dynamodb"
  std::chrono::system_clock::time_point time;
};

// Signs in place. Fails only on a URL we cannot take apart.
common::Status sign(SignableRequest& request, const credentials::Credentials& creds,
                    const SigningParams& params);

// Pieces exposed for tests and for the transport.
std::string sha256_hex(std::string_view data);
// "host" or "host:port" when the port is not the scheme's default, as signed and sent.
common::Result<std::string> host_header_for(const std::string& url);
// "20240101T000000Z".
std::string amz_date(std::chrono::system_clock::time_point t);

}  // namespace quorvane::aws::sigv4
