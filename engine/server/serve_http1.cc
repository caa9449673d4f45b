// HTTP/1.1 keep-alive connections: the handler runs inline on the connection's home thread.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/text/ascii.h"
#include "engine/server/router.h"
#include "engine/server/serve_state.h"

namespace tessaloy::server {

using namespace detail;  // the names the server's own files share

namespace {

// Request heads of SDKs are a few kilobytes; this leaves room for long signed headers.
constexpr uint32_t kHeaderLimit = 64 * 1024;

using common::text::iequals_ascii;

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

// Writes `res` in one gathered write of its head (answer_head) and body. `head` is the
// connection's buffer for the head, kept between answers. The socket is in non-blocking
// mode (http1_session): an answer that fits the socket's send buffer, as nearly all do, is
// sent at once, without a trip through the event loop; only what does not fit waits.
awaitable<error_code> write_answer(tcp::socket& socket, Response& res, bool head_only, std::string& head) {
  if (res.chunked()) co_return co_await write_response(socket, res, head_only);
  answer_head(res, head);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                            head_only ? asio::const_buffer{} : asio::buffer(res.body())};
  error_code ec;
  std::size_t sent = socket.write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  if (ec || sent == buffers[0].size() + buffers[1].size()) co_return ec;
  for (auto& b : buffers) {
    std::size_t skip = std::min(sent, b.size());
    b += skip;
    sent -= skip;
  }
  auto [wec, n] = co_await asio::async_write(socket, buffers, kAwait);
  co_return wec;
}

// Parses what the buffer already holds of the body, as async_read would, and tells whether
// the socket must still be read: the body mostly comes with the head, and a request read
// whole needs no trip through the event loop. A parse failure is left in `ec`.
bool body_still_to_read(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer,
                        error_code& ec) {
  parser.eager(true);
  while (!parser.is_done() && buffer.size() > 0) {
    std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return true;
    }
    if (ec) return false;
  }
  return !parser.is_done();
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

void detail::answer_head(const Response& res, std::string& out) {
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  boost::beast::string_view reason = res.reason();
  if (reason.empty()) reason = http::obsolete_reason(static_cast<http::status>(code));
  // Sized once, then filled: "HTTP/1.1 200 " reason CRLF, "name: value" CRLF each, CRLF.
  std::size_t size = 13 + reason.size() + 2 + 2;
  for (const auto& field : res) size += field.name_string().size() + 2 + field.value().size() + 2;
  out.resize(size);
  char* p = out.data();
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  const char status[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                         static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + (code / 10) % 10), static_cast<char>('0' + code % 10), ' '};
  put({status, sizeof status});
  put({reason.data(), reason.size()});
  put("\r\n");
  for (const auto& field : res) {
    boost::beast::string_view name = field.name_string();
    boost::beast::string_view value = field.value();
    put({name.data(), name.size()});
    put(": ");
    put({value.data(), value.size()});
    put("\r\n");
  }
  put("\r\n");
}

awaitable<bool> Serving::State::http1_session(std::shared_ptr<Connection> c, beast::flat_buffer& buffer) {
  tcp::socket& socket = c->socket;
  bool lingering = false;
  std::string answer_head;  // the head of each answer, written by write_answer
  // Only write_answer's own writes are not asynchronous; they must never wait.
  error_code nb;
  socket.non_blocking(true, nb);
  if (nb) co_return false;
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
      co_await write_answer(socket, *early, head_only, answer_head);
      lingering = true;
      break;
    }

    if (auto expect = head.find(http::field::expect);
        expect != head.end() && iequals_ascii({expect->value().data(), expect->value().size()}, "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, head.version()};
      if (co_await write_response(socket, cont, false)) break;
    }

    parser.body_limit(kBodyLimit);
    error_code bec;
    if (body_still_to_read(parser, buffer, bec)) {
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, kAwait);
      bec = ec;
    }
    Response res;
    if (bec == http::error::body_limit) {
      res = reads_body ? Router::body_too_large() : handle_fallback();
      if (!reads_body) Router::add_server_headers(res);
      res.keep_alive(false);
      co_await write_answer(socket, res, head_only, answer_head);
      lingering = true;
      break;
    }
    if (bec) {
      if (bec == asio::error::eof || bec == http::error::end_of_stream || bec == asio::error::operation_aborted)
        break;
      res = Router::body_unreadable(bec.message());
      res.keep_alive(false);
      co_await write_answer(socket, res, head_only, answer_head);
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
    if (co_await write_answer(socket, res, head_only, answer_head)) break;
    if (!again) break;
  }
  co_return lingering;
}

}  // namespace tessaloy::server
