/*
 * Serves JSON-RPC sessions over HTTP/1.1 and cleartext HTTP/2. The accept loop gives each
 * connection to `serve`, which tells the protocols apart by the first bytes, puts each parsed head
 * through the gate and then picks the handler for its method. Over HTTP/1.1 a POSTed request is
 * run by a task of its own that adds the answer to a `Stream`, while `pump` writes that stream's
 * events to the socket. HTTP/2 uses the same session lookup and dispatch but returns one whole
 * body. The shared state has no locks, so it must be touched only on the server's strand, and
 * `stopped` has to be looked at again after a wait.
 */
#include "src/mcp/transport/http_server.h"

#include <fcntl.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/encoding/base64.h"
#include "common/ids/uuid.h"
#include "common/text/ascii.h"
#include "engine/server/http2.h"
#include "src/mcp/transport/jsonrpc.h"

namespace quorvane::mcp::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// With this token an awaited operation hands back its error code as a value instead of throwing,
// so a lost connection is ordinary control flow in the code below.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// The parser reports `header_limit` beyond this size, which `serve` turns into a 431 answer and a
// close.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Beast compares field names without regard to case, so the lower-case names here match whatever
// spelling a client sends.
constexpr std::string_view kSessionHeader = "mcp-session-id";
constexpr std::string_view kVersionHeader = "mcp-protocol-version";
constexpr std::string_view kLastEventHeader = "last-event-id";
constexpr std::string_view kEventStream = "text/event-stream";
constexpr std::string_view kJsonType = "application/json";

constexpr const char* kNeedsSession = "Bad Request: Mcp-Session-Id header is required";
constexpr const char* kUnknownSession = "Not Found: Session not found";
// The braces are filled in by `fill_one` with the version that the client sent.
constexpr const char* kBadVersion = "Bad Request: Unsupported protocol version: {}";
constexpr const char* kNotAcceptablePost =
    "Not Acceptable: Client must accept both application/json and text/event-stream";
constexpr const char* kNotAcceptableGet = "Not Acceptable: Client must accept text/event-stream";
constexpr const char* kWrongContentType = "Unsupported Media Type: Content-Type must be application/json";
constexpr const char* kAlreadyInitialized = "Invalid Request: Server already initialized";
constexpr const char* kUnknownEvent = "Not Found: No stream for event {}";
constexpr const char* kMethodNotAllowed = "Method Not Allowed";
constexpr const char* kBodyTooLarge = "Payload Too Large";
constexpr const char* kInternalErrorText = "Internal error";
// A line that starts with a colon is a comment in the event-stream format: clients skip it, yet it
// puts traffic on a quiet connection.
constexpr const char* kKeepAliveComment = ":\n\n";

bool contains_ci(std::string_view hay, std::string_view needle) {
  return common::text::contains(common::text::to_lower_ascii(hay), common::text::to_lower_ascii(needle));
}

