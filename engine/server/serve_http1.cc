// A connection's coroutine: tells HTTP/2 (prior knowledge) from HTTP/1.1 and serves HTTP/1.1
// keep-alive requests, calling the handler inline on the connection's home thread.
#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "engine/server/http2.h"
#include "engine/server/router.h"
#include "engine/server/serve_state.h"

namespace tessaloy::server {

using namespace detail;  // the names the server's own files share

namespace {

// Request heads of SDKs are a few kilobytes; this leaves room for long signed headers.
constexpr uint32_t kHeaderLimit = 64 * 1024;
// After refusing an over-long body, read (and drop) what the client still sends for at
// most this long and this much, so that the refusal reaches it before the socket closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 64u * 1024 * 1024;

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

// Waits on the connection's strand until the server's slots hand it one.
awaitable<void> take_slot(detail::Slots& slots, tcp::socket& socket) {
  struct Grant {
    explicit Grant(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    bool granted = false;
  };
  auto grant = std::make_shared<Grant>(socket.get_executor());
  bool now = slots.take_or_queue([grant] {
    asio::post(grant->timer.get_executor(), [grant] {
      grant->granted = true;
      grant->timer.cancel();
    });
  });
  if (now) co_return;
  while (!grant->granted) {
    grant->timer.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await grant->timer.async_wait(kAwait);
    (void)ec;  // cancelled on purpose: the slot is ours
  }
}

}  // namespace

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
    // Cheap requests (no body to run) need no slot, so that they are answered even while
    // every slot runs a long request.
    const Request& request = parser.get();
    if (inline_ok && inline_ok(request)) {
      res = call_handler(request);
    } else {
      if (!slots.try_take()) co_await take_slot(slots, socket);
      res = call_handler(request);
      slots.give_back();
    }
    bool again = keep_alive && !is_stopping();
    res.keep_alive(again);
    if (co_await write_response(socket, res, head_only)) break;
    if (!again) break;
  }
  co_return lingering;
}

}  // namespace tessaloy::server
