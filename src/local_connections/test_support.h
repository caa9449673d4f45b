// Test helpers only: the peers the probe and detector tests talk to on 127.0.0.1 (our wire
// server on a chosen port, python3's http.server, a listener that never answers), a
// harness that holds the connection commands and a detector, and a way to wait for a
// condition. Defined in test_support.cc, compiled once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "src/commands/streaming/test_peers.h"
#include "src/lib/testing/command_harness.h"
#include "src/local_connections/detector.h"

namespace quorvane::local_connections::testing {

using quorvane::commands::testing::PeerServer;

// Accepts connections into its backlog and never reads or answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The port a started peer printed; 0 when it did not start.
std::uint16_t port_of(const PeerServer* peer);

// tessaloy-serve on exactly this port, or on a free one with 0.
std::unique_ptr<PeerServer> start_tessaloy_serve_on(std::uint16_t port);
// The standard library's http.server (the server of `python3 -m http.server`) on a free
// port: an ordinary web server that is not DynamoDB.
std::unique_ptr<PeerServer> start_python_http_server();

// A port p such that p and p + 2 are both free right now (each bound, then released).
std::uint16_t free_port_pair_base();

// Polls `done` every 10 ms until it holds or `limit` has passed; answers its last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The connection commands behind a dispatcher over a fresh data directory; `detector`
// registers a detector as the program's managed service (unstarted).
class ConnectionsHarness {
 public:
  ConnectionsHarness();
  ~ConnectionsHarness();

  lib::testing::CallReply call(const std::string& name, const std::string& args = "{}");
  std::string ok(const std::string& name, const std::string& args = "{}");
  std::string err(const std::string& name, const std::string& args = "{}");

  detector::LocalConnectionDetector& add_detector(detector::DetectorOptions options);
  lib::AppHandle& app() { return harness_->app(); }
  lib::testing::FakeShellHost& shell() { return harness_->shell(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The events "local-connections-changed" sent so far, payloads in order.
  std::vector<std::string> change_events();
  // The detector's status reply text.
  std::string status();

 private:
  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::unique_ptr<lib::testing::CommandHarness> harness_;
};

}  // namespace quorvane::local_connections::testing