// The view points into `head` and is valid only as long as that is. An absent header and an empty
// one both give an empty view, so callers that must tell them apart use `has_header`.
std::string_view header_of(const RequestHead& head, std::string_view name) {
  auto it = head.find(beast::string_view(name.data(), name.size()));
  if (it == head.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}
bool has_header(const RequestHead& head, std::string_view name) {
  return head.find(beast::string_view(name.data(), name.size())) != head.end();
}

std::string media_type(std::string_view content_type) {
  // Without a ';' `find` gives npos and the whole value is kept. "Application/JSON ;
  // charset=utf-8" ends up as "application/json".
  std::string_view m = content_type.substr(0, content_type.find(';'));
  while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.remove_suffix(1);
  return common::text::to_lower_ascii(m);
}

// One event-stream frame.
std::string event_frame(const std::string& id, std::string_view data, std::optional<unsigned> retry) {
  // An event without data gets no event name and only carries an id and perhaps a retry time: id
  // "3_0" with retry 500 gives "id: 3_0", "retry: 500" and an empty "data: " line. Data goes out
  // on a single data line, so it must hold no line break.
  std::string out;
  if (!data.empty()) out += "event: message\n";
  out += "id: " + id + "\n";
  if (retry) out += "retry: " + std::to_string(*retry) + "\n";
  out += "data: ";
  out += data;
  out += "\n\n";
  return out;
}

// The frame is built once and stored, so a resumed client receives the same bytes and the same id
// as the first time.
struct Event {
  std::string id;
  std::string frame;
};

// The events one answer (a POST) or one GET has sent, kept so that a client that lost the
// connection can take them up again with Last-Event-Id.
struct Stream {
  int id = 0;
  // Events are only ever appended, because an event's index is also the number in its id.
  std::vector<Event> events;
  bool done = false;  // a POST's answer is in; no more events
  // Timers of the connections waiting for more events. They are weak, so a stream that is kept for
  // resuming does not hold on to the timer of a connection that has gone.
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;

  void add(std::string data, std::optional<unsigned> retry) {
    // The second part is the index the event is about to take: the first two events of stream 4
    // are "4_0" and "4_1". `on_get` takes this form apart again to find where to resume.
    std::string event_id = std::to_string(id) + "_" + std::to_string(events.size());
    events.push_back(Event{event_id, event_frame(event_id, data, retry)});
  }
  void wake() {
    // Cancelling ends the wait in `pump` early, and it then looks for new events. The list can be
    // emptied because a pump registers again before each wait.
    for (auto& w : waiters)
      if (auto t = w.lock()) t->cancel();
    waiters.clear();
  }
};

// One client's session. The server's map and the coroutines working for the session share
// ownership, so it can be dropped from the map while an answer is still being made.
struct Session {
  std::string id;
  std::shared_ptr<SessionHandler> handler;
  std::map<int, std::shared_ptr<Stream>> streams;
  std::deque<int> finished;  // answers that are in, oldest first
  int next_stream = 0;
  // Set by `end` or by a failed initialize. A pump that still holds the session reads it to know
  // that it must finish.
  bool ended = false;

  // A written answer may still be lost with its connection (the bytes reached the kernel,
  // never the client), so it stays resumable until `kept` later answers have come in.
  void retire(int stream, std::size_t kept) {
    // With `kept` at 2 and streams 5 and 6 finished, retiring 7 erases 5. A pump still writing 5
    // holds its own pointer and can go on, but the stream can no longer be resumed by id. With
    // `kept` at 0 the stream is dropped at once.
    finished.push_back(stream);
    while (finished.size() > kept) {
      streams.erase(finished.front());
      finished.pop_front();
    }
  }

  std::shared_ptr<Stream> open_stream() {
    auto s = std::make_shared<Stream>();
    // Numbers are not reused within a session, so an old Last-Event-Id cannot match a newer
    // stream.
    s->id = next_stream++;
    streams[s->id] = s;
    return s;
  }
  void end() {
    // The woken pumps learn from this flag that they must stop. They hold their streams by shared
    // pointer, so emptying the map does not pull a stream away from under them.
    ended = true;
    for (auto& [id, s] : streams) s->wake();
    streams.clear();
  }
};

struct Connection {
  // The members are initialised in declaration order, and both timers take their executor from
  // `socket`, so `socket` has to stay declared first.
  explicit Connection(tcp::socket s)
      : socket(std::move(s)),
        timer(std::make_shared<asio::steady_timer>(socket.get_executor())),
        deadline(socket.get_executor()) {}
  tcp::socket socket;
  // Shared so that streams can keep weak pointers to it. `pump` waits on it for events and
  // `linger` uses it as a time limit; a connection does only one of these at a time.
  std::shared_ptr<asio::steady_timer> timer;
  asio::steady_timer deadline;  // closes the socket when a read takes too long
};

// From now on the connection closes unless the deadline is moved or cancelled within `d`.
void arm(const std::shared_ptr<Connection>& c, std::chrono::milliseconds d) {
  // Setting a new expiry cancels the wait already pending, whose handler then sees an error and
  // returns. Arming again therefore replaces the old deadline and does not add a second one.
  c->deadline.expires_after(d);
  // The weak pointer keeps a pending deadline from holding the connection alive. Closing the
  // socket makes the pending read fail, and that is how the reading coroutine learns of the
  // timeout.
  c->deadline.async_wait([weak = std::weak_ptr<Connection>(c)](error_code ec) {
    if (ec) return;
    if (auto conn = weak.lock()) {
      error_code ignored;
      conn->socket.close(ignored);
    }
  });
}

// A parser error that the client caused, as opposed to the connection going away.
bool is_parse_error(const error_code& ec) { return ec.category() == http::make_error_code(http::error::bad_method).category(); }

// Reads into `parser` until its head (or, with `whole`, its message) is in. The parser's own
// exceptions (a field larger than a header can hold, in a chunked body's trailer for one)
// become http::error::bad_value: nothing a client sends may escape the connection. Once the
// first byte of a head arrives, `on_first_byte` runs.
awaitable<error_code> read_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser, bool whole,
                                   std::function<void()> on_first_byte = {}) {
  // Bytes left over from the previous request already count as the start of this one, so the
  // callback must run without waiting for another read.
  bool started = buffer.size() > 0;
  if (started && on_first_byte) on_first_byte();
  for (;;) {
    // Checked before any read: the head or body may be complete from bytes already buffered, and
    // waiting for more could then block on a client that has nothing left to send.
    if (whole ? parser.is_done() : parser.is_header_done()) co_return error_code{};
    if (buffer.size() > 0) {
      error_code ec;
      std::size_t used = 0;
      try {
        used = parser.put(buffer.data(), ec);
      } catch (...) {
        co_return http::error::bad_value;
      }
      buffer.consume(used);
      // Progress without an error means another look at the parser. It stops after the head, so
      // body bytes can still be in the buffer for a later call with `whole`.
      if (!ec) continue;
      // `need_more` is not a failure; it only means that the buffered bytes do not finish the
      // current element, so control goes on to the read below.
      if (ec != http::error::need_more) co_return ec;
    }
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(16384), kAwait);
    if (ec == asio::error::eof) {
      error_code end;
      try {
        // An end of input is never reported as success: the parser's own error is returned if it
        // has one, for example for a message cut short, and `end_of_stream` otherwise.
        parser.put_eof(end);
      } catch (...) {
        co_return http::error::bad_value;
      }
      co_return end ? end : http::error::end_of_stream;
    }
    if (ec) co_return ec;
    buffer.commit(n);
    // The callback runs at most once per call, however many reads the head takes.
    if (!started) {
      started = true;
      if (on_first_byte) on_first_byte();
    }
  }
}

}  // namespace

// The decoded HTTP2-Settings of a request that asks to go on in cleartext HTTP/2
// ("Upgrade: h2c" and exactly one HTTP2-Settings header); none otherwise, and for settings
// that are not base64url, so that the request is simply served over HTTP/1.1.
std::optional<std::string> upgrade_settings(const RequestHead& head);

// A refusal of the transport's own: a status and a JSON-RPC error body.
struct Refused {
  http::status status;
  std::string message;
  // The default suits most refusals; `session_for` replaces it where a more exact JSON-RPC code
  // applies.
  int code = kTransportError;
};

