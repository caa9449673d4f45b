// Helpers for the cloud client's tests only: a loopback HTTP stub (Boost.Beast, one thread
// per connection, 127.0.0.1 and port 0), a scratch directory, scoped environment variables
// and a subprocess runner. The stub's Beast code lives in test_support.cc, compiled once.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::aws::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct StubReply {
  StubReply(unsigned s = 200, std::string b = "{}",
            std::vector<std::pair<std::string, std::string>> h = {}, int delay = 0)
      : status(s), body(std::move(b)), headers(std::move(h)), delay_ms(delay) {}
  unsigned status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms;  // wait before answering (cut short when the stub stops)
  // When not empty, the body is sent in chunked transfer encoding, one chunk per entry and
  // without Content-Length; `body` is then ignored.
  std::vector<std::string> chunks;
  // After the head and the first chunk (or the first half of `body`), wait this long
  // before sending the rest: a stalling server.
  int stall_ms = 0;
};

class StubServer {
 public:
  using Handler = std::function<StubReply(const RecordedRequest&)>;

  explicit StubServer(Handler handler);
  ~StubServer();

  unsigned short port() const;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  std::vector<RecordedRequest> requests();

 private:
  // Boost.Beast stays in test_support.cc, compiled once for every test that uses the stub.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
unsigned short closed_port();
// Whether something on 127.0.0.1 takes a connection at `port` now.
bool accepts_connections(unsigned short port);

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-aws-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string write(const std::string& rel, const std::string& text) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) variables for the scope; restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The variables that steer the client, all unset, and proxies off for loopback tests.
inline ScopedEnv clean_aws_env() {
  return ScopedEnv{{"AWS_CONFIG_FILE", std::nullopt},
                   {"AWS_SHARED_CREDENTIALS_FILE", std::nullopt},
                   {"AWS_ACCESS_KEY_ID", std::nullopt},
                   {"AWS_SECRET_ACCESS_KEY", std::nullopt},
                   {"AWS_SESSION_TOKEN", std::nullopt},
                   {"AWS_PROFILE", std::nullopt},
                   {"DYNAMODB_LOCAL_ENDPOINT", std::nullopt},
                   {"LOCAL_DYNAMO", std::nullopt},
                   {"QUORVANE_SSO_PORTAL_URL", std::nullopt},
                   {"http_proxy", std::nullopt},
                   {"HTTP_PROXY", std::nullopt},
                   {"https_proxy", std::nullopt},
                   {"HTTPS_PROXY", std::nullopt},
                   {"all_proxy", std::nullopt},
                   {"ALL_PROXY", std::nullopt},
                   {"no_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt}};
}

// Runs a shell command with stdin from a file; returns its exit status and stdout.
inline std::pair<int, std::string> run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::filesystem::path source_dir() {
  if (const char* s = std::getenv("QUORVANE_SOURCE_DIR")) return s;
  // Run by hand: the binary lies in <source>/build/bin.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

}  // namespace quorvane::aws::testing
