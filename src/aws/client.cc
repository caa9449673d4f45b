/*
 * Sends DynamoDB operations as signed JSON POST requests. `resolve_target` turns an optional
 * profile name and the environment into a target, `build_client` turns the target into a client
 * with its endpoint, region and credentials settled, and `call` runs one operation through the
 * retry loop. An endpoint target needs no profile files and gets placeholder credentials; the
 * other kinds load the files and look credentials up with the client's own transport and time
 * limits. Failures while building a client are plain messages, while `call` gives an SdkError.
 */
#include "src/aws/client.h"

#include <curl/curl.h>

#include <zlib.h>

#include <array>
#include <cctype>
#include <cstdlib>

#include "common/json/document.h"
#include "common/text/ascii.h"
#include "src/aws/http.h"
#include "src/aws/retry.h"
#include "src/aws/sigv4.h"

namespace quorvane::aws::client {

namespace {

using common::text::to_lower_ascii;

// Lets a `unique_ptr` own the libcurl handle, so the early return in the check below frees it too.
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool valid_endpoint_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  // Both start as null because the chain below may stop before filling them; `curl_free` accepts
  // null.
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme && host &&
            host[0] != '\0' &&
            (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  curl_free(scheme);
  curl_free(host);
  // Credentials in the URL would travel beside our signature; such an endpoint is refused.
  char* user = nullptr;
  if (curl_url_get(u.get(), CURLUPART_USER, &user, 0) == CURLUE_OK && user != nullptr) ok = false;
  curl_free(user);
  return ok;
}

// Request and reply bodies (isolated: the only writer and reader of DynamoDB JSON text here).
common::Result<std::string, error::SdkError> encode_request(const nlohmann::json& request) {
  auto text = common::json::dump_if_utf8(request);
  // Reported as a construction error before anything is sent, since JSON text has to be UTF-8.
  if (!text) return common::Err{error::SdkError::construction("the request holds text that is not UTF-8")};
  return std::move(*text);
}
std::optional<nlohmann::json> decode_reply(std::string_view body) {
  auto v = common::json::parse_document(body);
  // Only an object counts as a reply. An array, a bare value or broken text gives nullopt, and
  // `call` then treats the reply as an error.
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// DynamoDB sends the CRC-32 of the reply body; a mismatch means the body was damaged.
bool checksum_matches(const http::Response& reply) {
  auto header = reply.header("x-amz-crc32");
  // The checksum is optional: a reply without the header, as other endpoints may send, is
  // accepted.
  if (!header) return true;
  char* end = nullptr;
  unsigned long long expected = std::strtoull(header->c_str(), &end, 10);
  // `strtoull` stops at the first character it cannot use, so "123x" leaves `end` on the x. A
  // header that is empty or not wholly a number counts as a mismatch.
  if (header->empty() || *end != '\0') return false;
  uLong actual = crc32(0L, reinterpret_cast<const Bytef*>(reply.body.data()),
                       static_cast<uInt>(reply.body.size()));
  return expected == actual;
}

// Credential lookups share the client's transport, clock and retry settings; the time limit of one
// attempt becomes the total limit of a provider's request.
credentials::ProviderContext provider_context(const ClientOptions& o) {
  return credentials::ProviderContext{.transport = o.transport,
                                      .connect_timeout = o.connect_timeout,
                                      .total_timeout = o.attempt_timeout,
                                      .max_attempts = o.max_attempts,
                                      .retry_base_delay = o.retry_base_delay,
                                      .now = o.now};
}

}  // namespace

common::Result<Target> resolve_target(const std::optional<std::string>& profile) {
  static constexpr const char* kLocalPrefix = "local:";
  static constexpr const char* kNoEndpointUrl = "Local connection profile has no endpoint URL";
  static constexpr const char* kLocalDynamoEndpoint = "http://localhost:8000";
  if (profile) {
    std::string_view p = *profile;
    // 6 is the length of "local:". `substr` shortens itself for names below that length, so a
    // short profile name is simply not a match.
    if (p.substr(0, 6) == kLocalPrefix) {
      if (p.size() == 6) return common::Err{std::string(kNoEndpointUrl)};
      // The URL is taken over unchecked; `build_client` validates it.
      return Target{EndpointTarget{std::string(p.substr(6))}};
    }
    return Target{ProfileTarget{*profile}};
  }
  if (auto url = credentials::env("DYNAMODB_LOCAL_ENDPOINT")) return Target{EndpointTarget{*url}};
  if (auto flag = credentials::env("LOCAL_DYNAMO")) {
    std::string v = to_lower_ascii(*flag);
    // Compared in lower case, so "TRUE" and "On" work too. Other values, "0" among them, fall
    // through to the default chain.
    if (v == "1" || v == "on" || v == "yes" || v == "true") {
      return Target{EndpointTarget{kLocalDynamoEndpoint}};
    }
  }
  return Target{DefaultChainTarget{}};
}

std::string_view operation_name(Operation op) {
  // In the enumeration's order.
  static constexpr std::array<std::string_view, 12> kNames = {
      "ListTables", "DescribeTable", "Query",        "Scan",           "GetItem",     "PutItem",
      "UpdateItem", "DeleteItem",    "BatchGetItem", "BatchWriteItem", "CreateTable", "DeleteTable"};
  // The enumerator's value is the index, so a new operation has to be added at the same place in
  // both lists. A value beyond the table gives an empty name.
  const auto index = static_cast<std::size_t>(op);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

std::string cloud_endpoint(const std::string& region) {
  std::string suffix = region.rfind("cn-", 0) == 0 ? ".amazonaws.com.cn" : ".amazonaws.com";
  return "https://dynamodb." + region + suffix;
}

// The transport is chosen from the member `options_`, because the parameter has been moved from by
// then. `options_` must therefore stay declared before `transport_` in the class.
DynamoClient::DynamoClient(std::string endpoint, std::string region,
                           credentials::Credentials creds, ClientOptions options)
    : endpoint_(std::move(endpoint)),
      region_(std::move(region)),
      creds_(std::move(creds)),
      options_(std::move(options)),
      transport_(options_.transport ? options_.transport : http::curl_transport()) {}

DynamoClient::Reply DynamoClient::call(Operation op, const nlohmann::json& request) const {
  // DynamoDB's JSON protocol: the operation named in a header, the request signed for the service.
  static constexpr const char* kTargetPrefix = "DynamoDB_20120810.";
  static constexpr const char* kContentType = "application/x-amz-json-1.0";
  static constexpr const char* kService = "dynamodb";
  static constexpr const char* kChecksumMismatch = "the reply does not match its x-amz-crc32 checksum";
  // Encoded once, outside the retry loop, so each attempt sends the same bytes.
  auto body = QV_TRY(encode_request(request));
  const std::string target = std::string(kTargetPrefix) + std::string(operation_name(op));

  retry::Policy policy;
  policy.max_attempts = options_.max_attempts;
  policy.base_delay = options_.retry_base_delay;
  // This limits the operation with all its attempts, while `attempt_timeout` below is for a single
  // one.
  policy.deadline = options_.operation_timeout;

  return retry::run<nlohmann::json>(
      policy, options_.attempt_timeout, [&](std::chrono::milliseconds budget) -> Reply {
        // Signed afresh for every attempt: the signature covers the time.
        sigv4::SignableRequest req{"POST", endpoint_, {}, body};
        req.headers.emplace_back("Content-Type", kContentType);
        req.headers.emplace_back("X-Amz-Target", target);
        auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
        if (auto s = sigv4::sign(req, creds_, {region_, kService, now}); !s) {
          return common::Err{error::SdkError::construction("invalid endpoint URL")};
        }
        // The headers can be moved since each attempt builds its own; the body is copied because a
        // later attempt needs it again.
        http::Request wire{"POST", endpoint_, std::move(req.headers), body};
        // Inside the lambda a failed send returns to the retry loop, not to the caller of `call`.
        auto reply = QV_TRY(transport_->send(wire, http::Timeouts{options_.connect_timeout, budget}));
        if (!checksum_matches(reply)) {
          auto e = error::SdkError::response(kChecksumMismatch, reply.status);
          // Marked transient so that the retry policy may ask again: damage on the way says
          // nothing about the request itself.
          e.transient = true;
          return common::Err{std::move(e)};
        }
        if (reply.status >= 200 && reply.status < 300) {
          // A success status with an unreadable body does not return here; it falls through and is
          // reported as an error with that status.
          if (auto v = decode_reply(reply.body)) return std::move(*v);
        }
        return common::Err{
            error::error_from_reply(reply.status, reply.header("x-amzn-errortype"), reply.body)};
      });
}

common::Result<DynamoClient> build_client(const Target& target, const ClientOptions& options) {
  static constexpr const char* kInvalidEndpoint =
      "Invalid endpoint URL: expected http:// or https:// followed by a host (and no user name)";
  static constexpr const char* kEndpointRegion = "us-east-1";
  static constexpr const char* kDefaultRegion = "us-west-2";
  static constexpr const char* kDefaultProfile = "default";
  // Handled before the profile files are loaded, so a broken file cannot block a connection to an
  // explicit endpoint.
  if (auto* e = std::get_if<EndpointTarget>(&target)) {
    if (!valid_endpoint_url(e->url)) return common::Err{std::string(kInvalidEndpoint)};
    return DynamoClient(e->url, kEndpointRegion, credentials::placeholder_credentials(), options);
  }
  auto files = QV_TRY(credentials::load_profile_files());
  auto ctx = provider_context(options);
  if (auto* p = std::get_if<ProfileTarget>(&target)) {
    auto settings = QV_TRY(credentials::profile_settings(files, p->name));
    // A profile without a region falls back to us-west-2, but an error while finding the region is
    // passed on.
    auto region = QV_TRY(credentials::profile_region(settings, p->name)).value_or(kDefaultRegion);
    auto creds = QV_TRY(credentials::for_profile(files, p->name, ctx));
    return DynamoClient(cloud_endpoint(region), region, std::move(creds), options);
  }
  std::string region = kDefaultRegion;
  // Here a failed lookup of the default profile is no error, since the chain may find credentials
  // elsewhere; a faulty region in a profile that exists still is.
  if (auto settings = credentials::profile_settings(files, kDefaultProfile)) {
    region = QV_TRY(credentials::profile_region(*settings, kDefaultProfile)).value_or(kDefaultRegion);
  }
  auto creds = QV_TRY(credentials::default_chain(files, ctx));
  return DynamoClient(cloud_endpoint(region), region, std::move(creds), options);
}

}  // namespace quorvane::aws::client
