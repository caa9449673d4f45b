// Test helpers only: DynamoDB-compatible peers on loopback for the table-reading tests.
// `PeerServer` starts a program that prints "listening on 127.0.0.1:PORT" as its first line
// (tessaloy-serve, or dynalite through tests/dynalite/serve.mjs), and stops it by its PID
// (SIGTERM, then waits). The child's standard input is a pipe we hold, so a dynalite child
// also ends if the test process dies.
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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "src/aws/test_support.h"

namespace quorvane::commands::testing {

class PeerServer {
 public:
  // Runs `argv` (argv[0] a path); empty url() when it did not start.
  explicit PeerServer(std::vector<std::string> argv) {
    std::vector<char*> args;  // built before the fork: the child only execs
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(in[0], STDIN_FILENO);
      close(out[0]);
      close(out[1]);
      close(in[0]);
      close(in[1]);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    stdin_ = in[1];
    out_ = out[0];
    std::string line;
    char c;
    while (line.size() < 200 && read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) {
      url_ = "http://127.0.0.1:" + m[1].str();
    }
  }
  ~PeerServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (out_ >= 0) close(out_);
  }
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int out_ = -1;
  std::string url_;
};

inline std::filesystem::path dynalite_script() {
  return aws::testing::source_dir() / "tests" / "dynalite" / "serve.mjs";
}
inline bool dynalite_installed() {
  return std::filesystem::exists(aws::testing::source_dir() / "tests" / "dynalite" /
                                 "node_modules" / "dynalite");
}
inline std::optional<std::string> node_binary() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (std::filesystem::exists(p)) return std::string(p);
  }
  return std::nullopt;
}

// dynalite in memory on a free port.
inline std::unique_ptr<PeerServer> start_dynalite() {
  auto node = node_binary();
  if (!node || !dynalite_installed()) return nullptr;
  return std::make_unique<PeerServer>(std::vector<std::string>{*node, dynalite_script().string(), "0"});
}

// Our own wire server on a free port, on a fresh in-memory database.
inline std::filesystem::path tessaloy_serve_binary() {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "tessaloy-serve";
}
inline std::unique_ptr<PeerServer> start_tessaloy_serve() {
  auto bin = tessaloy_serve_binary();
  if (!std::filesystem::exists(bin)) return nullptr;
  return std::make_unique<PeerServer>(std::vector<std::string>{bin.string(), "--port", "0"});
}

// The Debian AWS CLI with dummy credentials, a scratch home and no metadata service: its
// exit status and everything it printed.
inline std::pair<int, std::string> aws_cli(const std::string& home, const std::string& args) {
  return aws::testing::run_command(
      "env -i PATH=/usr/bin:/bin HOME=" + home +
      " AWS_ACCESS_KEY_ID=AKIDLOCALPEER AWS_SECRET_ACCESS_KEY=local-peer-secret AWS_DEFAULT_REGION=us-east-1"
      " AWS_EC2_METADATA_DISABLED=true AWS_PAGER= /usr/bin/aws " + args + " 2>&1");
}

}  // namespace quorvane::commands::testing

// In a gtest body: starts a peer into `var`, or skips (fails under CI) when it is missing.
#define NEED_PEER(var, start)                                                              \
  auto var = (start);                                                                      \
  if (!var || var->url().empty()) {                                                        \
    if (std::getenv("CI")) FAIL() << "peer server did not start";                          \
    GTEST_SKIP() << "peer server not available (npm ci in tests/dynalite, or the build)";  \
  }
