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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// The Debian AWS CLI with dummy credentials, a scratch home and no metadata service: its
// exit status and everything it printed.
inline std::pair<int, std::string> aws_cli(const std::string& home, const std::string& args) {
  return aws::testing::run_command(
      "env -i PATH=/usr/bin:/bin HOME=" + home +
      " AWS_ACCESS_KEY_ID=AKIDLOCALPEER AWS_SECRET_ACCESS_KEY=local-peer-secret AWS_DEFAULT_REGION=us-east-1"
      " AWS_EC2_METADATA_DISABLED=true AWS_PAGER= /usr/bin/aws " + args + " 2>&1");
}

// A suite run against both peers derives from PeerTest and is instantiated with
//   INSTANTIATE_TEST_SUITE_P(Peers, Suite, testing::both_peers(), testing::peer_name);
// which names its cases "Dynalite" and "TessaloyServe".
struct PeerCase {
  const char* name;
  std::function<std::unique_ptr<PeerServer>()> start;
};
class PeerTest : public ::testing::TestWithParam<PeerCase> {};
inline auto both_peers() {
  return ::testing::Values(PeerCase{"Dynalite", &start_dynalite}, PeerCase{"TessaloyServe", &start_tessaloy_serve});
}
inline std::string peer_name(const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; }

}  // namespace quorvane::commands::testing

// In a gtest body: starts a peer into `var`, or skips (fails under CI) when it is missing.
#define NEED_PEER(var, start)                                                              \
  auto var = (start);                                                                      \
  if (!var || var->url().empty()) {                                                        \
    if (std::getenv("CI")) FAIL() << "peer server did not start";                          \
    GTEST_SKIP() << "peer server not available (npm ci in tests/dynalite, or the build)";  \
  }
