/*
 * Supplies the loopback peers, port searches and command harness that connection tests run
 * against. Ports come from one helper that binds a socket and reads back the number the kernel
 * gave it; the silent listener keeps that socket, while the port searches close it and return only
 * the number. The harness makes its data directory before the command harness that resolves to it,
 * and tears them down in the opposite order. Its ok and err both go through call, so a command
 * without a reply is recorded as a failure before its result is judged.
 */
#include "src/local_connections/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "src/commands/connection_policy/connection_policy.h"
#include "src/lib/runtime.h"
#include "src/local_connections/commands.h"

namespace quorvane::local_connections::testing {

namespace {

// A socket bound to 127.0.0.1:port (0: any); -1 when the port is taken.
int bound_socket(std::uint16_t port, std::uint16_t* actual) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // With port 0 the kernel picks the port during bind, so addr still says 0 until getsockname
  // rewrites it.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (actual != nullptr) *actual = ntohs(addr.sin_port);
  return fd;
}

bool port_free(std::uint16_t port) {
  int fd = bound_socket(port, nullptr);
  // Failure to create a socket also counts as not free.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The detector's commands are there once a test has added one.
void register_connection_commands(lib::Registration& r) {
  r.add(&commands::register_commands);
  r.add(&detector::register_commands);
  r.add(&quorvane::commands::connection_policy::register_commands);
}

}  // namespace

SilentListener::SilentListener() {
  fd_ = bound_socket(0, &port_);
  // Nothing calls accept: the kernel completes connections from the backlog, so a client connects
  // and then waits for an answer that does not come. If the bind failed, the port stays 0.
  if (fd_ >= 0) ::listen(fd_, 64);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t port_of(const PeerServer* peer) {
  if (peer == nullptr || peer->url().empty()) return 0;
  auto colon = peer->url().rfind(':');
  return static_cast<std::uint16_t>(std::stoi(peer->url().substr(colon + 1)));
}

std::unique_ptr<PeerServer> start_tessaloy_serve_on(std::uint16_t port) {
  // A binary that is not there gives null, not a test failure, so callers check the pointer first.
  auto bin = quorvane::commands::testing::tessaloy_serve_binary();
  if (!std::filesystem::exists(bin)) return nullptr;
  return std::make_unique<PeerServer>(std::vector<std::string>{bin.string(), "--port", std::to_string(port)});
}

std::unique_ptr<PeerServer> start_python_http_server() {
  // http.server's own server class, announced the way PeerServer reads it; it also ends
  // when its standard input closes.
  static const std::string script =
      "import http.server, sys, threading\n"
      "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
      "    def log_message(self, *args): pass\n"
      "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)\n"
      "print('listening on 127.0.0.1:%d' % s.server_address[1], flush=True)\n"
      "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
      "sys.stdin.read()\n";
  // The script serves from a daemon thread, so the process can exit as soon as the main thread's
  // read of standard input returns. It flushes the announcement because Python buffers output to a
  // pipe.
  if (!std::filesystem::exists("/usr/bin/python3")) return nullptr;
  return std::make_unique<PeerServer>(std::vector<std::string>{"/usr/bin/python3", "-c", script});
}

std::uint16_t free_port_pair_base() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t p = 0;
    int fd = bound_socket(0, &p);
    if (fd < 0) continue;
    ::close(fd);
    // The bound keeps p + 2 at 65534 or less, so the cast cannot wrap. Nothing stays reserved
    // after the return, and p + 1 is not checked. After 50 failed attempts the answer is 0.
    if (p < 65533 && port_free(p) && port_free(static_cast<std::uint16_t>(p + 2))) return p;
  }
  return 0;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check after the deadline catches a condition that came true during the last sleep,
  // and makes a limit of 0 still ask once.
  return done();
}

ConnectionsHarness::ConnectionsHarness() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and test name keep parallel runs apart. This needs a running test, because
  // current_test_info is null outside one.
  root_ = std::filesystem::path(::testing::TempDir()) /
          ("connections_test_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  std::filesystem::remove_all(root_);
  data_dir_ = root_ / "com.quorvane.desktop";
  std::filesystem::create_directories(data_dir_);
  // A local copy lets the lambda hold its own path instead of capturing this.
  auto dir = data_dir_;
  harness_ = std::make_unique<lib::testing::CommandHarness>(
      &register_connection_commands, [dir] { return common::Result<std::filesystem::path>(dir); },
      lib::Runtime::Options{2, 4});
}

ConnectionsHarness::~ConnectionsHarness() {
  // Members are destroyed only after this body, so the command harness is reset by hand before its
  // directory goes. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  harness_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

lib::testing::CallReply ConnectionsHarness::call(const std::string& name, const std::string& args) {
  auto r = harness_->call(name, args);
  EXPECT_TRUE(r.replied) << name;
  return r;
}

std::string ConnectionsHarness::ok(const std::string& name, const std::string& args) {
  auto r = call(name, args);
  EXPECT_TRUE(r.ok) << name << " " << args << " -> " << r.payload;
  return r.payload;
}

std::string ConnectionsHarness::err(const std::string& name, const std::string& args) {
  auto r = call(name, args);
  EXPECT_FALSE(r.ok) << name << " " << args << " -> " << r.payload;
  // A payload that is a JSON string comes back without its quotes and escapes; other payloads come
  // back as they are.
  auto v = common::json::Value::parse(r.payload, nullptr, false);
  return v.is_string() ? v.get<std::string>() : r.payload;
}

detector::LocalConnectionDetector& ConnectionsHarness::add_detector(detector::DetectorOptions options) {
  auto d = detector::LocalConnectionDetector::with_options(std::move(options));
  EXPECT_TRUE(d.ok());
  // The reference names the detector itself, not the handle to it, so it stays valid when the
  // handle moves into the services.
  auto& ref = **d;
  harness_->services().put(std::move(d).value());
  return ref;
}

std::vector<std::string> ConnectionsHarness::change_events() {
  std::vector<std::string> out;
  for (const auto& e : harness_->shell().events()) {
    if (e.name == detector::kChangedEvent) out.push_back(e.payload_json);
  }
  return out;
}

std::string ConnectionsHarness::status() { return ok("get_detector_status"); }

}  // namespace quorvane::local_connections::testing
