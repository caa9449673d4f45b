// HTTP/1.1 keep-alive connections: the handler runs inline on the connection's home thread.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/text/ascii.h"
#include "engine/server/http1_read.h"
#include "engine/server/router.h"
#include "engine/server/serve_state.h"

namespace tessaloy::server {

using namespace detail;  // the names the server's own files share

namespace {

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

// Writes `buffers` whole, the deadline moved on at each piece the socket takes.
awaitable<error_code> write_all(Connection& c, std::array<asio::const_buffer, 2> buffers,
                                std::chrono::nanoseconds io_timeout) {
  while (buffers[0].size() + buffers[1].size() > 0) {
    c.deadline_in(io_timeout);
    auto [ec, sent] = co_await c.socket.async_write_some(buffers, kAwait);
    if (ec) co_return ec;
    for (auto& b : buffers) {
      std::size_t skip = std::min(sent, b.size());
      b += skip;
      sent -= skip;
    }
  }
  co_return error_code{};
}

// Writes `res` in one gathered write of its head (answer_head) and body. `head` is the
// connection's buffer for the head, kept between answers. The socket is in non-blocking
// mode (http1_session): an answer that fits the socket's send buffer, as nearly all do, is
// sent at once, without a trip through the event loop; only what does not fit waits.
awaitable<error_code> write_answer(Connection& c, Response& res, bool head_only, std::string& head,
                                   std::chrono::nanoseconds io_timeout) {
  tcp::socket& socket = c.socket;
  if (res.chunked()) {
    c.deadline_in(io_timeout);
    co_return co_await write_response(socket, res, head_only);
  }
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
  co_return co_await write_all(c, buffers, io_timeout);
}

// Reads `part` of the request into `parser`: first from what the buffer already holds (the
// body mostly comes with the head, and a request read whole needs no trip through the event
// loop), then from the socket. The connection's deadline: for the head, the head's time-out
// from its first byte (the caller set the wait before it); for the body, the I/O time-out
// from each read.
awaitable<error_code> read_part(Connection& c, RequestParser& parser, beast::flat_buffer& buffer, ReadPart part,
                                std::chrono::nanoseconds head_timeout, std::chrono::nanoseconds io_timeout) {
  constexpr std::size_t kReadSize = 65536;
  error_code ec;
  while (!part_done(parser, part)) {
    if (buffer.size() > 0) {
      feed(parser, buffer, part, ec);
      if (ec || part_done(parser, part)) co_return ec;
    }
    const bool first_bytes = buffer.size() == 0 && !parser.got_some();
    // As Beast's own reads size them: what the buffer holds already, at least 512 bytes,
    // so that an idle connection's buffer stays small. Never zero: a full buffer is an
    // overflow, told by feed.
    std::size_t room = beast::read_size(buffer, kReadSize);
    auto [rec, n] = co_await c.socket.async_read_some(buffer.prepare(room), kAwait);
    if (rec) {
      if (rec == asio::error::eof && parser.got_some()) co_return http::error::partial_message;
      co_return rec == asio::error::eof ? error_code(http::error::end_of_stream) : rec;
    }
    buffer.commit(n);
    if (part == ReadPart::whole) {
      c.deadline_in(io_timeout);
    } else if (first_bytes) {
      c.deadline_in(head_timeout);
    }
  }
  co_return ec;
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
  bool first = true;
  std::string answer_head;  // the head of each answer, written by write_answer
  // Only write_answer's own writes are not asynchronous; they must never wait.
  error_code nb;
  socket.non_blocking(true, nb);
  if (nb) co_return false;
  while (true) {
    RequestParser parser;
    limit_head(parser);
    parser.body_limit(boost::none);  // checked below, so that the answer can be a 413

    if (!enter_idle(c)) break;
    // The first request's head is due from the accept (set then); a later one may wait for
    // the idle time-out, then has the head's time-out from its first byte.
    if (!first) c->deadline_in(buffer.size() > 0 ? head_timeout : idle_timeout);
    first = false;
    error_code hec = co_await read_part(*c, parser, buffer, ReadPart::head, head_timeout, io_timeout);
    leave_idle(c);
    if (hec) {
      auto refusal = read_refusal(hec, ReadPart::head, true);
      if (!refusal) break;
      refusal->keep_alive(false);
      co_await write_answer(*c, *refusal, false, answer_head, io_timeout);
      lingering = true;
      break;
    }
    c->deadline_in(io_timeout);

    const Request& head = parser.get();
    bool head_only = head.method() == http::verb::head;
    bool keep_alive = parser.keep_alive();
    std::string_view target(head.target().data(), head.target().size());
    bool reads_body = Router::reads_body(target);
    std::optional<Response> early;  // answered without running the handler

    if (auto refusal = screen ? screen(head) : std::nullopt) {
      early = std::move(*refusal);
    } else if (auto coding = transfer_coding_refusal(head)) {
      early = std::move(*coding);
    } else if (parser.content_length() && *parser.content_length() > kBodyLimit) {
      early = read_refusal(http::error::body_limit, ReadPart::whole, reads_body);
    }

    if (early) {
      // The body was not read: answer and close the connection.
      early->keep_alive(false);
      co_await write_answer(*c, *early, head_only, answer_head, io_timeout);
      lingering = true;
      break;
    }

    if (auto expect = head.find(http::field::expect);
        expect != head.end() && iequals_ascii({expect->value().data(), expect->value().size()}, "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, head.version()};
      if (co_await write_response(socket, cont, false)) break;
    }

    parser.body_limit(kBodyLimit);
    error_code bec = co_await read_part(*c, parser, buffer, ReadPart::whole, head_timeout, io_timeout);
    Response res;
    if (bec) {
      auto refusal = read_refusal(bec, ReadPart::whole, reads_body);
      if (!refusal) break;
      res = std::move(*refusal);
      res.keep_alive(false);
      co_await write_answer(*c, res, head_only, answer_head, io_timeout);
      // A body refused for its size may still be arriving: linger so that the answer is read.
      lingering = bec == http::error::body_limit || bec == http::error::header_limit ||
                  bec == http::error::buffer_overflow;
      break;
    }
    c->no_deadline();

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
    if (co_await write_answer(*c, res, head_only, answer_head, io_timeout)) break;
    if (!again) break;
  }
  co_return lingering;
}

}  // namespace tessaloy::server
