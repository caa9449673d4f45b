/*
 * Runs a tool server on a loopback port with a stub handler behind it and sends it requests
 * through curl as a child process. `StubServer` starts the server on its own runtime and keeps the
 * port it was given. `post` adds the token and the protocol headers, and `curl` gathers head, body
 * and status from scratch files into one reply. `open_session` performs the initialize request and
 * returns the session id for a test to send with later requests.
 */
#include "src/mcp/test_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "common/text/ascii.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::mcp::testing {

namespace {

namespace asio = boost::asio;
using transport::Json;
using transport::RpcResult;

class StubHandler : public transport::SessionHandler {
 public:
  asio::awaitable<RpcResult> initialize(Json params) override {
    co_return Json{{"protocolVersion", transport::negotiate_protocol_version(params)},
                   {"capabilities", {{"tools", Json::object()}}},
                   {"serverInfo", {{"name", "stub"}, {"version", "0"}}}};
  }
  asio::awaitable<RpcResult> list_tools(Json) override {
    Json schema = {{"type", "object"}};
    co_return Json{{"tools",
                    {{{"name", "echo"}, {"description", "Echoes its arguments"}, {"inputSchema", schema}},
                     {{"name", "slow"}, {"description", "Answers after a while"}, {"inputSchema", schema}}}}};
  }
  // An unknown name is answered with an RPC error, not with a result marked `isError`. Both known
  // tools return their arguments as JSON text, so {"ms":50} comes back as that same text.
  asio::awaitable<RpcResult> call_tool(Json params) override {
    std::string name = params.value("name", "");
    Json args = params.value("arguments", Json::object());
    if (name == "slow") {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(args.value("ms", 500)));
      // `as_tuple` delivers a timer error as a value instead of an exception, so a wait that ends
      // early still goes on to the reply.
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
    } else if (name != "echo") {
      co_return common::Err{RpcError{kInvalidParams, "tool not found"}};
    }
    co_return Json{{"content", {{{"type", "text"}, {"text", args.dump()}}}}, {"isError", false}};
  }
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using common::text::to_lower_ascii;

}  // namespace

std::shared_ptr<transport::SessionHandler> make_stub_handler() { return std::make_shared<StubHandler>(); }

std::string CurlReply::header(const std::string& name) const {
  std::istringstream in(headers);
  std::string line;
  // The colon belongs to the search text, so asking for "mcp-session" does not match a
  // "Mcp-Session-Id" line.
  const std::string want = to_lower_ascii(name) + ":";
  while (std::getline(in, line)) {
    if (to_lower_ascii(line).rfind(want, 0) == 0) {
      // Cut from the original line, not the lowered one, to keep the value's letter case. The
      // carriage return that `getline` leaves must go too, or a session id could not be sent back
      // unchanged.
      std::string v = line.substr(want.size());
      while (!v.empty() && (v.front() == ' ')) v.erase(v.begin());
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
      return v;
    }
  }
  return "";
}

CurlReply curl(const std::vector<std::string>& args, const std::string& url) {
  auto dir = std::filesystem::temp_directory_path() / ("mcp-curl-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  auto head = dir / "head", body = dir / "body", code = dir / "code";
  // Head, body and status each get their own file: `-w` prints the status to standard output,
  // which the child redirects to `code`.
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-D", head.string(), "-o", body.string(), "-w",
                                   "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  // curl is executed without a shell, so quotes and spaces in a JSON body need no escaping.
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::freopen(code.c_str(), "w", stdout);
    (void)out;
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  CurlReply r;
  // 127 means that curl could not be executed, -1 that it did not exit normally.
  r.exit_code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.headers = read_file(head);
  r.body = read_file(body);
  std::string c = read_file(code);
  // Without an HTTP response curl prints 000, which becomes 0, the same as an empty file.
  r.status = c.empty() ? 0 : std::atoi(c.c_str());
  std::filesystem::remove_all(dir);
  return r;
}

// Port 0 lets the system choose a free port, and the start returns the real one. The check is not
// fatal because gtest's fatal assertions can't be used in a constructor.
StubServer::StubServer(std::string token) : token_(std::move(token)), runtime_(lib::Runtime::Options{2, 2}) {
  auto started = lib::testing::run_task(runtime_, server_.start_with(runtime_, &make_stub_handler, token_, 0),
                                        std::chrono::seconds(10));
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  if (started) port_ = *started;
}

// The server goes first, since it runs on this runtime.
StubServer::~StubServer() {
  server_.stop_now();
  runtime_.stop();
}

std::string StubServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void StubServer::stop() {
  auto stopped = lib::testing::run_task(runtime_, server_.stop(), std::chrono::seconds(10));
  EXPECT_TRUE(stopped.ok());
}

void StubServer::restart() {
  stop();
  // Passes the earlier port instead of 0, so URLs a test already holds stay valid. The stop has to
  // finish first to free that port.
  auto started = lib::testing::run_task(runtime_, server_.start_with(runtime_, &make_stub_handler, token_, port_),
                                        std::chrono::seconds(10));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, port_);
}

CurlReply StubServer::post(const std::string& body, const std::vector<std::string>& extra) const {
  std::vector<std::string> args = {"-X", "POST", "-H", "Authorization: Bearer " + token_, "-H",
                                   "Content-Type: application/json", "-H",
                                   "Accept: application/json, text/event-stream", "--data-binary", body};
  args.insert(args.end(), extra.begin(), extra.end());
  return curl(args, url());
}

std::string StubServer::open_session() const {
  auto r = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  EXPECT_EQ(r.status, 200) << r.body;
  return r.header("mcp-session-id");
}

}  // namespace quorvane::mcp::testing
