// The HTTP front of one Database: every method on "/" reaches the request handler (CORS
// preflight, health text, DynamoDB JSON 1.0 operations), any other path the fallback.
// Every response carries the `server` and `x-tessaloy-version` headers.
//
// Loopback guard: the endpoint serves this machine only, without signature checks, so a
// web page in the user's browser must not reach it. Requests whose Host is not a loopback
// name (localhost, 127.0.0.1, [::1], any port) and requests carrying an Origin that is not
// a loopback origin are refused with 403 before anything else; SDKs and CLIs send no
// Origin and are unaffected.
//
// A Router is immutable after construction and may be used by any number of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/database.h"
#include "engine/server/response.h"

namespace tessaloy::server {

// The largest request body read: 16 MiB.
inline constexpr std::size_t kBodyLimit = 16777216;

class Router {
 public:
  explicit Router(Database db) : db_(std::move(db)) {}

  // Answers one complete request.
  Response handle(const Request& request) const;

  // Checks of the request head made before its body is read: the loopback guard. The
  // refusal response, or nullopt when the request may go on.
  std::optional<Response> screen(const Request& head) const;

  // Whether the route of `target` reads the request body (only "/" does).
  static bool reads_body(std::string_view target);

  // Whether answering `request` may take long: it has a body on "/" (to check as UTF-8,
  // parse, decode, run on the engine). The rest (health, preflight, refusals, fallback)
  // is answered in a few microseconds.
  static bool needs_worker(const Request& request);

  // Answers produced while reading the body, before the handler runs: too long (413), not
  // readable (400). Plain text; no request id, checksum or CORS headers.
  static Response body_too_large();
  static Response body_unreadable(std::string_view reason);
  // Answers to a request head (or a chunked body's trailer fields) that cannot be read:
  // larger than the connection takes (431), malformed (400). Plain text, as above.
  static Response head_too_large();
  static Response head_unreadable(std::string_view reason);

  // Sets the server and version headers, replacing any.
  static void add_server_headers(Response& response);

 private:
  Database db_;
};

Router build_router(Database db);

// The route "/" for every method.
Response handle_root(http::verb method, std::string_view uri, Database db, const Headers& headers,
                     std::string_view body);
// The POST path of handle_root.
Response handle_request(Database db, std::string_view uri, const Headers& headers,
                        std::string_view body);
// Every other path: 404 with the unknown-operation XML.
Response handle_fallback();

// Whether `host` (a Host header value) names this machine's loopback interface.
bool is_loopback_host(std::string_view host);
// Whether `origin` (an Origin header value) is a page served from this machine's loopback.
bool is_loopback_origin(std::string_view origin);
// Whether `body` is valid UTF-8.
bool is_valid_utf8(std::string_view body);

}  // namespace tessaloy::server
