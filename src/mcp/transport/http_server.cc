#include "src/mcp/transport/http_server.h"

#include <fcntl.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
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

#include "common/ids/uuid.h"
#include "src/mcp/transport/jsonrpc.h"

namespace quorvane::mcp::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

constexpr std::string_view kSessionHeader = "mcp-session-id";
constexpr std::string_view kVersionHeader = "mcp-protocol-version";
constexpr std::string_view kLastEventHeader = "last-event-id";
constexpr std::string_view kEventStream = "text/event-stream";
constexpr std::string_view kJsonType = "application/json";

constexpr const char* kNeedsSession = "Bad Request: Mcp-Session-Id header is required";
constexpr const char* kUnknownSession = "Not Found: Session not found";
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
constexpr const char* kKeepAliveComment = ":\n\n";

bool contains_ci(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (size_t j = 0; j < needle.size() && same; ++j) {
      same = std::tolower(static_cast<unsigned char>(hay[i + j])) == std::tolower(static_cast<unsigned char>(needle[j]));
    }
    if (same) return true;
  }
  return false;
}

std::string_view header_of(const RequestHead& head, std::string_view name) {
  auto it = head.find(beast::string_view(name.data(), name.size()));
  if (it == head.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}
bool has_header(const RequestHead& head, std::string_view name) {
  return head.find(beast::string_view(name.data(), name.size())) != head.end();
}

std::string media_type(std::string_view content_type) {
  std::string_view m = content_type.substr(0, content_type.find(';'));
  while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.remove_suffix(1);
  std::string out(m);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One event-stream frame.
std::string event_frame(const std::string& id, std::string_view data, std::optional<unsigned> retry) {
  std::string out;
  if (!data.empty()) out += "event: message\n";
  out += "id: " + id + "\n";
  if (retry) out += "retry: " + std::to_string(*retry) + "\n";
  out += "data: ";
  out += data;
  out += "\n\n";
  return out;
}

struct Event {
  std::string id;
  std::string frame;
};

// The events one answer (a POST) or one GET has sent, kept so that a client that lost the
// connection can take them up again with Last-Event-Id.
struct Stream {
  int id = 0;
  std::vector<Event> events;
  bool done = false;  // a POST's answer is in; no more events
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;

  void add(std::string data, std::optional<unsigned> retry) {
    std::string event_id = std::to_string(id) + "_" + std::to_string(events.size());
    events.push_back(Event{event_id, event_frame(event_id, data, retry)});
  }
  void wake() {
    for (auto& w : waiters)
      if (auto t = w.lock()) t->cancel();
    waiters.clear();
  }
};

struct Session {
  std::string id;
  std::shared_ptr<SessionHandler> handler;
  std::map<int, std::shared_ptr<Stream>> streams;
  std::deque<int> finished;  // answers that are in, oldest first
  int next_stream = 0;
  bool ended = false;

  // A written answer may still be lost with its connection (the bytes reached the kernel,
  // never the client), so it stays resumable until `kept` later answers have come in.
  void retire(int stream, std::size_t kept) {
    finished.push_back(stream);
    while (finished.size() > kept) {
      streams.erase(finished.front());
      finished.pop_front();
    }
  }

  std::shared_ptr<Stream> open_stream() {
    auto s = std::make_shared<Stream>();
    s->id = next_stream++;
    streams[s->id] = s;
    return s;
  }
  void end() {
    ended = true;
    for (auto& [id, s] : streams) s->wake();
    streams.clear();
  }
};

struct Connection {
  explicit Connection(tcp::socket s)
      : socket(std::move(s)),
        timer(std::make_shared<asio::steady_timer>(socket.get_executor())),
        deadline(socket.get_executor()) {}
  tcp::socket socket;
  std::shared_ptr<asio::steady_timer> timer;
  asio::steady_timer deadline;  // closes the socket when a read takes too long
};

// From now on the connection closes unless the deadline is moved or cancelled within `d`.
void arm(const std::shared_ptr<Connection>& c, std::chrono::milliseconds d) {
  c->deadline.expires_after(d);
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
  bool started = buffer.size() > 0;
  if (started && on_first_byte) on_first_byte();
  for (;;) {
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
      if (!ec) continue;
      if (ec != http::error::need_more) co_return ec;
    }
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(16384), kAwait);
    if (ec == asio::error::eof) {
      error_code end;
      try {
        parser.put_eof(end);
      } catch (...) {
        co_return http::error::bad_value;
      }
      co_return end ? end : http::error::end_of_stream;
    }
    if (ec) co_return ec;
    buffer.commit(n);
    if (!started) {
      started = true;
      if (on_first_byte) on_first_byte();
    }
  }
}

}  // namespace

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  State(asio::any_io_executor ex, tcp::acceptor l, Gate g, SessionFactory f, ServerOptions o)
      : strand(std::move(ex)), listener(std::move(l)), gate(std::move(g)), factory(std::move(f)), options(o) {
    error_code ec;
    auto ep = listener.local_endpoint(ec);
    if (!ec) port = ep.port();
  }

  asio::any_io_executor strand;
  tcp::acceptor listener;
  Gate gate;
  SessionFactory factory;
  ServerOptions options;
  std::uint16_t port = 0;

  bool stopped = false;
  bool failing_for_test = false;
  std::function<void(const std::string&)> on_failure;
  std::map<std::string, std::shared_ptr<Session>> sessions;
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
  awaitable<void> answer(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream, Message m);
  awaitable<RpcResult> dispatch(Session& session, Message& m);
  // Writes the stream's events from `cursor` on as chunks until it is done (then the last
  // chunk); false when the connection broke, the session ended or the server stopped.
  awaitable<bool> pump(Connection& c, std::shared_ptr<Session> session, std::shared_ptr<Stream> stream,
                       std::size_t cursor, bool keep_alive_comments);
};