// All of the server's working state, apart from `HttpServer` itself: coroutines hold it by shared
// pointer, so it can outlive the server object until the last of them has ended.
struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  State(asio::any_io_executor ex, tcp::acceptor l, Gate g, SessionFactory f, ServerOptions o)
      : strand(std::move(ex)), listener(std::move(l)), gate(std::move(g)), factory(std::move(f)), options(o) {
    error_code ec;
    // Asking the listener gives the real port even when it was bound to port 0 and the system
    // chose one. If the lookup fails, `port` stays 0.
    auto ep = listener.local_endpoint(ec);
    if (!ec) port = ep.port();
  }

  // The executor must run its handlers one at a time, since the members below are read and changed
  // without a lock.
  asio::any_io_executor strand;
  tcp::acceptor listener;
  Gate gate;
  SessionFactory factory;
  ServerOptions options;
  std::uint16_t port = 0;

  // Set in `close_all` and not reset. Coroutines that were suspended when the server stopped find
  // out from this flag when they resume.
  bool stopped = false;
  bool failing_for_test = false;
  std::function<void(const std::string&)> on_failure;
  std::map<std::string, std::shared_ptr<Session>> sessions;
  // Holds the open connections so that `close_all` can reach them. Its size is also what
  // `max_connections` is compared with.
  std::set<std::shared_ptr<Connection>> connections;

  awaitable<void> accept_loop();
  awaitable<void> serve(std::shared_ptr<Connection> c);
  void close_all();

  // Each answers one request whose head passed the gate; false: the connection must close.
  awaitable<bool> on_post(Connection& c, http::request<http::string_body>& req);
  awaitable<bool> on_get(Connection& c, const RequestHead& head, bool keep_alive);
  awaitable<bool> on_delete(Connection& c, const RequestHead& head, bool keep_alive);

  // The session the request names, or the refusal already written (nullptr).
  awaitable<std::shared_ptr<Session>> session_of(Connection& c, const RequestHead& head, bool keep_alive,
                                                 bool& write_ok);
  // The session a request names, or why it cannot have one.
  std::variant<std::shared_ptr<Session>, Refused> find_session(const RequestHead& head);
  // The session a POSTed message belongs to: a new one for initialize.
  std::variant<std::shared_ptr<Session>, Refused> session_for(const RequestHead& head, const Message& m);
  awaitable<void> answer(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream, Message m);
  // The message's response text; a failed initialize drops its session.
  awaitable<std::string> run(std::shared_ptr<Session> session, Message m);
  // The references stay valid across the waits because `run` holds the session pointer and the
  // message in its own frame.
  awaitable<RpcResult> dispatch(Session& session, Message& m);

  // Cleartext HTTP/2: a connection that opened with the preface (`buffer` holds what was read
  // of it), or one that asked to upgrade with `upgraded`, whose answer goes out on stream 1.
  awaitable<void> serve_h2(std::shared_ptr<Connection> c, beast::flat_buffer& buffer,
                           std::optional<std::pair<std::string, http::request<http::string_body>>> upgraded);
  // Answers 101 to a request that asked to upgrade and serves the connection as HTTP/2.
  awaitable<void> switch_to_h2(std::shared_ptr<Connection> c, beast::flat_buffer& buffer, std::string settings,
                               http::request<http::string_body> req);
  // One HTTP/2 request's whole answer. An answer to a POST is one JSON body, not an event
  // stream (the transport allows either); GET, which would open a stream, is refused 405.
  awaitable<tessaloy::server::Response> respond(http::request<http::string_body> req, bool too_large);
  // Writes the stream's events from `cursor` on as chunks until it is done (then the last
  // chunk); false when the connection broke, the session ended or the server stopped.
  awaitable<bool> pump(Connection& c, std::shared_ptr<Session> session, std::shared_ptr<Stream> stream,
                       std::size_t cursor, bool keep_alive_comments);
};

namespace {

awaitable<bool> write_plain(tcp::socket& socket, http::status status, std::string body, std::string type,
                            bool keep_alive) {
  // Beast writes the HTTP version as a number, so 11 stands for HTTP/1.1.
  http::response<http::string_body> res{status, 11};
  if (!body.empty()) res.set(http::field::content_type, type);
  // HTTP requires a 405 answer to list the allowed methods. `write_refusal` goes through here as
  // well and so gets the header without asking for it.
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, POST, DELETE");
  res.body() = std::move(body);
  res.keep_alive(keep_alive);
  // Derives Content-Length from the body, so it must come after the body is set. Without a length
  // the client could not tell where the answer ends on a kept connection.
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, res, kAwait);
  // The result says whether the connection may serve another request, not whether the write
  // worked: a complete answer without keep-alive also gives false.
  co_return !ec && keep_alive;
}

// A transport refusal as a JSON-RPC error body, the form MCP clients read.
awaitable<bool> write_refusal(tcp::socket& socket, http::status status, std::string message, bool keep_alive,
                              int code = kTransportError) {
  // The id is null because a refusal of the transport's own is not tied to a request id.
  auto body = error_text(Json(), RpcError{code, std::move(message)});
  auto task = write_plain(socket, status, std::move(body), std::string(kJsonType), keep_alive);
  auto ok = co_await std::move(task);
  co_return ok;
}

// The gate's refusal: its status, body and challenge.
awaitable<bool> write_gate_refusal(tcp::socket& socket, const Refusal& refusal, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(refusal.status), 11};
  if (!refusal.body.empty()) res.set(http::field::content_type, refusal.content_type);
  if (!refusal.www_authenticate.empty()) res.set(http::field::www_authenticate, refusal.www_authenticate);
  res.body() = refusal.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, res, kAwait);
  co_return !ec && keep_alive;
}

// Drops what the client still sends for a short while, so that a refusal sent before its
// body was read reaches it rather than a connection reset.
awaitable<void> linger(Connection& c) {
  error_code ec;
  // Closing only the sending side tells the client that the answer is complete, while whatever it
  // is still sending can be read.
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  c.timer->expires_after(std::chrono::seconds(2));
  // The timer ends the drain by cancelling the read, which then fails and breaks the loop. `c` is
  // captured by reference, so the caller has to keep the connection alive.
  c.timer->async_wait([&c](error_code e) {
    if (!e) {
      error_code ignored;
      c.socket.cancel(ignored);
    }
  });
  // A second bound beside the two seconds: a fast sender is cut off after 64 MiB even if time
  // remains.
  static constexpr std::size_t kMaxDrain = 64u * 1024u * 1024u;
  std::vector<char> buf(16384);
  std::size_t total = 0;
  while (total < kMaxDrain) {
    auto [rec, n] = co_await c.socket.async_read_some(asio::buffer(buf), kAwait);
    if (rec) break;
    total += n;
  }
  c.timer->cancel();
}

awaitable<bool> write_chunk(tcp::socket& socket, std::string text) {
  // `make_chunk` refers to the text and does not copy it. `text` is a by-value parameter, so it
  // lives in the coroutine's frame until the write is done.
  auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(text)), kAwait);
  co_return !ec;
}

awaitable<bool> start_event_stream(tcp::socket& socket, std::string session_id, bool keep_alive) {
  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::content_type, beast::string_view(kEventStream.data(), kEventStream.size()));
  res.set(http::field::cache_control, "no-cache");
  // `on_post` passes an id only for initialize, which is how the client learns its session; the
  // other callers pass an empty string and no header is sent.
  if (!session_id.empty()) res.set(beast::string_view(kSessionHeader.data(), kSessionHeader.size()), session_id);
  res.keep_alive(keep_alive);
  // The length is not known when the head goes out. The body follows as separate chunks from
  // `pump`, which also writes the final one.
  res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  auto [ec, n] = co_await http::async_write_header(socket, sr, kAwait);
  co_return !ec;
}

}  // namespace

bool is_supported_protocol_version(std::string_view version) {
  for (auto v : kProtocolVersions)
    if (v == version) return true;
  return false;
}

