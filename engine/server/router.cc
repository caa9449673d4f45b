/*
 * Turns one HTTP request into one response for a database. A request first passes the loopback
 * check in screen, then the path, size and UTF-8 checks in handle; handle_root then picks by
 * method, and a POST goes on to handle_request. The checks there run in a fixed order, which
 * decides the answer when a request has several faults. What passes them all goes to dispatch,
 * whose result or error becomes the body. Target and body travel as views into the request, so it
 * must outlive the call.
 */
#include "engine/server/router.h"

#include <optional>
#include <string>

#include "common/encoding/utf8.h"
#include "common/json/record.h"
#include "common/text/ascii.h"
#include "engine/server/auth.h"
#include "engine/server/dispatch.h"
#include "engine/server/events.h"
#include "engine/server/prevalidate.h"
#include "engine/server/wire_texts.h"

namespace tessaloy::server {

namespace {

constexpr std::string_view kServerHeaderValue = "Tessaloy/0.10.0";
constexpr std::string_view kVersionHeader = "x-tessaloy-version";
constexpr std::string_view kVersionHeaderValue = "0.10.0";
constexpr std::string_view kTargetHeader = "x-amz-target";
constexpr std::string_view kDynamoDbPrefix = "DynamoDB_20120810.";
constexpr std::string_view kStreamsPrefix = "DynamoDBStreams_20120810.";
constexpr std::string_view kPreflightMaxAge = "172800";
using namespace wire_texts;  // the answers' texts
using common::text::iequals_ascii;
using common::text::trim_blanks;

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool has_header(const Headers& headers, std::string_view name) { return find_header(headers, name) != headers.end(); }

// Gives an empty view both for an absent header and for one with an empty value, so screen asks
// has_header first to tell them apart. The view points into `headers`.
std::string_view header_text(const Headers& headers, std::string_view name) {
  auto it = find_header(headers, name);
  if (it == headers.end()) return {};
  return {it->value().data(), it->value().size()};
}

std::string_view path_of(std::string_view target) {
  // The absolute form "http://host:port/path" names the path after the authority.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (istarts_with(target, scheme)) {
      target.remove_prefix(scheme.size());
      auto slash = target.find('/');
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  return target.substr(0, target.find('?'));
}

Response plain_text(http::status status, std::string_view text) {
  Response res{status, 11};
  res.set(http::field::content_type, kPlainText);
  res.body() = std::string(text);
  // Sets Content-Length from the body, so it must follow the assignment of the body.
  res.prepare_payload();
  return res;
}

// Grants what the browser asks for by echoing the requested headers and method. A request that
// names neither gets no allow-headers or allow-methods line.
Response preflight(const Headers& headers) {
  Response res{http::status::ok, 11};
  add_dynamo_headers(res, {});
  res.set(http::field::content_length, "0");
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_max_age, kPreflightMaxAge);
  if (auto it = headers.find(http::field::access_control_request_headers); it != headers.end())
    res.set(http::field::access_control_allow_headers, it->value());
  if (auto it = headers.find(http::field::access_control_request_method); it != headers.end())
    res.set(http::field::access_control_allow_methods, it->value());
  return res;
}

Response unknown_operation_xml() { return dynamo_response_raw(404, fill(kXmlElementTemplate, kUnknownOperation)); }

// Callers fill either `number` or `text` and pass 0 or {} for the other. With events off, nothing
// is built.
void emit(EventLevel level, std::string_view message, std::string_view operation, std::string_view field,
          long long number, std::string_view text) {
  if (!events_enabled()) return;
  Event e;
  e.level = level;
  e.message = message;
  e.operation = operation;
  e.field = field;
  e.number = number;
  e.text = text;
  emit_event(e);
}

// host = "localhost" | "127.0.0.1" | "[::1]", then optionally ":" and digits.
bool is_loopback_authority(std::string_view authority) {
  // "[::1]:48000" splits into host "[::1]" and port "48000", "localhost:1" into "localhost" and
  // "1". An IPv6 address without brackets is refused: "::1" splits at its first colon and leaves
  // an empty host.
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The closing bracket stays in the host, since the comparison at the end is with "[::1]".
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // An absent port is an empty view and passes this loop. Anything but digits fails, which also
  // turns away an origin with a path, as in "localhost:3000/path".
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return iequals_ascii(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

bool is_loopback_host(std::string_view host) { return is_loopback_authority(trim_blanks(host)); }

bool is_loopback_origin(std::string_view origin) {
  origin = trim_blanks(origin);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (istarts_with(origin, scheme)) return is_loopback_authority(origin.substr(scheme.size()));
  }
  // An origin without an http or https scheme, such as "null" or an empty value, is not loopback.
  return false;
}

bool is_valid_utf8(std::string_view s) { return common::encoding::is_valid_utf8(s); }

Response handle_fallback() { return unknown_operation_xml(); }

Response handle_request(Database db, std::string_view uri, const Headers& headers, std::string_view body) {
  // 1. Content type.
  std::string_view content_type_header = visible_header(headers, "content-type").value_or("");
  // Parameters after ';' are dropped before comparing, so " Application/X-Amz-JSON-1.0 ;
  // charset=utf-8" still matches.
  std::string_view media = trim_blanks(content_type_header.substr(0, content_type_header.find(';')));
  std::string_view content_type;
  if (iequals_ascii(media, kAmzJson10)) {
    // The constant is kept instead of the header's own text, so the response type has one fixed
    // spelling whatever case the client used.
    content_type = kAmzJson10;
  } else if (iequals_ascii(media, kApplicationJson)) {
    content_type = kApplicationJson;
  } else if (!content_type_header.empty() || !body.empty()) {
    // Reached by any other content type, and by a body sent without one.
    return unknown_operation_xml();
  } else {
    // Neither type nor body: the request goes on so that the target check can name the error.
    content_type = kApplicationJson;
  }

  // 2. Body syntax; the tree read with it serves the dispatcher's checks too (the decoder
  // reads the text itself, so only what the checks look at is kept).
  std::optional<common::json::Value> parsed;
  if (!body.empty()) {
    // Parsed before the target is looked at, so a malformed body is answered as a serialization
    // error even when the target is missing too.
    auto value = read_checked_tree(body);
    if (!value) return serialization_exception_bare(content_type);
    parsed = std::move(value).value();
  }

  // 3.-5. Target and operation name.
  auto target = visible_header(headers, kTargetHeader);
  if (!target) return dynamo_response(400, content_type, type_only_body(kUnknownOperation));
  std::string_view operation;
  if (target->size() >= kDynamoDbPrefix.size() && target->starts_with(kDynamoDbPrefix)) {
    // The prefix is compared with case, unlike the content type. Both prefixes lead to the same
    // table of operations, so a streams target may name PutItem.
    operation = target->substr(kDynamoDbPrefix.size());
  } else if (target->size() >= kStreamsPrefix.size() && target->starts_with(kStreamsPrefix)) {
    operation = target->substr(kStreamsPrefix.size());
  } else {
    return dynamo_response(400, content_type, type_only_body(kUnknownOperation));
  }
  // An empty name, left by a target that is just the prefix, also ends here.
  if (!is_known_operation(operation))
    return dynamo_response(400, content_type, type_only_body(kUnknownOperation));

  // 6. Authentication form.
  if (auto auth = validate_auth(headers, uri, content_type); !auth) return std::move(auth).error();

  // 7. Empty body.
  if (body.empty()) return serialization_exception_bare(content_type);

  // 8. Run.
  emit(EventLevel::Debug, "request", operation, "body_len", static_cast<long long>(body.size()), {});
  emit(EventLevel::Trace, "request body", operation, "body", 0, body);
  // `parsed` holds a value here: an empty body has returned above, and a body that failed to parse
  // returned in step 2.
  auto result = dispatch(std::move(db), operation, body, std::move(*parsed));
  if (result) {
    emit(EventLevel::Debug, "response", operation, "body_len", static_cast<long long>(result->size()), {});
    // The events read the result before the next line moves it into the response.
    emit(EventLevel::Trace, "response body", operation, "body", 0, *result);
    return dynamo_response(200, content_type, std::move(result).value());
  }
  const auto& error = result.error();
  int status = error.http_status();
  // Kept in a variable because the trace event reads it before it is moved into the response.
  std::string error_body = error.to_json();
  emit(EventLevel::Warn, "error response", operation, "status", status, {});
  emit(EventLevel::Trace, "error response body", operation, "body", 0, error_body);
  return dynamo_response(static_cast<uint16_t>(status), content_type, std::move(error_body));
}

Response handle_root(http::verb method, std::string_view uri, Database db, const Headers& headers,
                     std::string_view body) {
  // Origin decides two things: whether OPTIONS is a CORS preflight, and whether the answer gets
  // the allow-origin header.
  bool has_origin = has_header(headers, "origin");
  Response res;
  switch (method) {
    case http::verb::options:
      // Returned at once, as preflight sets allow-origin itself.
      if (has_origin) return preflight(headers);
      res = unknown_operation_xml();
      break;
    case http::verb::get:
      res = dynamo_response_raw(200, kHealthText);
      break;
    case http::verb::post:
      res = handle_request(std::move(db), uri, headers, body);
      break;
    default:
      res = unknown_operation_xml();
      break;
  }
  // Set on errors as well, so that a page on a loopback origin can read why its call failed.
  if (has_origin) res.set(http::field::access_control_allow_origin, "*");
  return res;
}

bool Router::reads_body(std::string_view target) { return path_of(target) == "/"; }

bool Router::needs_worker(const Request& request) {
  return !request.body().empty() && reads_body({request.target().data(), request.target().size()});
}

std::optional<Response> Router::screen(const Request& head) const {
  // A missing Host or Origin passes; one that is present but empty is refused. Host is tested
  // first, so it names the reason when both are foreign.
  std::optional<Response> refusal;
  if (has_header(head, "host") && !is_loopback_host(header_text(head, "host"))) {
    refusal = plain_text(http::status::forbidden, fill(kForbiddenTemplate, kForeignHost));
  } else if (has_header(head, "origin") && !is_loopback_origin(header_text(head, "origin"))) {
    refusal = plain_text(http::status::forbidden, fill(kForbiddenTemplate, kForeignOrigin));
  }
  // handle returns a refusal as it is, so the server headers have to be added here.
  if (refusal) add_server_headers(*refusal);
  return refusal;
}

Response Router::handle(const Request& request) const {
  // The path is tested before the body, so an oversized or malformed body sent to another path
  // still gets the fallback. The UTF-8 check comes before the method is looked at and so applies
  // to a GET with a body too.
  if (auto refusal = screen(request)) return std::move(*refusal);
  std::string_view target(request.target().data(), request.target().size());
  Response res;
  if (!reads_body(target)) {
    res = handle_fallback();
  } else if (request.body().size() > kBodyLimit) {
    // A body of exactly kBodyLimit bytes is still accepted. This answer already has the server
    // headers.
    return body_too_large();
  } else if (!is_valid_utf8(request.body())) {
    res = plain_text(http::status::bad_request, kNotUtf8Text);
  } else {
    res = handle_root(request.method(), target, db_, request, request.body());
  }
  add_server_headers(res);
  return res;
}

namespace {

// A refusal of the reading itself: the prefix and the reason in plain text, with the
// server's headers only.
Response read_failure(http::status status, std::string_view prefix, std::string_view reason) {
  std::string text(prefix);
  text += reason;
  Response res = plain_text(status, text);
  Router::add_server_headers(res);
  return res;
}

}  // namespace

// Also used by handle for a complete request whose body is over the limit, so both cases give the
// same answer.
Response Router::body_too_large() {
  return read_failure(http::status::payload_too_large, kBufferFailurePrefix, kLengthLimitExceeded);
}

Response Router::body_unreadable(std::string_view reason) {
  return read_failure(http::status::bad_request, kBufferFailurePrefix, reason);
}

Response Router::head_too_large() {
  return read_failure(http::status::request_header_fields_too_large, kHeadTooLargeText, "");
}

Response Router::head_unreadable(std::string_view reason) {
  return read_failure(http::status::bad_request, kHeadFailurePrefix, reason);
}

void Router::add_server_headers(Response& response) {
  response.set(http::field::server, kServerHeaderValue);
  response.set(kVersionHeader, kVersionHeaderValue);
}

Router build_router(Database db) { return Router(std::move(db)); }

}  // namespace tessaloy::server
