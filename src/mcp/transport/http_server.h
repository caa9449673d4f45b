// The assistant endpoint's streamable-HTTP transport over HTTP/1.1 and cleartext HTTP/2
// (prior knowledge, or an upgrade from HTTP/1.1 on the same port; libnghttp2 through the
// wire server's Http2Connection): Boost.Beast coroutines on the runtime, all of one
// server's work on one strand.
//
//   auto strand = asio::make_strand(runtime.executor());
//   auto listener = tessaloy::server::bind_loopback(strand, port);
//   auto server = HttpServer::create(strand, std::move(*listener), gate, factory);
//   server->start([](std::string error) { ... });     // the loop died by itself
//   co_await server->stop();                          // returns once the listener is closed
//
// Every request first passes the gate (bearer, Host, Origin, path: its refusal is answered
// with its status, body and challenge). Heads and bodies are read under time-outs and size
// limits (431 for a head over 64 KiB, 413 for a body over the limit, 400 for anything the
// parser refuses or throws on), and the connections are capped.
//
// Then POST carries one JSON-RPC message: initialize opens a session (`Mcp-Session-Id`, a v4
// UUID), every other message names its session (missing 400, unknown or ended 404). Over
// HTTP/1.1 a request is answered as an event stream: a priming event (id, empty data,
// retry), the answer as one `message` event, end; over HTTP/2 as one JSON body.
// Notifications and responses get 202. GET (HTTP/1.1 only; 405 over HTTP/2) opens an event
// stream of the session (a comment every keep-alive period), or with `Last-Event-Id` replays
// what a stream sent after that event and goes on with it (a session keeps its last finished
// answers for that, whether or not they seemed delivered). DELETE ends the session. Other
// methods 405; no CORS headers.
//
// stop() closes the listener, every connection and stream, and drops the sessions.
//
// Thread safety: create, start, stop and stop_soon may be called from any thread; the rest
// runs on the server's strand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "src/mcp/transport/session.h"

namespace quorvane::mcp::transport {

using RequestHead = boost::beast::http::request_header<>;
// How the middleware in front of the transport refuses a request: the status, and a body
// (with its type) and a challenge header where it has them.
struct Refusal {
  unsigned status = 0;
  std::string body;  // empty: none
  std::string content_type;
  std::string www_authenticate;  // empty: no such header
};
// The answer of the middleware: a refusal, or none to let the request through.
using Gate = std::function<std::optional<Refusal>(const RequestHead&)>;

struct ServerOptions {
  std::chrono::milliseconds keep_alive{15000};
  unsigned retry_ms = 3000;
  std::size_t body_limit = 16u * 1024u * 1024u;
  // A request's head must be in this long after the connection opened (or after the first
  // byte of a later request), its body this long after the head; a kept-alive connection
  // waits this long for its next request. Past any of them the connection closes.
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_timeout{30000};
  std::chrono::milliseconds idle_timeout{60000};
  // Connections served at once, far below the process's descriptor limit; one more is
  // answered 503 and closed.
  std::size_t max_connections = 256;
  // Finished answers a session keeps for Last-Event-Id, the oldest forgotten first.
  std::size_t kept_answers = 32;
};

inline constexpr std::string_view kServerErrorLine = "[mcp] server error: {}";

class HttpServer {
 public:
  struct State;

  // `executor` must be a strand; `listener` bound with it.
  static std::shared_ptr<HttpServer> create(boost::asio::any_io_executor executor,
                                            boost::asio::ip::tcp::acceptor listener, Gate gate,
                                            SessionFactory factory, ServerOptions options = {});
  ~HttpServer();

  std::uint16_t port() const;
  // Starts the accept loop. `on_failure` runs once if the loop ends by itself with an error
  // (after the "[mcp] server error: {}" line); never after a stop.
  void start(std::function<void(const std::string&)> on_failure);
  // Closes the listener, every connection and stream, drops every session; completes once
  // the listener is closed. Idempotent.
  boost::asio::awaitable<void> stop();
  // The same, without waiting.
  void stop_soon();
  // Test seam: the accept loop fails as a broken listener would.
  void fail_for_test();

  explicit HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::mcp::transport