namespace {

awaitable<bool> write_plain(tcp::socket& socket, http::status status, std::string body, std::string type,
                            bool keep_alive) {
  http::response<http::string_body> res{status, 11};
  if (!body.empty()) res.set(http::field::content_type, type);
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, POST, DELETE");
  res.body() = std::move(body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(socket, res, kAwait);
  co_return !ec && keep_alive;
}

// A transport refusal as a JSON-RPC error body, the form MCP clients read.
awaitable<bool> write_refusal(tcp::socket& socket, http::status status, std::string message, bool keep_alive,
                              int code = kTransportError) {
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
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  c.timer->expires_after(std::chrono::seconds(2));
  c.timer->async_wait([&c](error_code e) {
    if (!e) {
      error_code ignored;
      c.socket.cancel(ignored);
    }
  });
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
  auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(text)), kAwait);
  co_return !ec;
}

awaitable<bool> start_event_stream(tcp::socket& socket, std::string session_id, bool keep_alive) {
  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::content_type, beast::string_view(kEventStream.data(), kEventStream.size()));
  res.set(http::field::cache_control, "no-cache");
  if (!session_id.empty()) res.set(beast::string_view(kSessionHeader.data(), kSessionHeader.size()), session_id);
  res.keep_alive(keep_alive);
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

HttpServer::~HttpServer() { stop_soon(); }

std::uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::start(std::function<void(const std::string&)> on_failure) {
  auto s = state_;
  asio::dispatch(s->strand, [s, f = std::move(on_failure)]() mutable {
    s->on_failure = std::move(f);
    asio::co_spawn(s->strand, s->accept_loop(), asio::detached);
  });
}

void HttpServer::State::close_all() {
  stopped = true;
  error_code ec;
  listener.close(ec);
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
    s->listener.close(ec);
  });
}

awaitable<void> HttpServer::State::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(kAwait);
    if (stopped) co_return;
    if (ec == asio::error::connection_aborted) continue;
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
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket));
    connections.insert(c);
    asio::co_spawn(strand, serve(c), asio::detached);
  }
}

