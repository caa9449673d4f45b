// Test helpers only: DynamoDB-compatible peers on loopback for the table-reading tests.
// `PeerServer` starts a program that prints "listening on 127.0.0.1:PORT" as its first line
// (tessaloy-serve, or dynalite through tests/dynalite/serve.mjs), and stops it by its PID
// (SIGTERM, then waits). The child's standard input is a pipe we hold, so a dynalite child
// also ends if the test process dies. Defined in test_peers.cc, compiled once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/aws/test_support.h"

namespace quorvane::commands::testing {

class PeerServer {
 public:
  // Runs `argv` (argv[0] a path); empty url() when it did not start.
  explicit PeerServer(std::vector<std::string> argv);
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int out_ = -1;
  std::string url_;
};

std::filesystem::path dynalite_script();
bool dynalite_installed();
std::optional<std::string> node_binary();

// dynalite in memory on a free port.
std::unique_ptr<PeerServer> start_dynalite();

// Our own wire server on a free port, on a fresh in-memory database.
std::filesystem::path tessaloy_serve_binary();
std::unique_ptr<PeerServer> start_tessaloy_serve();

}  // namespace quorvane::commands::testing
