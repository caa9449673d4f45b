#include "engine/server/serve.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "engine/server/http2.h"
#include "engine/server/router.h"

namespace tessaloy::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(use_awaitable);
// Request heads of SDKs are a few kilobytes; this leaves room for long signed headers.
constexpr uint32_t kHeaderLimit = 64 * 1024;
// After refusing an over-long body, read (and drop) what the client still sends for at
// most this long and this much, so that the refusal reaches it before the socket closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 64u * 1024 * 1024;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(20);

constexpr std::string_view kInternalFailureText = "Internal failure while handling the request\n";

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  bool idle = false;  // waiting for the head of the next request
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

struct Serving::State : std::enable_shared_from_this<Serving::State> {
  State(RequestHandler h, HeadScreen sc, InlinePredicate il, unsigned thread_count)
      : pool(static_cast<int>(thread_count)),
        work(pool.get_executor()),
        acceptor(pool),
        handler(std::move(h)),
        screen(std::move(sc)),
        inline_ok(std::move(il)),
        accept_strand(asio::make_strand(pool.get_executor())) {}

  // The server's own pool: it runs the accept loop, the connections and the handlers.
  asio::io_context pool;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::once_flag joined;
  tcp::acceptor acceptor;
  RequestHandler handler;
  HeadScreen screen;
  InlinePredicate inline_ok;
  asio::strand<asio::io_context::executor_type> accept_strand;
  uint16_t port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool ended_for_test = false;
  bool accept_ended = false;
  std::function<void()> on_end;
  size_t live = 0;  // the accept loop and the connections still running
  std::unordered_set<std::shared_ptr<Connection>> connections;

  void finished() {
    std::lock_guard lock(mu);
    if (--live == 0) cv.notify_all();
  }

  // Marks the connection idle unless the server is stopping (then the caller ends it).
  bool enter_idle(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu);
    if (stopping) return false;
    c->idle = true;
    return true;
  }
  void leave_idle(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu);
    c->idle = false;
  }
  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Marks the server stopping and closes the idle connections (the listener is closed on
  // the accept strand by the caller).
  void begin_stop();
  awaitable<void> close_listener();
  awaitable<void> accept_loop();
  awaitable<void> session(std::shared_ptr<Connection> c);
  // Both return whether the connection must linger before it closes.
  awaitable<bool> http1_session(std::shared_ptr<Connection> c, beast::flat_buffer& buffer);
  awaitable<bool> http2_session(std::shared_ptr<Connection> c, beast::flat_buffer& buffer);
  // Runs the handler on the calling thread; an escaping exception becomes a 500.
  Response call_handler(const Request& request);
  // Waits for the connections to end and joins the pool; once.
  void join();
};

namespace {

template <class Body>
awaitable<error_code> write_response(tcp::socket& socket, http::response<Body>& res, bool head_only) {
  if (head_only) {
    http::response_serializer<Body> sr{res};
    auto [ec, n] = co_await http::async_write_header(socket, sr, kAwait);
    co_return ec;
  }
  auto [ec, n] = co_await http::async_write(socket, res, kAwait);
  co_return ec;
}

// Half-closes and drops what the client still sends, within the linger limits, so that a
// refusal sent before the body was read is not lost to a connection reset.
awaitable<void> linger_close(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(kLingerTime);
  timer.async_wait([&socket](error_code e) {
    if (!e) {
      error_code ignored;
      socket.cancel(ignored);
    }
  });
  char buf[16384];
  size_t total = 0;
  while (total < kLingerBytes) {
    auto [rec, n] = co_await socket.async_read_some(asio::buffer(buf), kAwait);
    if (rec) break;
    total += n;
  }
  timer.cancel();
  socket.close(ec);
}

}  // namespace

namespace {

Response internal_failure() {
  Response res{http::status::internal_server_error, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(kInternalFailureText);
  res.prepare_payload();
  Router::add_server_headers(res);
  return res;
}

}  // namespace

Response Serving::State::call_handler(const Request& request) {
  try {
    return handler(request);
  } catch (...) {
    return internal_failure();
  }
}

awaitable<void> Serving::State::session(std::shared_ptr<Connection> c) {
  auto self = shared_from_this();
  tcp::socket& socket = c->socket;
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer;
  bool lingering = false;

  // A prior-knowledge HTTP/2 client opens with the connection preface; anything else is
  // HTTP/1.1, whose parser then starts on the bytes read so far.
  bool h2 = false;
  bool readable = enter_idle(c);
  while (readable) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    std::size_t n = std::min(got.size(), kHttp2Preface.size());
    if (got.substr(0, n) != kHttp2Preface.substr(0, n)) break;
    if (n == kHttp2Preface.size()) {
      h2 = true;
      break;
    }
    auto [ec, read] = co_await socket.async_read_some(buffer.prepare(4096), kAwait);
    if (ec) {
      readable = false;
      break;
    }
    buffer.commit(read);
  }
  leave_idle(c);
  if (readable) {
    if (h2) {
      lingering = co_await http2_session(c, buffer);
    } else {
      lingering = co_await http1_session(c, buffer);
    }
  }