// Gives back the client's version if it is supported and the latest one otherwise. Params that are
// not an object, a missing field and a field that is not a string all lead to the latest version
// rather than an error.
std::string negotiate_protocol_version(const Json& params) {
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string() && is_supported_protocol_version(it->get<std::string>())) {
      return it->get<std::string>();
    }
  }
  return std::string(kLatestProtocolVersion);
}

std::shared_ptr<HttpServer> HttpServer::create(asio::any_io_executor executor, tcp::acceptor listener, Gate gate,
                                               SessionFactory factory, ServerOptions options) {
  auto state = std::make_shared<State>(std::move(executor), std::move(listener), std::move(gate),
                                       std::move(factory), options);
  return std::make_shared<HttpServer>(std::move(state));
}

// Only asks for the closing and does not wait for it. The handler that `stop_soon` sends to the
// strand owns the state, so it can run after this object is gone.
HttpServer::~HttpServer() { stop_soon(); }

std::uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::start(std::function<void(const std::string&)> on_failure) {
  auto s = state_;
  // The callback is stored and the loop started on the strand, in this order, so the accept loop
  // cannot fail before `on_failure` is in place.
  asio::dispatch(s->strand, [s, f = std::move(on_failure)]() mutable {
    s->on_failure = std::move(f);
    asio::co_spawn(s->strand, s->accept_loop(), asio::detached);
  });
}

void HttpServer::State::close_all() {
  // Set before anything is closed, so that coroutines woken by the closing see a stop and not a
  // fault.
  stopped = true;
  error_code ec;
  listener.close(ec);
  // Cancelling and closing only queue the handlers of pending operations. No `serve` coroutine
  // resumes inside this loop, so none can erase from the set while it is being walked. A later
  // erase, or a second call of `close_all`, simply finds nothing.
  for (auto& c : connections) {
    c->timer->cancel();
    c->deadline.cancel();
    c->socket.close(ec);
  }
  connections.clear();
  for (auto& [id, session] : sessions) session->end();
  sessions.clear();
}

awaitable<void> HttpServer::stop() {
  auto s = state_;
  // Remembered so that the coroutine can go back to the caller's executor after closing the state
  // on the strand. When this returns the sockets are closed, but connection coroutines may still
  // be on their way out.
  auto home = co_await asio::this_coro::executor;
  co_await asio::dispatch(asio::bind_executor(s->strand, asio::use_awaitable));
  s->close_all();
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
}

void HttpServer::stop_soon() {
  auto s = state_;
  asio::dispatch(s->strand, [s] { s->close_all(); });
}

void HttpServer::fail_for_test() {
  auto s = state_;
  asio::dispatch(s->strand, [s] {
    s->failing_for_test = true;
    error_code ec;
    // Closing makes the pending accept fail; the flag set above then selects a fixed reason text
    // in place of the system's message.
    s->listener.close(ec);
  });
}

awaitable<void> HttpServer::State::accept_loop() {
  // Keeps the state alive while the coroutine is suspended, even if the server object is destroyed
  // meanwhile.
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(kAwait);
    // Must come before the error check: stopping closes the listener, and the error this causes
    // must not be reported as a listener failure.
    if (stopped) co_return;
    // The client gave up before it was accepted. The listener itself still works, so the loop goes
    // on.
    if (ec == asio::error::connection_aborted) continue;
    // Any other error ends the accepting for good and is reported once. Connections already open
    // are not touched here.
    if (ec || failing_for_test) {
      std::string reason = failing_for_test ? std::string("listener failed") : ec.message();
      std::string line = fill_one(kServerErrorLine, reason) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      if (on_failure) on_failure(reason);
      co_return;
    }
    // Not inherited by processes started later, so a stop really ends the connection.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // A response goes out in several writes (head, events); without this the last one waits
    // for the client's delayed acknowledgement, some 40 ms a request.
    boost::system::error_code ignored;
    if (connections.size() >= options.max_connections) {
      // Refused at once, so idle or half-sent requests cannot take every descriptor.
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
      // Without blocking, a client that does not read cannot hold up the accept loop. The result
      // is ignored because the socket is closed either way.
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket));
    // Registered before its coroutine is started, so that a stop can find it and the next accept
    // counts it.
    connections.insert(c);
    asio::co_spawn(strand, serve(c), asio::detached);
  }
}

