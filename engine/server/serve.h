// Serving a Database's router over HTTP/1.1 and cleartext HTTP/2 (prior knowledge: the
// client opens with the HTTP/2 connection preface) on a bound loopback socket.
//
//   auto listener = bind_loopback(runtime.io(), 0);          // SO_REUSEADDR, 127.0.0.1
//   auto serving = serve_on(std::move(*listener), db);       // threads of its own
//   serving->port();                                         // the bound port
//   serving.reset();                                         // graceful stop
//
// Each server runs on threads of its own (ServeOptions::threads home threads, 2 unless
// said, each with its own reactor, and as many relief threads that sleep until needed). A
// connection lives on one home thread, which reads its requests, calls the handler inline and
// writes the answers: a request's engine call so wakes no other thread; a hop per request
// would cost more than the call (the database's lock serialises engine work anyway). When a
// handler runs long, its home's relief thread serves the home's other connections until it
// ends: a slow request holds one thread of its own server; the others go on accepting and
// answering, and neither the caller's runtime nor another server is touched. At most
// `threads` handlers run at once (requests without a body, such as health checks, aside);
// further ones wait without holding a thread. On an HTTP/2 connection the streams are
// independent: a request that may take long (see InlinePredicate) runs as a task of the
// connection's home and is answered when done, while the connection goes on reading,
// answering cheap requests at once and starting others.
// Bodies above 16 MiB are refused with 413 while reading; heads (and a chunked body's
// trailer fields) above 64 KiB with 431. No request ends the process or the server: every
// failure to read one is an answer (or, when the peer went away, a closed connection).
// Connections are bounded in time and in number (see ServeOptions): a request head must
// arrive within a time-out, bodies and answers must keep moving, idle keep-alive
// connections close after a while, and the open connections stay well below the process's
// descriptor limit.
//
// Stopping (stop() or dropping the Serving) closes the listening socket, closes idle
// connections, lets requests in progress finish and send their responses (a body still
// being read, or an answer the client does not take, gets ServeOptions::stop_grace), then
// joins the threads. stop() blocks until then: call it from a thread that is not one of the server's own
// (a request handler or an on_end function). A coroutine on any runtime awaits async_stop()
// instead: it returns once the listening socket is closed (the port is free again) and
// leaves the connections to drain; the Serving must then still be dropped off the server's
// threads.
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

#include "common/result.h"
#include "engine/server/response.h"

// Named only: this header is among the most included of the build, and the database's
// header is heavy. Callers of serve_on hold a Database and include it themselves.
namespace tessaloy {
class Database;
}  // namespace tessaloy

namespace tessaloy::server {

using boost::asio::ip::tcp;

// A listening socket on 127.0.0.1:port (0 picks a free port), with SO_REUSEADDR so that a
// restart on the same port works at once. The error text on failure.
common::Result<tcp::acceptor, std::string> bind_loopback(boost::asio::any_io_executor io, uint16_t port);

class Serving {
 public:
  struct State;
  explicit Serving(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  uint16_t port() const;
  // Graceful stop; idempotent; blocks until every connection has ended.
  void stop();
  // Begins the graceful stop and completes once the listening socket is closed; requests
  // in progress go on. Idempotent; any executor may await it.
  boost::asio::awaitable<void> async_stop();
  // `fn` runs once, on one of the server's threads, when the accept loop has ended (a stop, or serving
  // that ended by itself); at once when it already has.
  void on_end(std::function<void()> fn);
  // Test seam: ends the accept loop as a failed listener would, without a stop.
  void end_serving_for_test();

 private:
  std::shared_ptr<State> state_;
};

struct ServeOptions {
  // Home threads of the server (and handlers that may run at once); 0 counts as 1.
  unsigned threads = 2;
  // How long a request head may take to arrive, from its first byte (from the accept for a
  // connection's first request); then the connection closes.
  std::chrono::milliseconds head_timeout{10000};
  // How long a request body, or an answer the client does not take, may stand still.
  std::chrono::milliseconds io_timeout{10000};
  // How long a keep-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{60000};
  // Once a stop begins, how long bodies being read and answers being written are given.
  std::chrono::milliseconds stop_grace{1000};
  // Connections open at once in this process, over all its servers; 0 derives the cap from
  // the descriptor limit (RLIMIT_NOFILE).
  std::size_t max_connections = 0;
};

// Serves `db` on `listener` until the returned Serving is stopped or dropped. The listening
// socket moves to the server's own threads, whatever executor it was bound with.
std::unique_ptr<Serving> serve_on(tcp::acceptor listener, Database db, ServeOptions options = {});

// The same machinery around any request handler (serve_on passes the Database's router).
// The handler must be safe to call concurrently; it runs on the server's threads. On HTTP/2,
// requests that `inline_ok` (may be empty: none) declares cheap are answered on the
// connection's strand before anything else is read. `screen` (may be empty) judges a
// request head before its body is read.
using RequestHandler = std::function<Response(const Request&)>;
using HeadScreen = std::function<std::optional<Response>(const Request&)>;
using InlinePredicate = std::function<bool(const Request&)>;
std::unique_ptr<Serving> serve_handler_on(tcp::acceptor listener, RequestHandler handler, HeadScreen screen,
                                          InlinePredicate inline_ok, ServeOptions options = {});

// Forms for callers that hold a shared runtime: the server runs on a default set of threads of its
// own all the same and uses neither executor.
std::unique_ptr<Serving> serve_on(tcp::acceptor listener, Database db, boost::asio::any_io_executor io,
                                  boost::asio::any_io_executor blocking);
std::unique_ptr<Serving> serve_handler_on(tcp::acceptor listener, RequestHandler handler, HeadScreen screen,
                                          InlinePredicate inline_ok, boost::asio::any_io_executor io,
                                          boost::asio::any_io_executor blocking);

// A small private runtime for programs and tests that have none of their own: an
// io_context run by `io_threads` threads and a pool of `blocking_threads` workers.
class ServeRuntime {
 public:
  explicit ServeRuntime(unsigned io_threads = 1, unsigned blocking_threads = 4);
  ~ServeRuntime();
  ServeRuntime(const ServeRuntime&) = delete;
  ServeRuntime& operator=(const ServeRuntime&) = delete;

  boost::asio::any_io_executor io();
  boost::asio::any_io_executor blocking();
  // Stops the threads; servers on this runtime must be stopped first.
  void shutdown();

 private:
  struct Threads;  // the io_context, the pool and their threads
  std::unique_ptr<Threads> threads_;
  bool down_ = false;
};

}  // namespace tessaloy::server
