// The assistant endpoint's transport over raw sockets: what a peer that does not follow the
// protocol, or follows it only half, gets; and that it cannot hold the program.
#include "src/mcp/transport/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>

#include "engine/server/serve.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/run_task.h"
#include "src/mcp/test_server.h"
#include "src/mcp/test_tools.h"

namespace quorvane::mcp::transport {
namespace {

using testing::StubServer;

// A loopback TCP client that reads with a time-out.
class RawClient {
 public:
  // Connects to the loopback address at once and keeps the outcome in `connected_`, so a refused
  // connection shows through connected() instead of an exception. The time-out bounds each single
  // recv, not a whole read_until: a peer that trickles bytes starts it anew with every piece.
  explicit RawClient(std::uint16_t port, int read_timeout_s = 30) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{read_timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Loops because ::send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // connection into a false return; without it SIGPIPE could end the whole test process. True
  // means the kernel took the bytes, not that the server has read them.
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until `marker` has arrived, the peer closed, or the read timed out.
  std::string read_until(const std::string& marker = {}) {
    std::string out;
    char buf[16384];
    for (;;) {
      // The search covers all the text gathered so far, so a marker split over two reads is still
      // found. With an empty marker only a close, an error or the time-out ends the loop.
      if (!marker.empty() && out.find(marker) != std::string::npos) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        // recv gives 0 for an orderly close and -1 for a time-out or a reset, so the flag tells a
        // server that hung up from one that merely stayed silent. Leaving through the marker does
        // not touch it.
        closed_by_peer_ = n == 0;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool closed_by_peer() const { return closed_by_peer_; }
  void close() {
    // The reset to -1 lets the destructor run after an explicit close() without closing a
    // descriptor number that something else may have been given since.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_by_peer_ = false;
};

// Leaves out the blank line that ends a head, so a caller must add "\r\n" itself. A Host line in
// `extra` takes the place of the default one, which lets a test control exactly how many are sent;
// the valid bearer is added in every case.
std::string head(const StubServer& s, const std::string& method, const std::vector<std::string>& extra = {}) {
  std::string out = method + " /mcp HTTP/1.1\r\n";
  bool host = false;
  for (const auto& h : extra) host = host || h.rfind("Host:", 0) == 0;
  if (!host) out += "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  out += "Authorization: Bearer " + s.token() + "\r\n";
  for (const auto& h : extra) out += h + "\r\n";
  return out;
}

// Content-Length counts the bytes of `body`, and `extra` goes after the standard headers. The
// result is a whole request, blank line included.
std::string post(const StubServer& s, const std::string& body, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers = {"Content-Type: application/json", "Accept: application/json, text/event-stream",
                                      "Content-Length: " + std::to_string(body.size())};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return head(s, "POST", headers) + "\r\n" + body;
}

// Gives 0 for whatever does not begin with an HTTP/1.1 status line, such as the empty text of a
// connection closed unanswered. The prefix is 9 characters long, so for "HTTP/1.1 431 ..." atoi
// starts at the 4 and stops at the space.
int status_of(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Builds its requests by hand because head() would add the valid token. Only a request with no
// Authorization header gets the "no bearer token" text; a wrong token and another scheme share the
// second one.
TEST(McpTransportTest, TheBearerRefusalCarriesItsChallengeAndAShortJsonBody) {
  StubServer s;
  struct Case {
    std::string what;
    std::string authorization;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"none", "", "The request has no bearer token (Authorization: Bearer <token>)."},
      {"wrong", "Authorization: Bearer " + std::string(64, 'z'), "The bearer token is not this server's."},
      {"other scheme", "Authorization: Basic eDp5", "The bearer token is not this server's."},
  };
  for (const auto& c : cases) {
    RawClient client(s.port());
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Accept: application/json, text/event-stream\r\nContent-Length: " +
                          std::to_string(kPing.size()) + "\r\n";
    // The empty case sends no header line at all, which is not the same as a header with an empty
    // value.
    if (!c.authorization.empty()) request += c.authorization + "\r\n";
    ASSERT_TRUE(client.send(request + "\r\n" + kPing));
    const std::string body = R"({"error":"invalid_token","error_description":")" + c.description + R"("})";
    const std::string answer = client.read_until(body);
    EXPECT_EQ(status_of(answer), 401) << c.what << ": " << answer;
    EXPECT_NE(answer.find("\r\nWWW-Authenticate: Bearer\r\n"), std::string::npos) << c.what << ": " << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << c.what << ": " << answer;
    // Pins the body exactly: it directly follows the blank line, and nothing read comes after it.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << c.what << ": " << answer;
  }
}

// The first case is the control: it shows that this Host and Origin pass, so the 400 of the others
// comes from the repetition. Identical copies are refused too, so agreement between the values
// does not help.
TEST(McpTransportTest, ARepeatedHostOrOriginIsRefused) {
  StubServer s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port());
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(s.port());
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"one of each", {host, origin}, 200},
      {"two hosts", {host, "Host: evil.example"}, 400},
      {"the same host twice", {host, host}, 400},
      {"two origins", {host, origin, "Origin: http://evil.example"}, 400},
      {"the same origin twice", {host, origin, origin}, 400},
  };
  for (const auto& c : cases) {
    RawClient client(s.port());
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    ASSERT_TRUE(client.send(post(s, init, c.headers)));
    // Stops at the end of the head, since the status is all that is compared and a 200 goes on
    // with a body.
    const std::string answer = client.read_until("\r\n\r\n");
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer;
  }
}

// The head lacks its blank line and so never completes. The client's own read time-out, 60 s, must
// stay above the 40 s upper bound, or a silent server could end the read before the bound is
// tested.
TEST(McpTransportTest, AHalfSentHeadIsClosedWithinTheHeadTimeout) {
  StubServer s;
  RawClient client(s.port(), 60);
  // Taken after the connection was opened, while the server counts from the opening itself; the
  // measured wait can therefore fall a little short of ten seconds, which the lower bound of nine
  // allows for.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  const std::string answer = client.read_until();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(client.closed_by_peer());
  // Ten seconds by the server's clock; generous bounds for a loaded machine.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(40));
}

TEST(McpTransportTest, WhatTheParserRefusesOrThrowsOnIsAnsweredAndTheServerGoesOn) {
  StubServer s;
  const std::string big(70000, 'a');
  // Ends with the blank line, so whatever a case appends is already chunked body.
  const std::string chunked_head = head(s, "POST", {"Content-Type: application/json",
                                                    "Accept: application/json, text/event-stream",
                                                    "Transfer-Encoding: chunked"}) + "\r\n";
  // Chunk sizes are written in hexadecimal: `kPing` has 40 bytes, so the size line reads 28.
  std::ostringstream hex;
  hex << std::hex << kPing.size();
  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  // Both trailer cases first send a complete chunk and the closing zero chunk, which leaves the
  // trailer field as the only thing to refuse. Their values lie on either side of 65,536 bytes.
  // The same 70,000 bytes give 431 in the head but 400 in a trailer.
  const std::vector<Case> cases = {
      {"a trailer field of 65,534 bytes", chunked_head + hex.str() + "\r\n" + kPing + "\r\n0\r\nX-T: " +
                                              std::string(65534, 'b') + "\r\n\r\n", 400},
      {"a trailer field of 70,000 bytes", chunked_head + hex.str() + "\r\n" + kPing + "\r\n0\r\nX-T: " + big +
                                              "\r\n\r\n", 400},
      {"a head over 64 KiB", head(s, "GET", {"X-Big: " + big}) + "\r\n", 431},
      {"a broken chunk size", chunked_head + "zz\r\n", 400},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawClient client(s.port());
    ASSERT_TRUE(client.send(c.request)) << c.what;
    const std::string answer = client.read_until("\r\n\r\n");
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
  }
  // Still serving.
  EXPECT_EQ(s.post(kPing, {"-H", "Mcp-Session-Id: " + s.open_session()}).status, 200);
}

// The id of the priming event is all the client keeps from its first connection. Handed back as
// Last-Event-ID, it must be enough to get the answer to call 7 on a new connection.
TEST(McpTransportTest, AnAnswerLostWithItsConnectionIsResumedWithLastEventId) {
  StubServer s;
  const std::string sid = s.open_session();
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"slow","arguments":{"ms":300}}})";
  std::string primed;
  {
    RawClient client(s.port());
    ASSERT_TRUE(client.send(post(s, call, {"Mcp-Session-Id: " + sid})));
    // The priming event is the one with empty data, so this returns before the answer, while the
    // 300 ms call should still be running.
    const std::string got = client.read_until("data: \n\n");
    const auto at = got.find("id: ");
    ASSERT_NE(at, std::string::npos) << got;
    // Cuts out the text between "id: " and the end of its line. With `at` 100 and the newline at
    // 107, the length is 107 - 100 - 4 = 3 characters, starting at 104.
    primed = got.substr(at + 4, got.find('\n', at) - at - 4);
    // Gone before the answer: the server writes it to a connection nobody reads.
  }
  // Well past the 300 ms given to the call, so the answer should be finished before anyone asks
  // for it again and has to come from what the session kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  RawClient again(s.port());
  ASSERT_TRUE(again.send(head(s, "GET", {"Accept: text/event-stream", "Mcp-Session-Id: " + sid,
                                         "Last-Event-ID: " + primed}) +
                         "\r\n"));
  const std::string resumed = again.read_until(R"("id":7,"result")");
  EXPECT_EQ(status_of(resumed), 200) << resumed;
  EXPECT_NE(resumed.find(R"({"jsonrpc":"2.0","id":7,"result":)"), std::string::npos) << resumed;
}