  if (lingering) {
    co_await linger_close(socket);
  } else {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  {
    std::lock_guard lock(mu);
    connections.erase(c);
  }
  finished();
}

namespace {

// One HTTP/2 connection's shared part: its session coroutine and the tasks answering its
// streams use it only on the connection's strand. The coroutine reads and hands requests
// out; answers and writes go through settle(), which also decides when the connection is
// idle (nothing running, nothing being written) or, once the server stops, says GOAWAY.
struct Http2Link : std::enable_shared_from_this<Http2Link> {
  Http2Link(std::shared_ptr<Serving::State> s, std::shared_ptr<Connection> conn)
      : state(std::move(s)), c(std::move(conn)), h2(kBodyLimit), wake(c->socket.get_executor()) {}

  std::shared_ptr<Serving::State> state;
  std::shared_ptr<Connection> c;
  Http2Connection h2;
  asio::steady_timer wake;  // the coroutine's wait once it reads no more
  size_t running = 0;       // streams whose handler runs on the pool
  bool writing = false;
  bool broken = false;      // a write failed: nothing more is sent
  bool reading = false;     // the coroutine waits for bytes
  bool idle = false;        // marked idle on the server while reading
  bool going_away = false;

  bool quiet() const { return running == 0 && !writing; }

  void flush() {
    if (writing || broken) return;
    auto out = std::make_shared<std::string>(h2.take_output());
    if (out->empty()) return;
    writing = true;
    asio::async_write(c->socket, asio::buffer(*out),
                      asio::bind_executor(c->socket.get_executor(), [self = shared_from_this(), out](error_code ec, size_t) {
                        self->writing = false;
                        if (ec) self->broken = true;
                        self->settle();
                      }));
  }

  void settle() {
    flush();
    if (!quiet()) return;
    if (!reading) {
      wake.cancel();
      return;
    }
    if (!idle && !going_away) {
      if (state->enter_idle(c)) {
        idle = true;
      } else {
        // The server began stopping while streams ran: no new streams, and the read
        // ends once the GOAWAY is out.
        h2.go_away();
        going_away = true;
        flush();
        if (!quiet()) return;
      }
    }
    if (going_away) {
      error_code ignored;
      c->socket.shutdown(tcp::socket::shutdown_receive, ignored);  // wakes the read with end of file
    }
  }