awaitable<void> HttpServer::State::serve(std::shared_ptr<Connection> c) {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  // A prior-knowledge HTTP/2 client opens with the connection preface; anything else is
  // HTTP/1.1, whose parser then starts on the bytes read so far.
  arm(c, options.head_timeout);
  bool h2 = false;
  bool readable = true;
  for (;;) {
    // The view is taken anew on each turn because `prepare` may move the buffer's memory. With
    // nothing read, `n` is 0, the empty prefixes match and the loop goes on to read. "GET" differs
    // from the preface at its first byte and "POST" at its second, so either leaves the loop as
    // HTTP/1.1.
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t n = std::min(got.size(), tessaloy::server::kHttp2Preface.size());
    if (got.substr(0, n) != tessaloy::server::kHttp2Preface.substr(0, n)) break;
    if (n == tessaloy::server::kHttp2Preface.size()) {
      h2 = true;
      break;
    }
    auto [ec, read] = co_await c->socket.async_read_some(buffer.prepare(4096), kAwait);
    if (ec) {
      // Also covers the head deadline closing the socket. Both protocol branches are then skipped
      // and only the cleanup at the end runs.
      readable = false;
      break;
    }
    buffer.commit(read);
  }
  if (h2 && !stopped) {
    // `serve_h2` sets its own idle deadlines, and the head deadline must not close the connection
    // under it.
    c->deadline.cancel();
    auto serving = serve_h2(c, buffer, std::nullopt);
    co_await std::move(serving);
    readable = false;
  }
  bool first = true;
  while (readable) {
    if (stopped) break;
    // A parser handles a single message, so each request gets a new one. `buffer` lives outside
    // the loop because it may already hold the start of the next request.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The limit applies once the head has passed the gate: nothing is answered before the
    // bearer check.
    parser.body_limit(boost::none);
    // The first head has the head time from the connection's start (armed before the
    // preface check); a later one may be awaited for the idle time, then has the head time
    // from its first byte.
    if (!first) arm(c, options.idle_timeout);
    // `later` is fixed here, before `first` is cleared. For a second request the first byte swaps
    // the idle time for the head time; for the first one the deadline set at connection start
    // simply runs on.
    auto on_first_byte = [&c, later = !first, this] {
      if (later) arm(c, options.head_timeout);
    };
    first = false;
    auto reading = read_request(c->socket, buffer, parser, false, on_first_byte);
    const error_code hec = co_await std::move(reading);
    // From here until a body is read there is no deadline, so a slow tool call is not cut off by a
    // limit meant for reading.
    c->deadline.cancel();
    if (stopped) break;
    if (hec) {
      // Too large a head gets 431 and a malformed one 400. A client that left, or stopped halfway
      // through a head, gets no answer. All of them end the connection, since the start of a next
      // request could not be found.
      if (hec == http::error::header_limit) {
        auto refuse = write_plain(c->socket, http::status::request_header_fields_too_large, "", "", false);
        co_await std::move(refuse);
      } else if (is_parse_error(hec) && hec != http::error::end_of_stream && hec != http::error::partial_message) {
        auto refuse = write_plain(c->socket, http::status::bad_request, "", "", false);
        co_await std::move(refuse);
      }
      break;
    }
    // Refers into the parser, so it must not be used after `release()` has moved the message out;
    // both upgrade branches leave the loop right after that.
    const RequestHead& head = parser.get().base();
    const bool keep_alive = parser.get().keep_alive();
    bool go_on = false;
    const std::optional<Refusal> refusal = gate(head);
    if (refusal) {
      // A body not read yet would be taken for the next request: close after refusing.
      auto task = write_gate_refusal(c->socket, *refusal, keep_alive && parser.is_done());
      go_on = co_await std::move(task);
    } else {
      const std::optional<std::string> h2c = upgrade_settings(head);
      auto method = head.method();
      if (method == http::verb::post) {
        parser.body_limit(options.body_limit);
        const auto length = parser.content_length();
        // Starts as the failure, so a declared length over the limit is refused without reading
        // the body: with a limit of 1000 and a Content-Length of 1001 the read is skipped. A
        // chunked body has no declared length and meets the same limit inside the parser.
        error_code bec = http::error::body_limit;
        if (!length || *length <= options.body_limit) {
          arm(c, options.body_timeout);
          auto body = read_request(c->socket, buffer, parser, true);
          bec = co_await std::move(body);
          c->deadline.cancel();
        }
        if (bec == http::error::body_limit) {
          auto refuse = write_plain(c->socket, http::status::payload_too_large, std::string(kBodyTooLarge), "text/plain", false);
          co_await std::move(refuse);
          auto draining = linger(*c);
          co_await std::move(draining);
          break;
        }
        // Malformed body data gets a 400, while a body cut short or a broken socket falls through
        // to the silent close below.
        if (bec && is_parse_error(bec) && bec != http::error::partial_message && !stopped) {
          auto refuse = write_plain(c->socket, http::status::bad_request, "", "", false);
          co_await std::move(refuse);
          break;
        }
        if (bec || stopped) break;
        // Switched only now because the HTTP/1.1 body must be off the connection before HTTP/2
        // frames can follow it.
        if (h2c) {
          auto switching = switch_to_h2(c, buffer, *h2c, parser.release());
          co_await std::move(switching);
          break;
        }
        {
          auto task = on_post(*c, parser.get());
          go_on = co_await std::move(task);
        }
      } else if (!parser.is_done()) {
        // GET and DELETE carry no body here; one would be taken for the next request.
        go_on = false;
        auto refuse = write_plain(c->socket, http::status::bad_request, "", "", false);
        co_await std::move(refuse);
      } else if (h2c) {
        auto switching = switch_to_h2(c, buffer, *h2c, parser.release());
        co_await std::move(switching);
        // The connection was used up as HTTP/2, so no further HTTP/1.1 request can be read from
        // it.
        break;
      } else if (method == http::verb::get) {
        {
          auto task = on_get(*c, head, keep_alive);
          go_on = co_await std::move(task);
        }
      } else if (method == http::verb::delete_) {
        {
          auto task = on_delete(*c, head, keep_alive);
          go_on = co_await std::move(task);
        }
      } else {
        {
          auto task = write_refusal(c->socket, http::status::method_not_allowed, kMethodNotAllowed, keep_alive);
          go_on = co_await std::move(task);
        }
      }
    }
    if (!go_on) break;
  }
  c->deadline.cancel();
  error_code ec;
  // The loop's exits and the HTTP/2 path all meet here. Shutdown and close may find the socket
  // closed already by a deadline or a stop, so their errors are ignored.
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  // Gives the place back to `max_connections`; forgetting it would in time make the accept loop
  // refuse every client.
  connections.erase(c);
}

std::variant<std::shared_ptr<Session>, Refused> HttpServer::State::find_session(const RequestHead& head) {
  // A missing header is a 400, while an id that is not known is a 404, which tells the client to
  // start a new session.
  if (!has_header(head, kSessionHeader)) return Refused{http::status::bad_request, kNeedsSession};
  auto it = sessions.find(std::string(header_of(head, kSessionHeader)));
  if (it == sessions.end()) return Refused{http::status::not_found, kUnknownSession};
  // The version header may be left out; it is checked only when present, and only once the session
  // is known.
  if (has_header(head, kVersionHeader)) {
    std::string_view version = header_of(head, kVersionHeader);
    if (!is_supported_protocol_version(version)) {
      return Refused{http::status::bad_request, fill_one(kBadVersion, version)};
    }
  }
  return it->second;
}

// Why a POST cannot carry a message: what it accepts back, or the type of its body.
std::optional<Refused> post_refusal(const RequestHead& head) {
  std::string_view accept = header_of(head, "accept");
  // Both types must be named, even though a single answer uses just one of them.
  if (!contains_ci(accept, kJsonType) || !contains_ci(accept, kEventStream)) {
    return Refused{http::status::not_acceptable, kNotAcceptablePost};
  }
  if (media_type(header_of(head, "content-type")) != kJsonType) {
    return Refused{http::status::unsupported_media_type, kWrongContentType};
  }
  return std::nullopt;
}

