// LocalHttpServers: the running loopback servers of local databases in "http" mode, by
// handle ("localdb:" and the id), each the engine's wire server (HTTP/1.1 and cleartext
// HTTP/2) on 127.0.0.1. Each server runs its connections and engine calls on a small pool
// of threads of its own, so the runtime's threads never wait on a database; the runtime
// only awaits the stops.
//
//   auto port = co_await servers.start("localdb:" + id, db, 48000);  // 0: the system picks
//   servers.status(handle);  servers.active_ports();  servers.stop(handle);
//
// `stop` removes the entry and returns at once; the listener closes when the server's stop
// next runs, and requests in progress complete. A start for a handle first stops its old
// server and binds only once that old listener is closed, so a restart on the same port
// never races the release. Serving that ends without a stop removes its own entry (never a
// newer server's), so a dead server is never listed.
//
// Thread safety: any thread. One mutex guards the map, held for one map operation at a time,
// never while binding or waiting. The blocking drain of a stopped server runs on a thread
// of its own, never on the runtime's threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.h"

// Declared only: the servers take the database by handle; the wire server (Beast and the
// sockets) stays in http_expose.cc.
namespace tessaloy {
class Database;
}

namespace quorvane::dynamo::http_expose {

inline constexpr std::string_view kHttpLockPoisoned = "http lock poisoned";
inline constexpr std::string_view kPortUnavailable = "port {} is unavailable: {}";
inline constexpr std::string_view kStartedMeanwhile = "another server for {} was started meanwhile";
inline constexpr std::uint16_t kFirstExposePort = 48000;
inline constexpr std::uint16_t kExposePortCount = 64;

using ActivePorts = std::vector<std::pair<std::string, std::uint16_t>>;

// The first of 48000..48063 that no listed server uses; none when all are taken. The
// system is not asked.
std::optional<std::uint16_t> suggest_expose_port(const ActivePorts& active);

struct ServerStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
};

class LocalHttpServers {
 public:
  LocalHttpServers(boost::asio::any_io_executor io, boost::asio::any_io_executor blocking);
  ~LocalHttpServers();
  LocalHttpServers(const LocalHttpServers&) = delete;
  LocalHttpServers& operator=(const LocalHttpServers&) = delete;

  // The port actually bound, or kPortUnavailable / the system's text.
  boost::asio::awaitable<common::Result<std::uint16_t>> start(std::string handle,
                                                             std::shared_ptr<tessaloy::Database> db,
                                                             std::uint16_t port);
  common::Status stop(const std::string& handle);
  ServerStatus status(const std::string& handle) const;
  // Ordered by handle.
  ActivePorts active_ports() const;
  void stop_all();

  // Test seam: the server of `handle` stops serving as a failed listener would.
  void end_serving_for_test(const std::string& handle);

  struct Running;
  struct Core;

 private:
  boost::asio::any_io_executor io_;
  std::shared_ptr<Core> core_;
};

}  // namespace quorvane::dynamo::http_expose
