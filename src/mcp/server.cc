/*
 * Runs one loopback HTTP server at a time and decides which requests may reach its sessions.
 * `start` wraps the app state in a session factory and hands over to `start_with`, which binds,
 * builds the gate and factory with `build_router`, records the server and only then sets it
 * serving. The mutex-guarded record is what stopping, status and the failure callback work on; a
 * server handle is copied out under the lock and used after its release.
 */
#include "src/mcp/server.h"

#include <boost/asio/strand.hpp>

#include "engine/server/router.h"
#include "engine/server/serve.h"
#include "src/lib/runtime.h"
#include "src/mcp/auth.h"
#include "src/mcp/handler.h"
#include "src/mcp/router.h"
#include "src/mcp/transport/http_server.h"
#include "src/mcp/transport/jsonrpc.h"

namespace quorvane::mcp::server {

namespace {

namespace asio = boost::asio;
constexpr unsigned kBadRequest = 400;
constexpr unsigned kForbidden = 403;
constexpr unsigned kNotFound = 404;

// Only the status is filled in. The endpoint tests expect such refusals to arrive with an empty
// body and no challenge header.
std::optional<transport::Refusal> refuse(unsigned status) { return transport::Refusal{status, "", "", ""}; }

// More than one header of that name: which one a check reads and which one the program
// behind it reads could differ, so the request is not read at all.
bool repeated(const transport::RequestHead& head, boost::beast::http::field f) { return head.count(f) > 1; }

// The inner call fills the first gap and the outer one the next, so the arguments go in the
// pattern's order: for kPortUnavailable the port, then the reason.
std::string fill2(std::string_view pattern, std::string_view a, std::string_view b) {
  return transport::fill_one(transport::fill_one(pattern, a), b);
}

// The view points into `head` and must not outlive it. An absent header and an empty one both give
// an empty view, so callers that must tell them apart use `find` first.
std::string_view header_text(const transport::RequestHead& head, boost::beast::http::field f) {
  auto it = head.find(f);
  if (it == head.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

bool is_mcp_path(std::string_view target) {
  // With neither mark present, `find_first_of` gives npos and the whole target is kept; "/mcp?x=1"
  // becomes "/mcp".
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with(kMcpPath)) return false;
  // The size comparison comes first, so the index is read only when a character follows the
  // prefix. "/mcp/below" passes on its slash, "/mcpx" fails on its "x".
  return target.size() == kMcpPath.size() || target[kMcpPath.size()] == '/';
}

}  // namespace

Router build_router(std::shared_ptr<const std::string> token, transport::SessionFactory factory) {
  namespace http = boost::beast::http;
  Router r;
  r.factory = std::move(factory);
  r.gate = [token = std::move(token)](const transport::RequestHead& head) -> std::optional<transport::Refusal> {
    // The token is checked before anything else, so a caller without it gets the same refusal for
    // every host and path.
    if (auto refused = auth::require_bearer(token, head)) return refused;
    if (repeated(head, http::field::host) || repeated(head, http::field::origin)) return refuse(kBadRequest);
    // Only this machine's clients: a page in a browser (DNS-rebound or not) never gets a
    // session. Assistants send no Origin.
    if (head.find(http::field::host) == head.end() ||
        !tessaloy::server::is_loopback_host(header_text(head, http::field::host))) {
      return refuse(kForbidden);
    }
    if (head.find(http::field::origin) != head.end() &&
        !tessaloy::server::is_loopback_origin(header_text(head, http::field::origin))) {
      return refuse(kForbidden);
    }
    std::string_view target(head.target().data(), head.target().size());
    if (!is_mcp_path(target)) return refuse(kNotFound);
    return std::nullopt;
  };
  return r;
}

Router build_router(std::shared_ptr<const std::string> token, state::McpAppState state) {
  // The factory keeps the state and makes a new handler from it on each call.
  return build_router(std::move(token),
                      [state = std::move(state)] { return handler::make_session_handler(state); });
}

McpServer::~McpServer() { stop_now(); }

asio::awaitable<common::Result<std::uint16_t>> McpServer::start(state::McpAppState state, std::string token,
                                                                std::uint16_t port) {
  // Taken before the next line moves `state` into the factory.
  lib::Runtime& rt = state.app().runtime();
  auto factory = [state = std::move(state)] { return handler::make_session_handler(state); };
  auto starting = start_with(rt, std::move(factory), std::move(token), port);
  co_return co_await std::move(starting);
}

asio::awaitable<common::Result<std::uint16_t>> McpServer::start_with(lib::Runtime& runtime,
                                                                     transport::SessionFactory factory,
                                                                     std::string token, std::uint16_t port) {
  auto shared = shared_;
  {
    std::lock_guard lock(shared->mu);
    // Returns before the new token, port and factory are looked at, so the running server keeps
    // its own.
    if (shared->running) co_return shared->running->port;
  }
  // An empty token would admit "Bearer " alone.
  if (token.empty()) co_return common::Err{std::string(kNoToken)};
  auto strand = asio::make_strand(runtime.executor());
  auto listener = tessaloy::server::bind_loopback(strand, port);
  if (!listener) co_return common::Err{fill2(kPortUnavailable, std::to_string(port), listener.error())};
  boost::system::error_code ec;
  auto local = listener->local_endpoint(ec);
  if (ec) co_return common::Err{ec.message()};
  // Asked of the socket because `port` may be 0, and read before the listener is moved into the
  // server.
  const std::uint16_t bound = local.port();
  Router router = build_router(std::make_shared<const std::string>(token), std::move(factory));
  auto server = transport::HttpServer::create(strand, std::move(*listener), std::move(router.gate),
                                              std::move(router.factory));
  std::shared_ptr<transport::HttpServer> replaced;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared->mu);
    // The lock was released while binding, so another start may have recorded a server meanwhile.
    // The later one takes the record and the earlier is stopped below, outside the lock.
    if (shared->running) replaced = shared->running->server;
    generation = ++shared->next_generation;
    shared->running = Running{token, bound, server, generation};
  }
  if (replaced) replaced->stop_soon();
  // Weak, so the callback does not keep the record alive once the McpServer is gone.
  std::weak_ptr<Shared> weak = shared;
  // Serving starts after the record is written, so even an immediate failure finds its entry. If
  // generation 1 fails once generation 2 is recorded, the numbers differ and the newer record
  // stays.
  server->start([weak, generation](const std::string&) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      if (s->running && s->running->generation == generation) s->running.reset();
    }
  });
  co_return bound;
}