  void answered(int32_t stream, Response res, bool head_only) {
    h2.respond(stream, std::move(res), head_only);
    --running;
    settle();
  }
};

}  // namespace

awaitable<bool> Serving::State::http2_session(std::shared_ptr<Connection> c, beast::flat_buffer& buffer) {
  tcp::socket& socket = c->socket;
  auto link = std::make_shared<Http2Link>(shared_from_this(), c);
  Http2Connection& h2 = link->h2;
  std::string pending(static_cast<const char*>(buffer.data().data()), buffer.size());
  buffer.consume(buffer.size());
  std::vector<char> chunk(16384);
  while (true) {
    if (!pending.empty()) {
      if (!h2.receive(pending)) link->going_away = true;
      pending.clear();
    }
    for (auto& in : h2.take_requests()) {
      bool head_only = in.request.method() == http::verb::head;
      std::string_view target(in.request.target().data(), in.request.target().size());
      Response res;
      if (auto refusal = screen ? screen(in.request) : std::nullopt) {
        res = std::move(*refusal);
      } else if (in.too_large) {
        res = Router::reads_body(target) ? Router::body_too_large() : handle_fallback();
        if (!Router::reads_body(target)) Router::add_server_headers(res);
      } else if (inline_ok && inline_ok(in.request)) {
        res = call_handler(in.request);
      } else {
        // Streams are independent: this one runs on the pool while the connection reads on.
        ++link->running;
        asio::post(pool.get_executor(), [link, stream = in.stream, head_only, request = std::move(in.request)] {
          Response answer = link->state->call_handler(request);
          asio::dispatch(link->c->socket.get_executor(),
                         [link, stream, head_only, answer = std::move(answer)]() mutable {
                           link->answered(stream, std::move(answer), head_only);
                         });
        });
        continue;
      }
      h2.respond(in.stream, std::move(res), head_only);
    }
    if (!link->going_away && is_stopping()) {
      h2.go_away();
      link->going_away = true;
    }
    link->flush();
    if (link->going_away || link->broken) break;
    if (h2.finished() && link->quiet()) break;
    if (link->quiet()) {
      if (!enter_idle(c)) continue;  // stopping: the next turn sends GOAWAY
      link->idle = true;
    }
    link->reading = true;
    auto [rec, n] = co_await socket.async_read_some(asio::buffer(chunk), kAwait);
    link->reading = false;
    if (link->idle) {
      leave_idle(c);
      link->idle = false;
    }
    if (rec) break;
    pending.assign(chunk.data(), n);
  }
  // Streams still running are answered before the connection closes.
  while (!link->quiet()) {
    link->wake.expires_at(asio::steady_timer::time_point::max());
    auto [wec] = co_await link->wake.async_wait(kAwait);
    (void)wec;  // cancelled on purpose: something changed
  }
  co_return false;
}

awaitable<bool> Serving::State::http1_session(std::shared_ptr<Connection> c, beast::flat_buffer& buffer) {
  tcp::socket& socket = c->socket;
  bool lingering = false;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // checked below, so that the answer can be a 413

    if (!enter_idle(c)) break;
    auto [hec, hn] = co_await http::async_read_header(socket, buffer, parser, kAwait);
    leave_idle(c);
    if (hec) break;

    const Request& head = parser.get();
    bool head_only = head.method() == http::verb::head;
    bool keep_alive = parser.keep_alive();
    std::string_view target(head.target().data(), head.target().size());
    bool reads_body = Router::reads_body(target);
    std::optional<Response> early;  // answered without running the handler

    if (auto refusal = screen ? screen(head) : std::nullopt) {
      early = std::move(*refusal);
    } else if (parser.content_length() && *parser.content_length() > kBodyLimit) {
      early = reads_body ? Router::body_too_large() : handle_fallback();
      if (!reads_body) Router::add_server_headers(*early);
    }

    if (early) {
      // The body was not read: answer and close the connection.
      early->keep_alive(false);
      co_await write_response(socket, *early, head_only);
      lingering = true;
      break;
    }

    if (auto expect = head.find(http::field::expect);
        expect != head.end() && iequals({expect->value().data(), expect->value().size()}, "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, head.version()};
      if (co_await write_response(socket, cont, false)) break;
    }

    parser.body_limit(kBodyLimit);
    auto [bec, bn] = co_await http::async_read(socket, buffer, parser, kAwait);
    Response res;
    if (bec == http::error::body_limit) {
      res = reads_body ? Router::body_too_large() : handle_fallback();
      if (!reads_body) Router::add_server_headers(res);
      res.keep_alive(false);
      co_await write_response(socket, res, head_only);
      lingering = true;
      break;
    }
    if (bec) {
      if (bec == asio::error::eof || bec == http::error::end_of_stream || bec == asio::error::operation_aborted)
        break;
      res = Router::body_unreadable(bec.message());
      res.keep_alive(false);
      co_await write_response(socket, res, head_only);
      break;
    }

    // Inline, on the thread that read the request: no other thread is woken for it.
    res = call_handler(parser.get());
    bool again = keep_alive && !is_stopping();
    res.keep_alive(again);
    if (co_await write_response(socket, res, head_only)) break;
    if (!again) break;
  }
  co_return lingering;
}

awaitable<void> Serving::State::accept_loop() {
  auto self = shared_from_this();
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(pool.get_executor()), kAwait);
    {
      std::lock_guard lock(mu);
      if (stopping || ended_for_test) break;
    }
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than give up serving.
      asio::steady_timer delay(accept_strand);
      delay.expires_after(kAcceptRetryDelay);
      co_await delay.async_wait(kAwait);
      continue;
    }
    auto c = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(mu);
      if (stopping) break;
      ++live;
      connections.insert(c);
    }
    asio::co_spawn(c->socket.get_executor(), session(c), asio::detached);
  }
  error_code ignored;
  acceptor.close(ignored);
  std::function<void()> notify;
  {
    std::lock_guard lock(mu);
    accept_ended = true;
    notify = std::move(on_end);
  }
  if (notify) notify();
  finished();
}

common::Result<tcp::acceptor, std::string> bind_loopback(asio::any_io_executor io, uint16_t port) {
  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return common::Err{ec.message()};
  // Processes the program starts later (the web view's helpers) must not inherit the
  // listening socket: it would keep the port taken after the server closes it.
  if (::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0) return common::Err{std::string(std::strerror(errno))};
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return common::Err{ec.message()};
  if (acceptor.bind(endpoint, ec); ec) return common::Err{ec.message()};
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return common::Err{ec.message()};
  return acceptor;
}

