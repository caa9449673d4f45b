// Cleartext HTTP/2 (prior knowledge) connections: streams are independent; a stream that may
// take long runs as a task on the connection's home, holding one of the server's slots, and
// is answered when done while the connection reads on.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "engine/server/http2.h"
#include "engine/server/router.h"
#include "engine/server/serve_state.h"

namespace tessaloy::server {

using namespace detail;  // the names the server's own files share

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
  size_t running = 0;       // streams whose handler runs as a task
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
    c->deadline_in(state->io_timeout);
    asio::async_write(c->socket, asio::buffer(*out),
                      asio::bind_executor(c->socket.get_executor(), [self = shared_from_this(), out](error_code ec, size_t) {
                        self->writing = false;
                        if (ec) self->broken = true;
                        self->settle();
                      }));
  }

  // The connection's deadline: an answer being written has the I/O time-out (set by flush),
  // a running handler none, a request partly sent the I/O time-out from its last bytes, an
  // idle connection the idle time-out.
  void arm() {
    if (writing) return;
    if (running > 0) {
      c->no_deadline();
    } else {
      c->deadline_in(h2.receiving() ? state->io_timeout : state->idle_timeout);
    }
  }

  void settle() {
    flush();
    arm();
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

  // Runs the stream's handler on the home, holding a slot, and answers on the strand.
  void run_stream(int32_t stream, bool head_only, Request request) {
    auto task = [link = shared_from_this(), stream, head_only, request = std::make_shared<Request>(std::move(request))] {
      asio::post(link->c->home, [link, stream, head_only, request] {
        Response answer = link->state->call_handler(*request);
        link->state->slots.give_back();
        asio::dispatch(link->c->socket.get_executor(), [link, stream, head_only, answer = std::move(answer)]() mutable {
          link->answered(stream, std::move(answer), head_only);
        });
      });
    };
    if (state->slots.take_or_queue(task)) task();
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
        // Streams are independent: this one runs as a task while the connection reads on.
        ++link->running;
        link->run_stream(in.stream, head_only, std::move(in.request));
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
    link->arm();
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

}  // namespace tessaloy::server