// The count includes "." and ".." and the descriptor opendir itself holds. That surplus is the
// same in each call, so only the difference of two counts means anything. Gives 0 when the
// directory cannot be opened.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Clients and server share this process, so both ends of a served connection count against one
// descriptor table, the same one the store and the local database need for their files.
TEST(McpTransportTest, TwoThousandIdleConnectionsHoldNeitherTheDescriptorsNorTheOtherServers) {
  testing::ToolHarness h;
  h.local_table("db1", "Tab");
  h.f.expose("localdb:db1", "readWrite", true);
  server::McpServer server;
  const std::string token(64, 'd');
  auto port = lib::testing::run_task(h.f.rt, server.start(h.f.state(), token, 0), std::chrono::seconds(10));
  ASSERT_TRUE(port) << port.error();
  const std::size_t before = open_descriptors();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<RawClient>(*port, 2));
    ASSERT_TRUE(idle.back()->connected()) << i;
    // Mixes connections that send nothing with ones stuck inside a head. The result of send is
    // ignored because a connection over the cap may already have been closed by the server.
    if (i % 2 == 0) idle.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // half a head
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Our 2,000 client ends plus at most the server's cap of its own.
  const std::size_t during = open_descriptors();
  // With the default cap the bound is 2000 + 256 + 50 = 2306. The counts are unsigned, so a failed
  // second count of 0 would wrap to a huge difference and fail here rather than pass.
  EXPECT_LT(during - before, 2000u + ServerOptions{}.max_connections + 50u) << during << " vs " << before;
  // The store and a local database still take writes.
  h.f.set_store("someKey", {{"still", "writable"}});
  EXPECT_EQ(h.ok("put_item", {{"source", "localdb:db1"}, {"table", "Tab"}, {"item", {{"pk", "a"}, {"sk", 1}}}})["ok"],
            true);
  idle.clear();
  // Once they are gone the endpoint answers again.
  bool answered = false;
  // The server frees its places only as it notices the closed clients, so early tries may still be
  // turned away. Up to 50 tries with 200 ms between them give it about ten seconds.
  for (int i = 0; i < 50 && !answered; ++i) {
    auto r = testing::curl({"-H", "Authorization: Bearer " + token, "-X", "DELETE"},
                           "http://127.0.0.1:" + std::to_string(*port) + "/mcp");
    answered = r.status == 400;  // no session named: the transport itself answered
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(answered);
  // Waits for the stop while the harness's runtime is still alive to run it.
  lib::testing::run_task(h.f.rt, server.stop(), std::chrono::seconds(10));
}