std::unique_ptr<Serving> serve_on(tcp::acceptor listener, Database db, ServeOptions options) {
  auto router = std::make_shared<const Router>(build_router(std::move(db)));
  return serve_handler_on(
      std::move(listener), [router](const Request& r) { return router->handle(r); },
      [router](const Request& head) { return router->screen(head); },
      [](const Request& r) { return !Router::needs_worker(r); }, options);
}

std::unique_ptr<Serving> serve_handler_on(tcp::acceptor listener, RequestHandler handler, HeadScreen screen,
                                          InlinePredicate inline_ok, ServeOptions options) {
  unsigned threads = std::max(1u, options.threads);
  auto state = std::make_shared<Serving::State>(std::move(handler), std::move(screen), std::move(inline_ok), threads);
  error_code ec;
  auto local = listener.local_endpoint(ec);
  state->port = ec ? 0 : local.port();
  // The listening socket moves to the pool's own reactor, so that accepting never goes
  // through the caller's runtime.
  bool moved = false;
  if (!ec) {
    auto protocol = local.protocol();
    auto fd = listener.release(ec);
    if (!ec) {
      state->acceptor.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
      } else {
        moved = true;
      }
    }
  }
  if (!moved && listener.is_open()) state->acceptor = std::move(listener);
  state->live = 1;
  asio::co_spawn(state->accept_strand, state->accept_loop(), asio::detached);
  for (unsigned i = 0; i < threads; ++i) state->threads.emplace_back([s = state.get()] { s->pool.run(); });
  return std::make_unique<Serving>(state);
}

std::unique_ptr<Serving> serve_on(tcp::acceptor listener, Database db, asio::any_io_executor, asio::any_io_executor) {
  return serve_on(std::move(listener), std::move(db), ServeOptions{});
}

std::unique_ptr<Serving> serve_handler_on(tcp::acceptor listener, RequestHandler handler, HeadScreen screen,
                                          InlinePredicate inline_ok, asio::any_io_executor, asio::any_io_executor) {
  return serve_handler_on(std::move(listener), std::move(handler), std::move(screen), std::move(inline_ok),
                          ServeOptions{});
}

Serving::~Serving() { stop(); }

uint16_t Serving::port() const { return state_->port; }

void Serving::State::begin_stop() {
  std::lock_guard lock(mu);
  if (stopping) return;
  stopping = true;
  for (const auto& c : connections) {
    if (!c->idle) continue;
    asio::post(c->socket.get_executor(), [c] {
      error_code ec;
      c->socket.shutdown(tcp::socket::shutdown_both, ec);
      c->socket.close(ec);
    });
  }
}

// Closes the listener on the accept strand, where the accept loop uses it, and comes back.
awaitable<void> Serving::State::close_listener() {
  auto home = co_await asio::this_coro::executor;
  co_await asio::dispatch(asio::bind_executor(accept_strand, use_awaitable));
  error_code ec;
  acceptor.close(ec);
  co_await asio::post(asio::bind_executor(home, use_awaitable));
}

void Serving::stop() {
  auto s = state_;
  s->begin_stop();
  asio::post(s->accept_strand, [s] {
    error_code ec;
    s->acceptor.close(ec);
  });
  s->join();
}

void Serving::State::join() {
  std::call_once(joined, [this] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return live == 0; });
    }
    // Nothing is left but handlers already posted (closes of idle sockets): the pool runs
    // them and its threads return.
    work.reset();
    for (auto& t : threads) t.join();
  });
}

awaitable<void> Serving::async_stop() {
  auto s = state_;
  s->begin_stop();
  co_await s->close_listener();
}

void Serving::on_end(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->accept_ended) {
      state_->on_end = std::move(fn);
      return;
    }
  }
  fn();
}

void Serving::end_serving_for_test() {
  auto s = state_;
  {
    std::lock_guard lock(s->mu);
    s->ended_for_test = true;
  }
  asio::post(s->accept_strand, [s] {
    error_code ec;
    s->acceptor.close(ec);
  });
}

ServeRuntime::ServeRuntime(unsigned io_threads, unsigned blocking_threads)
    : work_(io_.get_executor()), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  if (io_threads == 0) io_threads = 1;
  for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

ServeRuntime::~ServeRuntime() { shutdown(); }

void ServeRuntime::shutdown() {
  if (down_) return;
  down_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace tessaloy::server