asio::awaitable<common::Status> McpServer::stop() {
  std::shared_ptr<transport::HttpServer> server;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->running) server = shared_->running->server;
    // Cleared before the wait: status reads stopped while connections are still closing, and a
    // second call finds nothing to do.
    shared_->running.reset();
  }
  if (server) {
    auto stopping = server->stop();
    co_await std::move(stopping);
  }
  co_return common::Status{};
}

void McpServer::stop_now() {
  std::shared_ptr<transport::HttpServer> server;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->running) server = shared_->running->server;
    shared_->running.reset();
  }
  if (server) server->stop_soon();
}

McpStatus McpServer::status_with_limits(std::uint64_t max_items, std::uint64_t max_bytes,
                                        std::uint16_t configured_port, bool start_mcp_at_boot) const {
  McpStatus s;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->running) {
      // Port, address and token come from one record under one lock, so they belong to the same
      // start; with no record they stay null.
      s.running = true;
      s.port = shared_->running->port;
      s.url = transport::fill_one(kUrlPattern, std::to_string(shared_->running->port));
      s.token = shared_->running->token;
    }
  }
  s.max_items = max_items;
  s.max_bytes = max_bytes;
  s.configured_port = configured_port;
  s.start_mcp_at_boot = start_mcp_at_boot;
  return s;
}

bool McpServer::running() const {
  std::lock_guard lock(shared_->mu);
  return shared_->running.has_value();
}

void McpServer::fail_serving_for_test() {
  std::shared_ptr<transport::HttpServer> server;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->running) server = shared_->running->server;
  }
  // The record is left in place here; the callback given to `start` removes it, so callers have to
  // wait for `running` to turn false.
  if (server) server->fail_for_test();
}

}  // namespace quorvane::mcp::server
