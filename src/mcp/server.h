// McpServer: the assistant tool server on 127.0.0.1, created stopped at start-up and driven
// by the tool-server commands, the start-up task and the exit hook.
//
//   auto port = co_await server.start(McpAppState(app, dbs), token, 48100);   // 0: the system picks
//   server.status_with_limits(100, 262144, 48100, false);                 // McpStatus
//   co_await server.stop();                                               // listener closed
//
// Each start builds a new router (bearer check, Host and Origin checks, "/mcp" and below
// to the streamable-HTTP transport, an empty 404 elsewhere) with its own sessions, so a
// client of an earlier start must initialise again. Starting a running server changes
// nothing and reports its port. Stopping cuts every assistant off at once: the listener,
// every connection and stream and every session go, and `stop` completes once the port is
// free. A serving loop that dies by itself removes its own record (never a newer one).
//
// Thread safety: any thread. One mutex guards the record, held only for short sections,
// never while binding or waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "common/json/record.h"
#include "common/result.h"
#include "src/lib/async_mutex.h"
#include "src/mcp/state.h"
#include "src/mcp/transport/session.h"

namespace quorvane::lib {
class Runtime;
}
// Declared only: the server keeps its HTTP server by handle; Beast and the sockets stay
// with the code that builds the router and serves (router.h, server.cc).
namespace quorvane::mcp::transport {
class HttpServer;
}

namespace quorvane::mcp::server {

inline constexpr std::string_view kUrlPattern = "http://127.0.0.1:{}/mcp";
inline constexpr std::string_view kPortUnavailable =
    "Failed to start the MCP server: port {} is unavailable ({}). Choose a different port in settings.";
inline constexpr std::string_view kNoToken = "Failed to start the MCP server: no bearer token";
inline constexpr std::string_view kMcpPath = "/mcp";

// The record every tool-server command answers; all eight members always written.
struct McpStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::uint64_t max_items = 0;
  std::uint64_t max_bytes = 0;
  std::uint16_t configured_port = 0;
  bool start_mcp_at_boot = false;

  static constexpr std::string_view json_name = "McpStatus";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("running", &McpStatus::running), field("port", &McpStatus::port).write_null(),
                           field("url", &McpStatus::url).write_null(),
                           field("token", &McpStatus::token).write_null(),
                           field("maxItems", &McpStatus::max_items), field("maxBytes", &McpStatus::max_bytes),
                           field("configuredPort", &McpStatus::configured_port),
                           field("startMcpAtBoot", &McpStatus::start_mcp_at_boot));
  }
};

class McpServer {
 public:
  McpServer() = default;
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // The bound port, kPortUnavailable, kNoToken or the system's text.
  boost::asio::awaitable<common::Result<std::uint16_t>> start(state::McpAppState state, std::string token,
                                                              std::uint16_t port);
  // The same with the sessions' handlers made by `factory`.
  boost::asio::awaitable<common::Result<std::uint16_t>> start_with(lib::Runtime& runtime,
                                                                   transport::SessionFactory factory,
                                                                   std::string token, std::uint16_t port);
  // Completes once the listener is closed; succeeds also when nothing runs.
  boost::asio::awaitable<common::Status> stop();
  // The exit hook's form: the same without waiting.
  void stop_now();

  McpStatus status_with_limits(std::uint64_t max_items, std::uint64_t max_bytes, std::uint16_t configured_port,
                               bool start_mcp_at_boot) const;
  bool running() const;

  // Test seam: the running server's loop fails as a broken listener would.
  void fail_serving_for_test();

  // The one lock around every read-change-save of the stored settings ("mcpServer"): the
  // commands and the start-up task take it, so no change is lost to an overlapping one.
  lib::AsyncMutex& config_lock() { return config_lock_; }

 private:
  struct Running {
    std::string token;
    std::uint16_t port = 0;
    std::shared_ptr<transport::HttpServer> server;
    std::uint64_t generation = 0;
  };
  struct Shared {
    std::mutex mu;
    std::optional<Running> running;
    std::uint64_t next_generation = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  lib::AsyncMutex config_lock_;
};

}  // namespace quorvane::mcp::server

namespace quorvane::lib {
using McpServer = mcp::server::McpServer;
}
