/*
 * Runs local DynamoDB-compatible servers as child processes and learns each address from the first
 * line printed. The constructor forks and execs, then blocks reading that line; the destructor
 * terminates and reaps the child. The start functions return null when a needed program is
 * missing.
 */
#include "src/commands/streaming/test_peers.h"

#include <regex>

namespace quorvane::commands::testing {

PeerServer::PeerServer(std::vector<std::string> argv) {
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
    // _exit skips the exit handlers and buffered output that the fork copied from the test
    // process.
    _exit(127);
  }
  // With our copy of the write end closed, a child that dies early ends the read below instead of
  // hanging it.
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
PeerServer::~PeerServer() {
  // pid_ stays -1 when a pipe or the fork fails, and kill(-1) would signal every process we may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdin_ >= 0) close(stdin_);
  if (out_ >= 0) close(out_);
}

std::filesystem::path dynalite_script() {
  return aws::testing::source_dir() / "tests" / "dynalite" / "serve.mjs";
}
bool dynalite_installed() {
  return std::filesystem::exists(aws::testing::source_dir() / "tests" / "dynalite" /
                                 "node_modules" / "dynalite");
}
std::optional<std::string> node_binary() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"}) {
    if (std::filesystem::exists(p)) return std::string(p);
  }
  return std::nullopt;
}

std::unique_ptr<PeerServer> start_dynalite() {
  auto node = node_binary();
  if (!node || !dynalite_installed()) return nullptr;
  return std::make_unique<PeerServer>(std::vector<std::string>{*node, dynalite_script().string(), "0"});
}

std::filesystem::path tessaloy_serve_binary() {
  // Looks beside the running test binary, whatever the working directory.
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "tessaloy-serve";
}
std::unique_ptr<PeerServer> start_tessaloy_serve() {
  auto bin = tessaloy_serve_binary();
  if (!std::filesystem::exists(bin)) return nullptr;
  return std::make_unique<PeerServer>(std::vector<std::string>{bin.string(), "--port", "0"});
}

}  // namespace quorvane::commands::testing