std::variant<std::shared_ptr<Session>, Refused> HttpServer::State::session_for(const RequestHead& head,
                                                                               const Message& m) {
  // Only a request opens a session. An "initialize" sent as a notification is treated like any
  // other message and needs an existing session.
  if (m.kind != Message::Kind::Request || m.method != "initialize") return find_session(head);
  if (has_header(head, kSessionHeader)) return Refused{http::status::bad_request, kAlreadyInitialized, kInvalidRequest};
  // Making the id can fail, so it is done before anything is stored and a failure leaves no
  // half-made session behind.
  auto id = common::ids::new_v4();
  if (!id) return Refused{http::status::internal_server_error, kInternalErrorText, kInternalError};
  auto session = std::make_shared<Session>();
  session->id = id->to_string();
  session->handler = factory();
  // Stored before the handler's initialize has run; `run` takes it out again if that fails.
  sessions[session->id] = session;
  return session;
}

awaitable<std::shared_ptr<Session>> HttpServer::State::session_of(Connection& c, const RequestHead& head,
                                                                  bool keep_alive, bool& write_ok) {
  auto found = find_session(head);
  if (auto* refused = std::get_if<Refused>(&found)) {
    auto task = write_refusal(c.socket, refused->status, refused->message, keep_alive, refused->code);
    // Set only when a refusal was written. Callers return it when they get nullptr, so it decides
    // whether the connection goes on.
    write_ok = co_await std::move(task);
    co_return nullptr;
  }
  co_return std::get<std::shared_ptr<Session>>(found);
}

awaitable<bool> HttpServer::State::on_post(Connection& c, http::request<http::string_body>& req) {
  const RequestHead& head = req.base();
  const bool keep_alive = req.keep_alive();
  if (auto refused = post_refusal(head)) {
    auto task = write_refusal(c.socket, refused->status, refused->message, keep_alive, refused->code);
    co_return co_await std::move(task);
  }
  // Text that cannot be parsed has no usable id, so the answer is a 400 whose JSON-RPC error
  // carries a null id.
  auto message = parse_message(req.body());
  if (!message) {
    auto body = error_text(Json(), message.error());
    auto task = write_plain(c.socket, http::status::bad_request, std::move(body), std::string(kJsonType), keep_alive);
    co_return co_await std::move(task);
  }
  // Worked out now because the message is moved into the answering task further down.
  const bool initialize = message->kind == Message::Kind::Request && message->method == "initialize";
  auto found = session_for(head, *message);
  if (auto* refused = std::get_if<Refused>(&found)) {
    auto task = write_refusal(c.socket, refused->status, refused->message, keep_alive, refused->code);
    co_return co_await std::move(task);
  }
  auto session = std::get<std::shared_ptr<Session>>(found);
  // A notification or a response has nothing to answer, so it ends in an empty 202. It still had
  // to name a live session to get this far.
  if (message->kind != Message::Kind::Request) {
    auto task = write_plain(c.socket, http::status::accepted, "", "", keep_alive);
    co_return co_await std::move(task);
  }
  // The 200 head goes out before the call has run, so a call that fails is reported as a JSON-RPC
  // error inside the stream and not by the HTTP status.
  auto opening = start_event_stream(c.socket, initialize ? session->id : std::string(), keep_alive);
  const bool opened = co_await std::move(opening);
  if (!opened) co_return false;
  auto stream = session->open_stream();
  // An empty first event gives the client an id to resume from before the answer exists: on stream
  // 3 it is "3_0", and the answer becomes "3_1".
  stream->add("", options.retry_ms);
  // A task of its own, so a connection lost during the call does not stop it; the answer still
  // lands in the stream and can be fetched later with a GET.
  asio::co_spawn(strand, answer(session, stream, std::move(*message)), asio::detached);
  auto pumping = pump(c, session, stream, 0, false);
  const bool delivered = co_await std::move(pumping);
  co_return delivered && keep_alive;
}

awaitable<RpcResult> HttpServer::State::dispatch(Session& session, Message& m) {
  auto handler = session.handler;
  // Answered here without asking the handler.
  if (m.method == "ping") co_return Json::object();
  if (m.method == "initialize") {
    // The factory may have returned no handler. The error makes `run` drop the session, so later
    // methods do not meet a session without one.
    if (!handler) co_return common::Err{RpcError{kInternalError, std::string(kInternalErrorText)}};
    auto call = handler->initialize(std::move(m.params));
    co_return co_await std::move(call);
  }
  if (m.method == "tools/list") {
    auto call = handler->list_tools(std::move(m.params));
    co_return co_await std::move(call);
  }
  if (m.method == "tools/call") {
    auto call = handler->call_tool(std::move(m.params));
    co_return co_await std::move(call);
  }
  co_return common::Err{RpcError{kMethodNotFound, fill_one(kMethodNotFoundText, m.method)}};
}

awaitable<std::string> HttpServer::State::run(std::shared_ptr<Session> session, Message m) {
  auto self = shared_from_this();
  const bool initialize = m.method == "initialize";
  // The id is copied up front because `m` is handed to `dispatch` by reference and partly moved
  // from there.
  const Json id = m.id;
  // If the handler throws, the assignment below is never reached and this internal error stays as
  // the answer, so a request gets a reply either way.
  RpcResult result = common::Err{RpcError{kInternalError, std::string(kInternalErrorText)}};
  try {
    auto call = dispatch(*session, m);
    result = co_await std::move(call);
  } catch (...) {
  }
  // The client gets an error and no usable session. `pump` writes the waiting events before it
  // looks at `ended`, so the error text is still delivered before the connection closes.
  if (initialize && !result) {
    sessions.erase(session->id);
    session->ended = true;
  }
  co_return result ? result_text(id, *result) : error_text(id, result.error());
}

awaitable<void> HttpServer::State::answer(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream,
                                          Message m) {
  auto self = shared_from_this();
  auto running = run(session, std::move(m));
  std::string text = co_await std::move(running);
  // The answer is added and `done` set before the wake, so a woken pump finds both and can finish
  // in one pass.
  stream->add(text, std::nullopt);
  stream->done = true;
  // An ended session is no longer in the map, so there would be no way to resume the stream.
  if (!session->ended) session->retire(stream->id, options.kept_answers);
  stream->wake();
}