TEST(McpTransportTest, CleartextHttp2ByPriorKnowledgeAndByUpgradeOnTheSamePort) {
  StubServer s;
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
  // Hides the helper post() in this test: here the name holds curl arguments, not a raw request.
  const std::vector<std::string> post = {"-H", "Authorization: Bearer " + s.token(), "-H",
                                         "Content-Type: application/json", "-H",
                                         "Accept: application/json, text/event-stream"};
  // Takes `a` by value, so the shared argument lists stay unchanged from one call to the next.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The first mode speaks HTTP/2 from the first byte; the second begins with an HTTP/1.1 request
  // that asks for the upgrade. Both must then behave alike.
  for (const std::string mode : {"--http2-prior-knowledge", "--http2"}) {
    auto opened = testing::curl(with(post, {mode, "--data-binary", init}), s.url());
    EXPECT_EQ(opened.status, 200) << mode << ": " << opened.headers << opened.body;
    // Over HTTP/2 the answer is the whole JSON body (the transport allows it instead of an
    // event stream); curl saw an HTTP/2 response, after a 101 when it upgraded.
    EXPECT_NE(opened.headers.find("HTTP/2 200"), std::string::npos) << mode << ": " << opened.headers;
    // Compares two booleans, so it checks both ways: the 101 must be there after an upgrade and
    // must be absent with prior knowledge.
    EXPECT_EQ(opened.headers.find("HTTP/1.1 101") != std::string::npos, mode == "--http2") << opened.headers;
    EXPECT_EQ(opened.header("content-type"), "application/json") << mode;
    EXPECT_EQ(opened.body.rfind(R"({"jsonrpc":"2.0","id":1,"result":{)", 0), 0u) << mode << ": " << opened.body;
    EXPECT_NE(opened.body.find(R"("protocolVersion":"2025-06-18")"), std::string::npos) << opened.body;
    const std::string sid = opened.header("mcp-session-id");
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens. The later calls depend on this
    // id, hence ASSERT.
    ASSERT_EQ(sid.size(), 36u) << mode << ": " << opened.headers;

    const std::vector<std::string> session = {mode, "-H", "Mcp-Session-Id: " + sid};
    auto listed = testing::curl(
        with(post, with(session, {"--data-binary", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"})), s.url());
    EXPECT_EQ(listed.status, 200) << mode;
    EXPECT_NE(listed.body.find(R"("name":"echo")"), std::string::npos) << mode << ": " << listed.body;
    auto noted = testing::curl(
        with(post, with(session, {"--data-binary", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"})),
        s.url());
    EXPECT_EQ(noted.status, 202) << mode;
    // The same checks as over HTTP/1.1.
    EXPECT_EQ(testing::curl({mode, "--data-binary", init}, s.url()).status, 401) << mode;
    EXPECT_EQ(testing::curl(with(post, {mode, "-H", "Mcp-Session-Id: nope", "--data-binary", init}), s.url()).status,
              400)
        << mode;
    EXPECT_EQ(testing::curl(with(post, {mode, "-X", "GET"}), s.url()).status, 405) << mode;
    EXPECT_EQ(testing::curl(with(post, with(session, {"-X", "DELETE"})), s.url()).status, 200) << mode;
    // The session was deleted just above, so its id is now unknown: 404, unlike the 400 for a
    // request that names no session.
    EXPECT_EQ(testing::curl(with(post, with(session, {"--data-binary", R"({"jsonrpc":"2.0","id":3,"method":"ping"})"})),
                            s.url())
                  .status,
              404)
        << mode;
  }
}

// A transport with short limits, open to every request (no gate), over the stub tools.
struct ShortLimits {
  // Port 0 lets the system pick a free port, which tests read back through server->port(). Since
  // the gate lets everything through, requests need no Authorization header.
  explicit ShortLimits(ServerOptions options) {
    auto strand = boost::asio::make_strand(rt.executor());
    auto listener = tessaloy::server::bind_loopback(strand, 0);
    EXPECT_TRUE(listener) << listener.error();
    server = HttpServer::create(strand, std::move(*listener),
                                [](const RequestHead&) -> std::optional<Refusal> { return std::nullopt; },
                                &testing::make_stub_handler, options);
    server->start([](const std::string&) {});
  }
  // stop_soon() has to come before rt.stop(), because the closing it sets off runs on that
  // runtime.
  ~ShortLimits() {
    server->stop_soon();
    rt.stop();
  }
  // Declared before `server` so that it is built first and destroyed last; the server's strand
  // runs on its executor.
  lib::Runtime rt{lib::Runtime::Options{2, 2}};
  std::shared_ptr<HttpServer> server;
};

// One-second limits replace the defaults of 10, 30 and 60 seconds, so that every time-out can be
// waited for in turn.
TEST(McpTransportTest, BodyAndIdleTimeOutsAndTheConnectionCap) {
  ServerOptions options;
  options.head_timeout = std::chrono::milliseconds(1000);
  options.body_timeout = std::chrono::milliseconds(1000);
  options.idle_timeout = std::chrono::milliseconds(1000);
  options.max_connections = 4;
  ShortLimits t(options);
  const std::uint16_t port = t.server->port();
  const std::string start = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Accept: application/json, text/event-stream\r\n";
  {
    // Half a body: closed, unanswered.
    RawClient client(port);
    // Announces 100 bytes and sends 10, so the head is complete and it is the body's time-out that
    // runs out.
    ASSERT_TRUE(client.send(start + "Content-Length: 100\r\n\r\n{\"jsonrpc\""));
    EXPECT_EQ(client.read_until(), "");
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    // A kept-alive connection answered once, then left idle: closed.
    RawClient client(port);
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
    ASSERT_TRUE(client.send(start + "Content-Length: " + std::to_string(init.size()) + "\r\n\r\n" + init));
    // Without a marker this returns on the server's close, not when the answer is in. A close seen
    // after a 200 is therefore the idle time-out at work.
    const std::string answer = client.read_until();
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_TRUE(client.closed_by_peer());
  }
  // Four idle connections fill the cap; a fifth is answered 503 and closed at once.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(port));
  // connect() can succeed before the accept loop has taken the connection, so this gives the
  // server time to count all four. It must stay well under the one-second head time-out, which
  // would free the places again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient fifth(port);
  // The fifth client sends nothing, so the 503 cannot depend on a request having been read.
  const std::string busy = fifth.read_until();
  EXPECT_EQ(status_of(busy), 503) << busy;
  // Once the time-out has closed them, the server takes connections again.
  for (auto& c : idle) EXPECT_EQ(c->read_until(), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient later(port);
  // Names no session, so a 400 shows that the request reached the transport's own checks; a full
  // server would have answered 503.
  ASSERT_TRUE(later.send("DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(later.read_until("\r\n\r\n")), 400);
}

}  // namespace
}  // namespace quorvane::mcp::transport
