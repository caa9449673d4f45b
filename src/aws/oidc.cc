/*
 * Turns each OIDC operation into a JSON POST and its reply into a plain output struct. The public
 * methods build a body, hand it to `Client::post`, read the returned text into a private reply
 * record and move its members out. `post` checks the region, runs the attempts and makes an error
 * of any status from 300 up, so the methods parse only successful bodies. A failure at any stage
 * returns early as the same `Error` type, which the two free functions at the end classify and put
 * into words for CreateToken.
 */
#include "src/aws/oidc.h"

#include <array>
#include <tuple>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/aws/credentials.h"
#include "src/aws/retry.h"
#include "src/aws/text.h"

namespace quorvane::aws::oidc {

namespace {

namespace json = common::json;

constexpr std::chrono::milliseconds kConnectTimeout{3100};
// Handed to `retry::run`, which passes each attempt a budget; that budget, not this constant,
// becomes the total time-out of the send.
constexpr std::chrono::milliseconds kAttemptTimeout{30000};

// Reply records: unknown members skipped, every member optional.
struct RegisterReply {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  static constexpr std::string_view json_name = "RegisterClientResponse";
  // Ties the wire names to the members. `read_reply<T>` reaches this table through its type
  // argument, so a new reply member needs both a field and an entry here.
  static constexpr auto json_fields() {
    return common::json::fields(json::field("clientId", &RegisterReply::client_id),
                           json::field("clientSecret", &RegisterReply::client_secret));
  }
};

struct DeviceReply {
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  // Left empty when the reply lacks it; `start_device_authorization` then reports 0. The same
  // holds for `interval`.
  std::optional<int32_t> expires_in;
  std::optional<int32_t> interval;
  static constexpr std::string_view json_name = "StartDeviceAuthorizationResponse";
  static constexpr auto json_fields() {
    return common::json::fields(json::field("deviceCode", &DeviceReply::device_code),
                           json::field("userCode", &DeviceReply::user_code),
                           json::field("verificationUri", &DeviceReply::verification_uri),
                           json::field("verificationUriComplete", &DeviceReply::verification_uri_complete),
                           json::field("expiresIn", &DeviceReply::expires_in),
                           json::field("interval", &DeviceReply::interval));
  }
};

struct TokenReply {
  std::optional<std::string> access_token;
  std::optional<int32_t> expires_in;
  std::optional<std::string> refresh_token;
  static constexpr std::string_view json_name = "CreateTokenResponse";
  static constexpr auto json_fields() {
    return common::json::fields(json::field("accessToken", &TokenReply::access_token),
                           json::field("expiresIn", &TokenReply::expires_in),
                           json::field("refreshToken", &TokenReply::refresh_token));
  }
};

// The error body: its kind and `error_description`.
struct ErrorReply {
  // Kept as raw JSON values so that a member of an unexpected type, say a numeric `code`, does not
  // make the whole body unreadable. `error_of` checks for strings itself.
  std::optional<json::Value> type;
  std::optional<json::Value> code;
  std::optional<json::Value> error_description;
  static constexpr std::string_view json_name = "ErrorResponse";
  static constexpr auto json_fields() {
    return common::json::fields(json::field("__type", &ErrorReply::type), json::field("code", &ErrorReply::code),
                           json::field("error_description", &ErrorReply::error_description));
  }
};

// A reader's own text could quote a value of the reply, so it never leaves this file.
template <class T>
common::Result<T, Error> read_reply(const std::string& body) {
  static constexpr std::string_view kUnreadableReply = "unreadable reply body";

  auto r = json::from_str<T>(body);
  if (!r) return common::Err{Error::response(std::string(kUnreadableReply))};
  return std::move(r).value();
}

// Builds the error for a failed reply. The kind comes from the header if that is present and not
// empty, else from the body; the message comes from the body alone.
Error error_of(const http::Response& r) {
  std::string code;
  std::optional<std::string> message;
  // Parsed even when the header names the kind, because the description is only here. A body that
  // is not readable JSON is no failure of its own: it just adds nothing.
  auto body = json::from_str<ErrorReply>(r.body);
  if (auto h = r.header("x-amzn-errortype"); h && !h->empty()) {
    // Drops whatever follows a colon: "SlowDownException:x" gives "SlowDownException". Without a
    // colon `find` returns npos and the whole value is kept.
    code = h->substr(0, h->find(':'));
  } else if (body) {
    // `__type` goes before `code`, and the first one that holds a string wins; a missing or
    // non-string member is passed over.
    for (const auto* v : {&body->type, &body->code}) {
      if (*v && (*v)->is_string()) {
        code = (*v)->get<std::string>();
        break;
      }
    }
    // Strips a namespace prefix, then a colon suffix: "com.example#ExpiredTokenException:x"
    // becomes "ExpiredTokenException:x" and then "ExpiredTokenException".
    if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
    code = code.substr(0, code.find(':'));
  }
  if (body && body->error_description && body->error_description->is_string()) {
    message = body->error_description->get<std::string>();
  }
  // Without a kind only the status is reported, even if the body had a description.
  if (code.empty()) return Error::response("HTTP status " + std::to_string(r.status), r.status);
  // A missing description becomes an empty message, which `create_token_error_text` shows as the
  // kind alone.
  return Error::service(code, message.value_or(""), r.status);
}

// Copies the view into an owned string, so the body does not depend on the caller's buffer.
void put_string(json::OrderedValue& v, const char* name, std::string_view value) {
  v[name] = std::string(value);
}

}  // namespace

// Replacing a null transport here lets `post` use the pointer without a check. The region is
// stored as given and checked on each call instead.
Client::Client(std::string region, std::shared_ptr<http::HttpTransport> transport)
    : region_(std::move(region)), transport_(transport ? std::move(transport) : http::curl_transport()) {}

// Worked out anew on each call and not stored, so a change of the override variable affects the
// next request.
std::string Client::base_url() const {
  return http::base_url(kOverrideEnv, "https://oidc." + region_ + ".amazonaws.com");
}

// Sends one body and returns the raw text of the reply; its status and headers are dropped once
// the call has succeeded.
common::Result<std::string, Error> Client::post(std::string_view path, const std::string& body) {
  static constexpr std::string_view kBadRegion = "invalid region";

  // Must come before `base_url` puts the region into a host name. It applies even when the
  // override supplies the base, and the error text does not repeat the bad value.
  if (!credentials::validate_region(region_, ""))
    return common::Err{Error::construction(std::string(kBadRegion))};
  http::Request req;
  req.method = "POST";
  // The override has its trailing slashes removed and each path starts with one, so the two join
  // with a single slash.
  req.url = base_url() + std::string(path);
  req.headers.emplace_back("Content-Type", "application/json");
  req.headers.emplace_back("Accept", "application/json");
  req.body = body;
  retry::Policy policy;
  // The lambda may run more than once. It captures `req` by reference and leaves it unchanged, so
  // every attempt sends the same bytes.
  auto reply = retry::run<http::Response>(
      policy, kAttemptTimeout,
      [&](std::chrono::milliseconds budget) -> common::Result<http::Response, Error> {
        auto r = QV_TRY(transport_->send(req, http::Timeouts{kConnectTimeout, budget}));
        // The transport treats a 400 or 500 as a plain reply. It has to become an error inside the
        // lambda, or the retry loop would take it for a success.
        if (r.status >= 300) return common::Err{error_of(r)};
        return r;
      });
  if (!reply) return common::Err{std::move(reply).error()};
  return std::move(reply->body);
}

common::Result<RegisterClientOutput, Error> Client::register_client(std::string_view client_name,
                                                                    std::string_view client_type,
                                                                    std::string_view scope) {
  json::OrderedValue body = json::OrderedValue::object();
  put_string(body, "clientName", client_name);
  put_string(body, "clientType", client_type);
  // The wire member is a list, so the one scope goes out as a one-element array. The text is not
  // split: "a b" is sent as ["a b"].
  body["scopes"] = json::OrderedValue::array({std::string(scope)});
  auto text = QV_TRY(post("/client/register", json::to_string(body)));
  auto r = QV_TRY(read_reply<RegisterReply>(text));
  // The members stay optional: a readable reply without a client id still counts as success, and
  // the caller has to look.
  return RegisterClientOutput{std::move(r.client_id), std::move(r.client_secret)};
}

common::Result<StartDeviceAuthorizationOutput, Error> Client::start_device_authorization(
    std::string_view client_id, std::string_view client_secret, std::string_view start_url) {
  json::OrderedValue body = json::OrderedValue::object();
  put_string(body, "clientId", client_id);
  put_string(body, "clientSecret", client_secret);
  put_string(body, "startUrl", start_url);
  auto text = QV_TRY(post("/device_authorization", json::to_string(body)));
  auto r = QV_TRY(read_reply<DeviceReply>(text));
  // Missing strings stay empty optionals, while missing numbers become 0, so a caller cannot tell
  // an absent interval from a sent 0.
  return StartDeviceAuthorizationOutput{std::move(r.device_code),      std::move(r.user_code),
                                        std::move(r.verification_uri), std::move(r.verification_uri_complete),
                                        r.expires_in.value_or(0),      r.interval.value_or(0)};
}

common::Result<CreateTokenOutput, Error> Client::create_token(const CreateTokenInput& input) {
  json::OrderedValue body = json::OrderedValue::object();
  put_string(body, "clientId", input.client_id);
  put_string(body, "clientSecret", input.client_secret);
  put_string(body, "grantType", input.grant_type);
  // An unset member is left out of the body rather than sent as null. The caller sets the one that
  // fits `grant_type`.
  if (input.device_code) put_string(body, "deviceCode", *input.device_code);
  if (input.refresh_token) put_string(body, "refreshToken", *input.refresh_token);
  // While the user has not yet approved the sign-in, the service answers with an error, so the
  // pending and slow-down cases leave here as failures. A polling caller tells them apart with
  // `error_kind`.
  auto text = QV_TRY(post("/token", json::to_string(body)));
  auto r = QV_TRY(read_reply<TokenReply>(text));
  return CreateTokenOutput{std::move(r.access_token), r.expires_in.value_or(0), std::move(r.refresh_token)};
}

// The view points into `e.code`, so it must not outlive the error it was taken from. Failures that
// did not come from the service give an empty view.
std::string_view error_kind(const Error& e) {
  if (e.kind != error::SdkErrorKind::ServiceError) return {};
  return e.code;
}

std::string create_token_error_text(const Error& e) {
  static constexpr std::string_view kUnhandled = "unhandled error";
  static constexpr std::string_view kUnhandledWithCode = "unhandled error ({})";
  // The error kinds CreateToken declares; any other code is unhandled.
  static constexpr std::array<std::string_view, 11> kCreateTokenKinds = {
      kAccessDenied,
      kAuthorizationPending,
      kExpiredToken,
      "InternalServerException",
      "InvalidClientException",
      "InvalidGrantException",
      "InvalidRequestException",
      "InvalidScopeException",
      kSlowDown,
      "UnauthorizedClientException",
      "UnsupportedGrantTypeException",
  };

  const std::string_view kind = error_kind(e);
  // Covers failures without a service kind, such as a time-out, before the table is searched.
  if (kind.empty()) return std::string(kUnhandled);
  for (auto k : kCreateTokenKinds) {
    // The match is exact and case-sensitive, and only these declared kinds let the service's
    // message into the text.
    if (k == kind) return e.message.empty() ? std::string(kind) : std::string(kind) + ": " + e.message;
  }
  // For an undeclared code such as "FooException" the text is "unhandled error (FooException)",
  // with the service's message left out.
  return fill(kUnhandledWithCode, {kind});
}

}  // namespace quorvane::aws::oidc