awaitable<bool> HttpServer::State::pump(Connection& c, std::shared_ptr<Session> session,
                                        std::shared_ptr<Stream> stream, std::size_t cursor,
                                        bool keep_alive_comments) {
  auto self = shared_from_this();
  for (;;) {
    while (cursor < stream->events.size()) {
      // The frame is copied because the answering task may append during the write below, and a
      // growing vector would move its elements.
      std::string frame = stream->events[cursor++].frame;
      auto writing = write_chunk(c.socket, std::move(frame));
      const bool written = co_await std::move(writing);
      if (!written) co_return false;
    }
    if (stopped) co_return false;
    // Reached only when all the events have been written, so the last chunk cannot overtake one.
    // An ended session still gets a proper end of body, but the false result closes its
    // connection.
    if (stream->done || session->ended) {
      auto [ec, n] = co_await asio::async_write(c.socket, http::make_chunk_last(), kAwait);
      co_return !ec && !session->ended;
    }
    // Without comments the 24 hours are only a long wait for `wake` to cut short; if they do run
    // out, the loop just looks again.
    c.timer->expires_after(keep_alive_comments ? options.keep_alive : std::chrono::hours(24));
    // There is no wait between the look at the events and this registration, so on the strand no
    // event can slip in unnoticed between the two.
    stream->waiters.push_back(c.timer);
    auto [ec] = co_await c.timer->async_wait(kAwait);
    if (stopped) co_return false;
    // No error means the timer ran out in silence, so a comment is due. A cancelled timer means
    // `wake` was called and there may be events to write.
    if (!ec && keep_alive_comments) {
      auto writing = write_chunk(c.socket, std::string(kKeepAliveComment));
      const bool written = co_await std::move(writing);
      if (!written) co_return false;
    }
  }
}

awaitable<bool> HttpServer::State::on_get(Connection& c, const RequestHead& head, bool keep_alive) {
  if (!contains_ci(header_of(head, "accept"), kEventStream)) {
    {
      auto task = write_refusal(c.socket, http::status::not_acceptable, kNotAcceptableGet, keep_alive);
      co_return co_await std::move(task);
    }
  }
  bool write_ok = false;
  auto lookup = session_of(c, head, keep_alive, write_ok);
  auto session = co_await std::move(lookup);
  if (!session) co_return write_ok;
  std::shared_ptr<Stream> stream;
  std::size_t cursor = 0;
  if (has_header(head, kLastEventHeader)) {
    std::string last(header_of(head, kLastEventHeader));
    auto sep = last.find('_');
    // Stays -1 when the header has no '_' or its numbers do not parse. Stream numbers start at 0,
    // so the lookup then fails and the client gets a 404.
    int stream_id = -1;
    std::size_t seq = 0;
    try {
      if (sep != std::string::npos) {
        stream_id = std::stoi(last.substr(0, sep));
        seq = std::stoul(last.substr(sep + 1));
      }
    } catch (...) {
      stream_id = -1;
    }
    auto it = session->streams.find(stream_id);
    // The event named must exist. For "2_0" on a stream with two events, `seq` is 0 and writing
    // resumes at index 1; "2_2" is refused.
    if (it == session->streams.end() || seq >= it->second->events.size()) {
      {
        auto task = write_refusal(c.socket, http::status::not_found, fill_one(kUnknownEvent, last), keep_alive);
        co_return co_await std::move(task);
      }
    }
    // The stream may belong to an earlier POST. If its answer is already in, `pump` sends the rest
    // and ends; if not, it waits for the running call.
    stream = it->second;
    cursor = seq + 1;
  } else {
    stream = session->open_stream();
    stream->add("", options.retry_ms);
  }
  auto opening = start_event_stream(c.socket, std::string(), keep_alive);
  const bool opened = co_await std::move(opening);
  if (!opened) co_return false;
  // With comments switched on, since a GET stream can stay quiet for a long time and has no answer
  // that would end it.
  auto pumping = pump(c, session, stream, cursor, true);
  const bool delivered = co_await std::move(pumping);
  co_return delivered && keep_alive;
}

awaitable<bool> HttpServer::State::on_delete(Connection& c, const RequestHead& head, bool keep_alive) {
  bool write_ok = false;
  auto lookup = session_of(c, head, keep_alive, write_ok);
  auto session = co_await std::move(lookup);
  if (!session) co_return write_ok;
  // Taken out of the map first, so later requests get a 404, then ended so that open streams stop.
  // The local pointer keeps the session and its id alive through both steps.
  sessions.erase(session->id);
  session->end();
  {
    auto task = write_plain(c.socket, http::status::ok, "", "", keep_alive);
    co_return co_await std::move(task);
  }
}

