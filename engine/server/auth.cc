/*
 * Decides whether a request carries the parts of an AWS Signature Version 4, and answers with a
 * ready 400 response when it does not. The query string is looked at first: if it names the
 * algorithm parameter, the query rules apply, otherwise the Authorization header is examined. Both
 * branches collect every missing part before answering, so a client sees them all in one message.
 */
#include "engine/server/auth.h"

#include <string>
#include <vector>

#include "common/json/writer.h"
#include "common/text/ascii.h"
#include "engine/server/wire_texts.h"

namespace tessaloy::server {

namespace {

using namespace wire_texts;  // the refusals' texts

constexpr std::string_view kAlgorithmParam = "X-Amz-Algorithm";
constexpr std::string_view kSigV4Prefix = "AWS4-";

// A 400 answer of the service error `type` (kInvalidSignature, ...) with `message`.
Response refuse(std::string_view type, std::string_view message, std::string_view content_type) {
  // The body is put together by hand; write_string supplies the quotes around both texts, so none
  // are added here.
  std::string body = "{\"__type\":";
  common::json::write_string(body, service_type(type));
  body += ",\"message\":";
  common::json::write_string(body, message);
  body.push_back('}');
  return dynamo_response(400, content_type, std::move(body));
}

// Both members are views into the request's uri, which must outlive them. A missing value means
// there was no equals sign; "a=" has a value that is empty.
struct QueryParam {
  std::string_view name;
  std::optional<std::string_view> value;
};

std::vector<QueryParam> query_params(std::string_view uri) {
  std::vector<QueryParam> out;
  auto q = uri.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = uri.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    // With no ampersand left, amp is npos and substr takes the whole rest. For ?a=1&b&c= the
    // pieces are a with "1", b with no value, and c with an empty one. Nothing is percent-decoded.
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) out.push_back({piece, std::nullopt});
    else out.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
    // Must come before the prefix is removed: npos + 1 wraps to 0, so the last piece would be read
    // again forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

bool has_param(const std::vector<QueryParam>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return true;
  return false;
}

using common::text::contains;

}  // namespace

common::Result<void, Response> validate_auth(const Headers& headers, std::string_view uri,
                                             std::string_view content_type) {
  auto authorization = visible_header(headers, "authorization");
  auto params = query_params(uri);

  // The name alone selects the query form, even with an empty value, and an Authorization header
  // beside it is then refused as a second form.
  if (has_param(params, kAlgorithmParam)) {
    if (authorization)
      return common::Err{refuse(kInvalidSignature, kBothFormsMessage, content_type)};
    std::vector<std::string_view> missing;
    bool algorithm = false;
    // The algorithm counts only with a non-empty value, so "X-Amz-Algorithm=" enters this branch
    // and is then listed as missing. The other parameters are looked up by name.
    for (const auto& p : params)
      if (p.name == kAlgorithmParam && p.value && !p.value->empty()) algorithm = true;
    if (!algorithm) missing.push_back("'X-Amz-Algorithm'");
    if (!has_param(params, "X-Amz-Credential")) missing.push_back("'X-Amz-Credential'");
    if (!has_param(params, "X-Amz-Signature")) missing.push_back("'X-Amz-Signature'");
    if (!has_param(params, "X-Amz-SignedHeaders")) missing.push_back("'X-Amz-SignedHeaders'");
    if (!has_param(params, "X-Amz-Date")) missing.push_back("'X-Amz-Date'");
    if (missing.empty()) return {};
    std::string items;
    for (auto m : missing) items += fill(kQueryItemTemplate, m);
    return common::Err{refuse(kIncompleteSignature, fill(kQueryTailTemplate, items), content_type)};
  }

  // An absent header and one of another scheme get the same missing-token answer; the
  // incomplete-signature answer is kept for values that begin as expected.
  if (!authorization || !authorization->starts_with(kSigV4Prefix))
    return common::Err{refuse(kMissingToken, kMissingTokenMessage, content_type)};
  std::string_view value = *authorization;
  // Either date header will do, and it is looked for among the headers, not inside the
  // Authorization value.
  bool has_date = find_header(headers, "x-amz-date") != headers.end() || find_header(headers, "date") != headers.end();

  std::vector<std::string_view> missing;
  if (!contains(value, "Credential=") && !contains(value, "credential=")) missing.push_back("'Credential'");
  if (!contains(value, "Signature=") && !contains(value, "signature=")) missing.push_back("'Signature'");
  if (!contains(value, "SignedHeaders=") && !contains(value, "signedheaders="))
    missing.push_back("'SignedHeaders'");
  if (!has_date) missing.push_back(kDateMissingItem);
  if (missing.empty()) return {};

  std::string message;
  for (auto m : missing) {
    // The item's own wording picks the template, so rewording the date item without "existence of"
    // would change the sentence around it.
    message += fill(contains(m, "existence of") ? kHeaderExistenceTemplate : kHeaderItemTemplate, m);
    // The space separates the items and also sets the last one off from the closing text that
    // quotes the header value.
    message.push_back(' ');
  }
  message += fill(kHeaderValueTemplate, value);
  return common::Err{refuse(kIncompleteSignature, message, content_type)};
}

}  // namespace tessaloy::server
