// Helpers for the cloud client's tests only: a loopback HTTP stub (Boost.Beast, one thread
// per connection, 127.0.0.1 and port 0), a scratch directory, scoped environment variables
// and a subprocess runner.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorvane::aws::testing {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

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

  explicit StubServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(ioc_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~StubServer() {
    stop_ = true;
    {
      // Wake the blocking accept.
      boost::system::error_code ec;
      tcp::socket s(ioc_);
      s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ec);
    }
    accept_thread_.join();
    for (auto& t : connections_) t.join();
  }

  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stop_) break;
      if (ec) continue;
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      boost::system::error_code ec;
      bhttp::read(socket, buffer, req, ec);
      if (ec) return;
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rec.headers[name] = std::string(f.value());
      }
      rec.body = req.body();
      {
        std::lock_guard lock(mu_);
        requests_.push_back(rec);
      }
      StubReply reply = handler_(rec);
      if (reply.delay_ms > 0) pause(reply.delay_ms);
      if (!reply.chunks.empty() || reply.stall_ms > 0) {
        if (!write_raw(socket, reply, req.version())) return;
        continue;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
      res.set(bhttp::field::content_type, "application/x-amz-json-1.0");
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      bhttp::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  // Sleeps in small steps, so a stopping stub never waits for a long delay to pass.
  void pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The reply written by hand: chunked, or with a pause in the middle of the body.
  bool write_raw(tcp::socket& socket, const StubReply& reply, unsigned version) {
    std::string head = "HTTP/1." + std::to_string(version % 10) + " " +
                       std::to_string(reply.status) + " " +
                       std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))) +
                       "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    const bool chunked = !reply.chunks.empty();
    std::vector<std::string> pieces;
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      for (const auto& c : reply.chunks) {
        if (c.empty()) continue;  // an empty chunk would end the body early
        std::ostringstream size;
        size << std::hex << c.size();
        pieces.push_back(size.str() + "\r\n" + c + "\r\n");
      }
      pieces.push_back("0\r\n\r\n");
    } else {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      pieces.push_back(reply.body.substr(0, reply.body.size() / 2));
      pieces.push_back(reply.body.substr(reply.body.size() / 2));
    }
    head += "Connection: close\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(head), ec);
    for (std::size_t i = 0; i < pieces.size() && !ec; ++i) {
      if (i == 1 && reply.stall_ms > 0) pause(reply.stall_ms);
      if (stop_) return false;
      boost::asio::write(socket, boost::asio::buffer(pieces[i]), ec);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return false;  // the connection ends with this reply
  }

  Handler handler_;
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<std::thread> connections_;  // touched by the accept thread only, until stop
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline unsigned short closed_port() {
  boost::asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  auto p = a.local_endpoint().port();
  a.close();
  return p;
}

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
