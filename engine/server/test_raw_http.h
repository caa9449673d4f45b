// Raw HTTP/1.1 over loopback sockets for the servers' tests: requests written byte for byte
// (framing no client library would send) and the answer read back as bytes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaloy::server::raw_http {

// A connected socket to 127.0.0.1:port whose reads give up after `read_limit`; -1 when the
// connection fails.
inline int connect_loopback(std::uint16_t port, std::chrono::seconds read_limit = std::chrono::seconds(20)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{static_cast<time_t>(read_limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends what the peer takes of `bytes`; false once it stopped taking them (closed).
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the peer sends until it closes (or the read limit passes).
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The status code of an answer's text; 0 when it is none.
inline int status_of(std::string_view answer) {
  if (answer.size() < 12 || answer.substr(0, 5) != "HTTP/") return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

struct RawAnswer {
  int status = 0;
  std::string text;
};

// One request on a connection of its own, written whole (as far as the server takes it);
// the server's answer, read until it closes. Requests should ask for "Connection: close".
inline RawAnswer round_trip(std::uint16_t port, std::string_view request) {
  RawAnswer out;
  int fd = connect_loopback(port);
  if (fd < 0) return out;
  send_all(fd, request);
  out.text = read_to_end(fd);
  out.status = status_of(out.text);
  ::close(fd);
  return out;
}

// Whether the server closes `fd` (end of file or reset) within `limit`, dropping what it
// sends meanwhile.
inline bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (::poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// A POST of ListTables whose body is sent chunked, with one trailer field after it.
inline std::string chunked_list_tables(std::string_view trailer_name, std::string_view trailer_value) {
  std::string r =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-amz-json-1.0\r\n"
      "X-Amz-Target: DynamoDB_20120810.ListTables\r\nX-Amz-Date: 20240101T000000Z\r\n"
      "Authorization: AWS4-HMAC-SHA256 Credential=a/b, SignedHeaders=host, Signature=c\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n";
  r += trailer_name;
  r += ": ";
  r += trailer_value;
  r += "\r\n\r\n";
  return r;
}

}  // namespace tessaloy::server::raw_http

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tessaloy::server::raw_http {

// A program run by a test, its standard input and output on pipes. Ended (SIGKILL) when
// dropped unless waited for.
class ChildProcess {
 public:
  // Starts `argv`; with `nofile_soft`, the child's descriptor limit is lowered to it first.
  ChildProcess(const std::vector<std::string>& argv, std::optional<rlim_t> nofile_soft = std::nullopt) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (nofile_soft) {
        rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = *nofile_soft;
        ::setrlimit(RLIMIT_NOFILE, &rl);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    out_ = ::fdopen(out[0], "r");
  }
  ~ChildProcess() {
    close_stdin();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its standard output, without the line feed; empty at its end.
  std::string read_line() {
    char buf[512];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return {};
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Waits at most `limit` for the child to end; its wait status, or none when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return status;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      ::usleep(10000);
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
  bool waited_ = false;
};

// A program built beside the running test binary (build/bin).
inline std::string built_program(std::string_view name) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

// A file of the source tree, found through QUORVANE_SOURCE_DIR (set by ctest) or else from
// the test binary's place in build/bin.
inline std::string source_file(std::string_view relative) {
  const char* dir = std::getenv("QUORVANE_SOURCE_DIR");
  std::string root = dir ? dir : built_program("../..");
  return root + "/" + std::string(relative);
}

// The descriptor limit's soft value set for a test's duration, and restored after.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftFileLimit(const SoftFileLimit&) = delete;
  SoftFileLimit& operator=(const SoftFileLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace tessaloy::server::raw_http
