#include "engine/server/response.h"

#include <cctype>

#include "common/crypto/digest.h"
#include "common/ids/uuid.h"

namespace tessaloy::server {

namespace {

constexpr std::string_view kRequestIdHeader = "x-amzn-requestid";
constexpr std::string_view kCrc32Header = "x-amz-crc32";
constexpr size_t kRequestIdLength = 52;

std::string upper_hex(const common::ids::Uuid& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  for (auto b : id.bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

common::ids::Uuid v7_or_v4() {
  // The random source failing is not a reason to refuse an answer; a v4 from the same
  // source is tried, and as a last resort the time-free zero id keeps the header's form.
  if (auto id = common::ids::new_v7()) return *id;
  if (auto id = common::ids::new_v4()) return *id;
  return common::ids::Uuid{};
}

}  // namespace

std::string new_request_id() {
  std::string id = upper_hex(v7_or_v4());
  id += upper_hex(v7_or_v4());
  id.resize(kRequestIdLength);
  return id;
}

bool is_visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  std::string_view value(it->value().data(), it->value().size());
  if (!is_visible_ascii(value)) return std::nullopt;
  return value;
}

void add_dynamo_headers(Response& response, std::string_view body) {
  response.set(kRequestIdHeader, new_request_id());
  response.set(kCrc32Header, std::to_string(common::crypto::crc32(body)));
  response.set(http::field::content_length, std::to_string(body.size()));
}

Response dynamo_response(uint16_t status, std::string_view content_type, std::string body) {
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, content_type);
  add_dynamo_headers(res, body);
  res.body() = std::move(body);
  return res;
}

Response dynamo_response_raw(uint16_t status, std::string_view body) {
  Response res{static_cast<http::status>(status), 11};
  add_dynamo_headers(res, body);
  res.body() = std::string(body);
  return res;
}

Response serialization_exception_bare(std::string_view content_type) {
  return dynamo_response(400, content_type, std::string(kSerializationErrorBody));
}

}  // namespace tessaloy::server