awaitable<void> HttpServer::State::serve(std::shared_ptr<Connection> c) {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    if (stopped) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The limit applies once the head has passed the gate: nothing is answered before the
    // bearer check.
    parser.body_limit(boost::none);
    // The first head has the head time from the connection's start; a later one may be
    // awaited for the idle time, then has the head time from its first byte.
    arm(c, first ? options.head_timeout : options.idle_timeout);
    auto on_first_byte = [&c, later = !first, this] {
      if (later) arm(c, options.head_timeout);
    };
    first = false;
    auto reading = read_request(c->socket, buffer, parser, false, on_first_byte);
    const error_code hec = co_await std::move(reading);
    c->deadline.cancel();
    if (stopped) break;
    if (hec) {
      if (hec == http::error::header_limit) {
        auto refuse = write_plain(c->socket, http::status::request_header_fields_too_large, "", "", false);
        co_await std::move(refuse);
      } else if (is_parse_error(hec) && hec != http::error::end_of_stream && hec != http::error::partial_message) {
        auto refuse = write_plain(c->socket, http::status::bad_request, "", "", false);
        co_await std::move(refuse);
      }
      break;
    }
    const RequestHead& head = parser.get().base();
    const bool keep_alive = parser.get().keep_alive();
    bool go_on = false;
    const std::optional<Refusal> refusal = gate(head);
    if (refusal) {
      // A body not read yet would be taken for the next request: close after refusing.
      auto task = write_gate_refusal(c->socket, *refusal, keep_alive && parser.is_done());
      go_on = co_await std::move(task);
    } else {
      auto method = head.method();
      if (method == http::verb::post) {
        parser.body_limit(options.body_limit);
        const auto length = parser.content_length();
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
        if (bec && is_parse_error(bec) && bec != http::error::partial_message && !stopped) {
          auto refuse = write_plain(c->socket, http::status::bad_request, "", "", false);
          co_await std::move(refuse);
          break;
        }
        if (bec || stopped) break;
        {
          auto task = on_post(*c, parser.get());
          go_on = co_await std::move(task);
        }
      } else if (!parser.is_done()) {
        // GET and DELETE carry no body here; one would be taken for the next request.
        go_on = false;
        auto refuse = write_plain(c->socket, http::status::bad_request, "", "", false);
        co_await std::move(refuse);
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
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  connections.erase(c);
}

awaitable<std::shared_ptr<Session>> HttpServer::State::session_of(Connection& c, const RequestHead& head,
                                                                  bool keep_alive, bool& write_ok) {
  if (!has_header(head, kSessionHeader)) {
    {
      auto task = write_refusal(c.socket, http::status::bad_request, kNeedsSession, keep_alive);
      write_ok = co_await std::move(task);
    }
    co_return nullptr;
  }
  auto it = sessions.find(std::string(header_of(head, kSessionHeader)));
  if (it == sessions.end()) {
    {
      auto task = write_refusal(c.socket, http::status::not_found, kUnknownSession, keep_alive);
      write_ok = co_await std::move(task);
    }
    co_return nullptr;
  }
  auto session = it->second;
  if (has_header(head, kVersionHeader)) {
    std::string_view version = header_of(head, kVersionHeader);
    if (!is_supported_protocol_version(version)) {
      {
        auto task = write_refusal(c.socket, http::status::bad_request, fill_one(kBadVersion, version), keep_alive);
        write_ok = co_await std::move(task);
      }
      co_return nullptr;
    }
  }
  co_return session;
}

awaitable<bool> HttpServer::State::on_post(Connection& c, http::request<http::string_body>& req) {
  const RequestHead& head = req.base();
  const bool keep_alive = req.keep_alive();
  std::string_view accept = header_of(head, "accept");
  if (!contains_ci(accept, kJsonType) || !contains_ci(accept, kEventStream)) {
    {
      auto task = write_refusal(c.socket, http::status::not_acceptable, kNotAcceptablePost, keep_alive);
      co_return co_await std::move(task);
    }
  }
  if (media_type(header_of(head, "content-type")) != kJsonType) {
    {
      auto task = write_refusal(c.socket, http::status::unsupported_media_type, kWrongContentType, keep_alive);
      co_return co_await std::move(task);
    }
  }
  auto message = parse_message(req.body());
  if (!message) {
    auto body = error_text(Json(), message.error());
    {
      auto task = write_plain(c.socket, http::status::bad_request, std::move(body), std::string(kJsonType), keep_alive);
      co_return co_await std::move(task);
    }
  }
  std::shared_ptr<Session> session;
  const bool initialize = message->kind == Message::Kind::Request && message->method == "initialize";
  if (initialize) {
    if (has_header(head, kSessionHeader)) {
      {
        auto task = write_refusal(c.socket, http::status::bad_request, kAlreadyInitialized, keep_alive,
                                       kInvalidRequest);
        co_return co_await std::move(task);
      }
    }
    auto id = common::ids::new_v4();
    if (!id) {
      {
        auto task = write_refusal(c.socket, http::status::internal_server_error, kInternalErrorText, keep_alive,
                                       kInternalError);
        co_return co_await std::move(task);
      }
    }
    session = std::make_shared<Session>();
    session->id = id->to_string();
    session->handler = factory();
    sessions[session->id] = session;
  } else {
    bool write_ok = false;
    auto lookup = session_of(c, head, keep_alive, write_ok);
    session = co_await std::move(lookup);
    if (!session) co_return write_ok;
  }
  if (message->kind != Message::Kind::Request) {
    {
      auto task = write_plain(c.socket, http::status::accepted, "", "", keep_alive);
      co_return co_await std::move(task);
    }
  }
  auto opening = start_event_stream(c.socket, initialize ? session->id : std::string(), keep_alive);
  const bool opened = co_await std::move(opening);
  if (!opened) co_return false;
  auto stream = session->open_stream();
  stream->add("", options.retry_ms);
  asio::co_spawn(strand, answer(session, stream, std::move(*message)), asio::detached);
  auto pumping = pump(c, session, stream, 0, false);
  const bool delivered = co_await std::move(pumping);
  co_return delivered && keep_alive;
}

awaitable<RpcResult> HttpServer::State::dispatch(Session& session, Message& m) {
  auto handler = session.handler;
  if (m.method == "ping") co_return Json::object();
  if (m.method == "initialize") {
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

awaitable<void> HttpServer::State::answer(std::shared_ptr<Session> session, std::shared_ptr<Stream> stream,
                                          Message m) {
  auto self = shared_from_this();
  const bool initialize = m.method == "initialize";
  const Json id = m.id;
  RpcResult result = common::Err{RpcError{kInternalError, std::string(kInternalErrorText)}};
  try {
    auto call = dispatch(*session, m);
    result = co_await std::move(call);
  } catch (...) {
  }
  if (initialize && !result) {
    sessions.erase(session->id);
    session->ended = true;
  }
  std::string text = result ? result_text(id, *result) : error_text(id, result.error());
  stream->add(text, std::nullopt);
  stream->done = true;
  if (!session->ended) session->retire(stream->id, options.kept_answers);
  stream->wake();
}

awaitable<bool> HttpServer::State::pump(Connection& c, std::shared_ptr<Session> session,
                                        std::shared_ptr<Stream> stream, std::size_t cursor,
                                        bool keep_alive_comments) {
  auto self = shared_from_this();
  for (;;) {
    while (cursor < stream->events.size()) {
      std::string frame = stream->events[cursor++].frame;
      auto writing = write_chunk(c.socket, std::move(frame));
      const bool written = co_await std::move(writing);
      if (!written) co_return false;
    }
    if (stopped) co_return false;
    if (stream->done || session->ended) {
      auto [ec, n] = co_await asio::async_write(c.socket, http::make_chunk_last(), kAwait);
      co_return !ec && !session->ended;
    }
    c.timer->expires_after(keep_alive_comments ? options.keep_alive : std::chrono::hours(24));
    stream->waiters.push_back(c.timer);
    auto [ec] = co_await c.timer->async_wait(kAwait);
    if (stopped) co_return false;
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
    if (it == session->streams.end() || seq >= it->second->events.size()) {
      {
        auto task = write_refusal(c.socket, http::status::not_found, fill_one(kUnknownEvent, last), keep_alive);
        co_return co_await std::move(task);
      }
    }
    stream = it->second;
    cursor = seq + 1;
  } else {
    stream = session->open_stream();
    stream->add("", options.retry_ms);
  }
  auto opening = start_event_stream(c.socket, std::string(), keep_alive);
  const bool opened = co_await std::move(opening);
  if (!opened) co_return false;
  auto pumping = pump(c, session, stream, cursor, true);
  const bool delivered = co_await std::move(pumping);
  co_return delivered && keep_alive;
}

awaitable<bool> HttpServer::State::on_delete(Connection& c, const RequestHead& head, bool keep_alive) {
  bool write_ok = false;
  auto lookup = session_of(c, head, keep_alive, write_ok);
  auto session = co_await std::move(lookup);
  if (!session) co_return write_ok;
  sessions.erase(session->id);
  session->end();
  {
    auto task = write_plain(c.socket, http::status::ok, "", "", keep_alive);
    co_return co_await std::move(task);
  }
}

}  // namespace quorvane::mcp::transport
