// HTTP message types of the wire endpoint and the functions that shape its responses with
// the headers DynamoDB clients expect (request id, CRC-32 of the body, length).
//
// All functions are thread-safe; responses are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tessaloy::server {

namespace http = boost::beast::http;

using Headers = http::fields;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The two response content types of operation requests.
inline constexpr std::string_view kAmzJson10 = "application/x-amz-json-1.0";
inline constexpr std::string_view kApplicationJson = "application/json";
// The content type of the plain-text answers (health, refusals, internal failure).
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// A new 52-character request id: upper-case hex of a version-7 UUID followed by the first
// 20 digits of a second one.
std::string new_request_id();

// True when every byte is a tab or in 32..126.
bool is_visible_ascii(std::string_view s);

// The first header of that name, its letters in any case (Beast's find, in a pass over the
// few headers a request has: its own lookup compares names byte by byte down a tree, which
// was a good part of a request's header work).
Headers::const_iterator find_header(const Headers& headers, std::string_view name);

// The first value of a header whose value is visible ASCII; nullopt otherwise.
std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name);

// Sets x-amzn-requestid, x-amz-crc32 and content-length over `body`, replacing any.
void add_dynamo_headers(Response& response, std::string_view body);

// A response with that status, content type and body, and the headers above.
Response dynamo_response(uint16_t status, std::string_view content_type, std::string body);
// The same without a content type.
Response dynamo_response_raw(uint16_t status, std::string_view body);

// 400 with the bare serialization error body.
Response serialization_exception_bare(std::string_view content_type);

}  // namespace tessaloy::server
