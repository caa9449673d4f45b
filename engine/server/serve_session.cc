// A connection's coroutine: tells HTTP/2 (prior knowledge) from HTTP/1.1, runs the session
// of its kind and closes the socket (lingering after a refusal sent before the body was read).
#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>

#include "engine/server/http1_read.h"
#include "engine/server/http2.h"
#include "engine/server/serve_state.h"

namespace tessaloy::server {

using namespace detail;  // the names the server's own files share

namespace {

// After refusing an over-long body, read (and drop) what the client still sends for at
// most this long and this much, so that the refusal reaches it before the socket closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 64u * 1024 * 1024;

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

awaitable<void> Serving::State::session(std::shared_ptr<Connection> c) {
  auto self = shared_from_this();
  tcp::socket& socket = c->socket;
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Bounded: a peer that sends more than a head's worth without completing the part being
  // read is refused, never buffered without end.
  beast::flat_buffer buffer(kReadBufferLimit);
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
    // The sessions answer every failure of a request themselves; anything that still
    // escapes ends this connection only, never the server's threads.
    try {
      if (h2) {
        lingering = co_await http2_session(c, buffer);
      } else {
        lingering = co_await http1_session(c, buffer);
      }
    } catch (const std::exception&) {
      lingering = false;
    }
  }

  if (lingering) {
    c->deadline_in(kLingerTime * 2);  // the linger's own timer ends it first
    co_await linger_close(socket);
  } else {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  {
    std::lock_guard lock(mu);
    connections.erase(c);
  }
  open_connections().fetch_sub(1, std::memory_order_relaxed);
  finished();
}

}  // namespace tessaloy::server