namespace {

using H2Response = tessaloy::server::Response;

// Builds an answer without writing it, since on HTTP/2 the bytes go out through the connection's
// frames. The length is set after the body it is taken from.
H2Response plain_response(http::status status, std::string body, std::string_view type) {
  H2Response res{status, 11};
  if (!body.empty()) res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  res.body() = std::move(body);
  res.content_length(res.body().size());
  return res;
}

H2Response refused_response(const Refused& r) {
  return plain_response(r.status, error_text(Json(), RpcError{r.code, r.message}), kJsonType);
}

// The HTTP2-Settings value in base64url without padding, decoded; none when it is not.
std::optional<std::string> settings_payload(std::string_view value) {
  std::string text(value);
  // Turns the URL alphabet into the standard one that the decoder is given: "Ab-_" becomes "Ab+/".
  // The padding left out by the client is put back next, so 6 characters get two '='.
  for (char& ch : text) {
    if (ch == '-') ch = '+';
    else if (ch == '_') ch = '/';
  }
  while (text.size() % 4 != 0) text.push_back('=');
  auto decoded = common::encoding::decode(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// One HTTP/2 connection's shared part: the read loop and the tasks answering its streams use
// it only on the server's strand; every answer is written through flush(), one write at a
// time.
struct H2Link : std::enable_shared_from_this<H2Link> {
  H2Link(std::shared_ptr<Connection> conn, std::size_t body_limit) : c(std::move(conn)), h2(body_limit) {}
  std::shared_ptr<Connection> c;
  tessaloy::server::Http2Connection h2;
  // Counted up before a task is started and down when its answer is in. The idle deadline is armed
  // only at 0, so a slow call does not count as an idle connection.
  std::size_t running = 0;  // streams being answered
  bool writing = false;
  // Set when a write fails; nothing is written after that, and the read loop ends when it next
  // checks.
  bool broken = false;

  void flush() {
    // While a write is under way, new output stays inside `h2` and is picked up by the completion
    // handler's own call to `flush`.
    if (writing || broken) return;
    // The handler holds this string by shared pointer, because the buffer given to the write must
    // stay valid until it completes.
    auto out = std::make_shared<std::string>(h2.take_output());
    if (out->empty()) return;
    writing = true;
    asio::async_write(c->socket, asio::buffer(*out), [self = shared_from_this(), out](error_code ec, std::size_t) {
      self->writing = false;
      if (ec) self->broken = true;
      self->flush();
    });
  }
};

// Answers one stream as a task of its own, so that a slow tool call holds only its stream;
// the caller counted it as running.
awaitable<void> answer_h2(std::shared_ptr<HttpServer::State> state, std::shared_ptr<H2Link> link, std::int32_t stream,
                          http::request<http::string_body> req, bool too_large) {
  // The answer if `respond` throws: the stream then gets a bare 500 instead of being left open.
  H2Response res = plain_response(http::status::internal_server_error, "", "");
  try {
    auto answering = state->respond(std::move(req), too_large);
    res = co_await std::move(answering);
  } catch (...) {
  }
  link->h2.respond(stream, std::move(res), false);
  --link->running;
  // The last answer starts the idle time here because the read loop may already be waiting in a
  // read and would not arm the deadline itself.
  if (link->running == 0 && !state->stopped) arm(link->c, state->options.idle_timeout);
  link->flush();
}

}  // namespace

std::optional<std::string> upgrade_settings(const RequestHead& head) {
  if (!contains_ci(header_of(head, "upgrade"), "h2c") || head.count("http2-settings") != 1) return std::nullopt;
  return settings_payload(header_of(head, "http2-settings"));
}

awaitable<void> HttpServer::State::switch_to_h2(std::shared_ptr<Connection> c, beast::flat_buffer& buffer,
                                                std::string settings, http::request<http::string_body> req) {
  auto self = shared_from_this();
  static constexpr std::string_view kSwitching =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
  // Must be written in full before any HTTP/2 output, since the client reads frames only after the
  // 101.
  auto [ec, n] = co_await asio::async_write(c->socket, asio::buffer(kSwitching.data(), kSwitching.size()), kAwait);
  if (ec || stopped) co_return;
  auto serving = serve_h2(c, buffer, std::make_pair(std::move(settings), std::move(req)));
  co_await std::move(serving);
}

awaitable<H2Response> HttpServer::State::respond(http::request<http::string_body> req, bool too_large) {
  auto self = shared_from_this();
  const RequestHead& head = req.base();
  // Each stream passes the gate by itself. An upgraded request is checked a second time here,
  // after its check as HTTP/1.1.
  if (auto refusal = gate(head)) {
    H2Response res = plain_response(static_cast<http::status>(refusal->status), refusal->body, refusal->content_type);
    if (!refusal->www_authenticate.empty()) res.set(http::field::www_authenticate, refusal->www_authenticate);
    co_return res;
  }
  const auto method = head.method();
  if (method == http::verb::delete_) {
    auto found = find_session(head);
    if (auto* refused = std::get_if<Refused>(&found)) co_return refused_response(*refused);
    auto session = std::get<std::shared_ptr<Session>>(found);
    sessions.erase(session->id);
    session->end();
    co_return plain_response(http::status::ok, "", "");
  }
  if (method != http::verb::post) {
    H2Response res = refused_response(Refused{http::status::method_not_allowed, kMethodNotAllowed});
    // GET is left out of the list because event streams are not served over HTTP/2.
    res.set(http::field::allow, "POST, DELETE");
    co_return res;
  }
  // Comes after the gate, so a refused caller sees the gate's answer and not the size limit.
  if (too_large) co_return plain_response(http::status::payload_too_large, std::string(kBodyTooLarge), "text/plain");
  if (auto refused = post_refusal(head)) co_return refused_response(*refused);
  auto message = parse_message(req.body());
  if (!message) co_return plain_response(http::status::bad_request, error_text(Json(), message.error()), kJsonType);
  const bool initialize = message->kind == Message::Kind::Request && message->method == "initialize";
  auto found = session_for(head, *message);
  if (auto* refused = std::get_if<Refused>(&found)) co_return refused_response(*refused);
  auto session = std::get<std::shared_ptr<Session>>(found);
  if (message->kind != Message::Kind::Request) co_return plain_response(http::status::accepted, "", "");
  // Awaited directly and without a `Stream`, so an answer lost with an HTTP/2 connection cannot be
  // resumed.
  auto running = run(session, std::move(*message));
  std::string text = co_await std::move(running);
  H2Response res = plain_response(http::status::ok, std::move(text), kJsonType);
  if (initialize) res.set(beast::string_view(kSessionHeader.data(), kSessionHeader.size()), session->id);
  co_return res;
}

awaitable<void> HttpServer::State::serve_h2(
    std::shared_ptr<Connection> c, beast::flat_buffer& buffer,
    std::optional<std::pair<std::string, http::request<http::string_body>>> upgraded) {
  auto self = shared_from_this();
  auto link = std::make_shared<H2Link>(c, options.body_limit);
  if (upgraded) {
    // Hands over the client's settings and whether the request was a HEAD. If they are not
    // accepted the connection ends without an answer.
    if (!link->h2.upgrade(upgraded->first, upgraded->second.method() == http::verb::head)) co_return;
    // Counted before the task starts, so the loop below does not take the connection for idle.
    ++link->running;
    asio::co_spawn(strand, answer_h2(self, link, 1, std::move(upgraded->second), false), asio::detached);
  }
  // Bytes read ahead, such as the preface, must be fed in before the first read; otherwise the
  // loop could wait for data it already has.
  std::string bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  buffer.consume(buffer.size());
  std::vector<char> chunk(16384);
  for (;;) {
    if (!bytes.empty()) {
      if (!link->h2.receive(bytes)) {
        link->flush();
        break;
      }
      bytes.clear();
      // One read can complete several requests; each gets its own task, and their answers may go
      // out in a different order.
      for (auto& in : link->h2.take_requests()) {
        ++link->running;
        asio::co_spawn(strand, answer_h2(self, link, in.stream, std::move(in.request), in.too_large), asio::detached);
      }
      link->flush();
    }
    if (stopped || link->broken || link->h2.finished()) break;
    // An idle connection (no stream being answered) closes after the idle time.
    if (link->running == 0) arm(c, options.idle_timeout);
    auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(chunk), kAwait);
    if (ec) break;
    // Any bytes end the idle time; the next turn arms it anew if no stream is being answered.
    c->deadline.cancel();
    bytes.assign(chunk.data(), n);
  }
  // Tasks may still be answering streams at this point. They share ownership of the link and the
  // state, so both last until the tasks have ended.
  c->deadline.cancel();
}

}  // namespace quorvane::mcp::transport
