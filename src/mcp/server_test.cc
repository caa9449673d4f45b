// The assistant endpoint through real curl requests: the checks in front of the transport,
// the transport's answers, stop and restart.
#include "src/mcp/server.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json/record.h"
#include "src/lib/testing/run_task.h"
#include "src/mcp/test_server.h"

namespace quorvane::mcp::server {
namespace {

using testing::curl;
using testing::StubServer;

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
// Uses kInit, so it must stay defined after it: globals of one source file are initialised in
// order of definition. `--data-binary` makes curl send a POST with the body unchanged.
const std::vector<std::string> kMcpHeaders = {"-H", "Content-Type: application/json", "-H",
                                              "Accept: application/json, text/event-stream", "--data-binary", kInit};

// `a` is taken by value, so the shared header lists passed in are left as they were.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Cases that break two rules at once prove the order: a foreign host without a token gives 401, so
// the token comes first, and a foreign host on "/x" gives 403, so the host comes before the path.
TEST(McpEndpointTest, BearerHostOriginAndRoutingComeInThatOrder) {
  StubServer s;
  const std::string t = s.token();
  std::string changed = t;
  // Keeps the length and alters one character. The case relies on the stub's token not already
  // ending in "b".
  changed.back() = 'b';
  const std::string port = std::to_string(s.port());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int status;
  };
  // The token cases cover the exact scheme spelling, a single space, the length and the last
  // character. "/mcpx" has a valid token, so its 404 can come only from the path rule.
  const std::vector<Case> cases = {
      {"exact token", {"-H", "Authorization: Bearer " + t}, "/mcp", 200},
      {"no header", {}, "/mcp", 401},
      {"lower-case scheme", {"-H", "Authorization: bearer " + t}, "/mcp", 401},
      {"two spaces", {"-H", "Authorization: Bearer  " + t}, "/mcp", 401},
      {"one character missing", {"-H", "Authorization: Bearer " + t.substr(1)}, "/mcp", 401},
      {"last character changed", {"-H", "Authorization: Bearer " + changed}, "/mcp", 401},
      {"scheme alone", {"-H", "Authorization: Bearer "}, "/mcp", 401},
      {"other path with token", {"-H", "Authorization: Bearer " + t}, "/other", 404},
      {"other path without token", {}, "/other", 401},
      {"prefix is not the path", {"-H", "Authorization: Bearer " + t}, "/mcpx", 404},
      {"foreign host", {"-H", "Authorization: Bearer " + t, "-H", "Host: evil.example"}, "/mcp", 403},
      {"foreign host without token", {"-H", "Host: evil.example"}, "/mcp", 401},
      {"foreign host outside the path", {"-H", "Authorization: Bearer " + t, "-H", "Host: evil.example"}, "/x", 403},
      {"localhost host", {"-H", "Authorization: Bearer " + t, "-H", "Host: localhost:1"}, "/mcp", 200},
      {"foreign origin", {"-H", "Authorization: Bearer " + t, "-H", "Origin: http://evil.example"}, "/mcp", 403},
      {"loopback origin", {"-H", "Authorization: Bearer " + t, "-H", "Origin: http://127.0.0.1:" + port}, "/mcp", 200},
  };
  for (const auto& c : cases) {
    // Every case sends the same valid initialize request, so a status other than 200 is due to the
    // case's own headers or path.
    auto r = curl(with(c.args, kMcpHeaders), s.url(c.path));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.headers;
    if (c.status == 401) {
      // The bearer scheme's challenge and a short JSON body naming the problem.
      EXPECT_EQ(r.header("www-authenticate"), "Bearer") << c.name;
      EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
      EXPECT_TRUE(r.body.starts_with(R"({"error":"invalid_token","error_description":")")) << c.name << ": " << r.body;
    } else if (c.status != 200) {
      // The other refusals, 403 and 404, say nothing beyond their status.
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_EQ(r.header("www-authenticate"), "") << c.name;
    }
    // Checked for accepted requests too: even a loopback origin gets no permission header for
    // cross-origin reading.
    EXPECT_EQ(r.header("access-control-allow-origin"), "") << c.name;
  }
}

TEST(McpEndpointTest, SessionsAndMessages) {
  StubServer s;
  auto init = s.post(kInit);
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.header("content-type"), "text/event-stream");
  const std::string sid = init.header("mcp-session-id");
  // The text form of a UUID has 36 characters. Its version digit follows 8 digits, a dash, 4
  // digits and a dash, which is index 14; "4" marks a random one.
  ASSERT_EQ(sid.size(), 36u);
  EXPECT_EQ(sid[14], '4');
  // A priming event, then the answer as one message event.
  EXPECT_EQ(init.body.rfind("id: 0_0\nretry: 3000\ndata: \n\nevent: message\nid: 0_1\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":", 0), 0u)
      << init.body;
  EXPECT_NE(init.body.find(R"("capabilities":{"tools":{}})"), std::string::npos);

  const std::vector<std::string> session = {"-H", "Mcp-Session-Id: " + sid};
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> extra;
    int status;
    std::string contains;
  };
  // The rows share one session and run in order. None may end it, since later rows still need it.
  // An absent session id gives 400 and an unknown one 404, which tells a client to initialise
  // again.
  const std::vector<Case> cases = {
      {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", session, 200, R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {"unannounced method", R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", session, 200, R"("code":-32601)"},
      {"tool call", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})",
       session, 200, R"(\"a\":1)"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session, 202, ""},
      {"no session", R"({"jsonrpc":"2.0","id":4,"method":"ping"})", {}, 400, "Mcp-Session-Id"},
      {"unknown session", R"({"jsonrpc":"2.0","id":4,"method":"ping"})", {"-H", "Mcp-Session-Id: nope"}, 404, ""},
      {"not json", "{", session, 400, R"("code":-32700)"},
      {"not json-rpc", R"({"id":1,"method":"ping"})", session, 400, R"("code":-32600)"},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", session, 400, R"("code":-32600)"},
      {"old revision", R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
       with(session, {"-H", "MCP-Protocol-Version: 2025-03-26"}), 200, R"("result":{})"},
      {"unknown revision", R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
       with(session, {"-H", "MCP-Protocol-Version: 2024-11-05"}), 400, "2024-11-05"},
      {"second initialize", kInit, session, 400, R"("code":-32600)"},
  };
  for (const auto& c : cases) {
    auto r = s.post(c.body, c.extra);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // An empty `contains` is found at position 0 of any body, so those rows check the status
    // alone.
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.name << ": " << r.body;
  }

  const std::vector<std::string> auth = {"-H", "Authorization: Bearer " + s.token()};
  // PUT passes the token, host and path checks, so the 405 is the transport's answer to the
  // method.
  EXPECT_EQ(curl(with(auth, {"-X", "PUT"}), s.url()).status, 405);
  // The Accept header lists JSON but not the event stream; the same kind of ping with both types
  // is answered above.
  EXPECT_EQ(curl(with(auth, with(session, {"-H", "Content-Type: application/json", "-H", "Accept: application/json",
                                           "--data-binary", R"({"jsonrpc":"2.0","id":6,"method":"ping"})"})),
                 s.url())
                .status,
            406);
  // A path below "/mcp" reaches the transport, which answers 400 for the absent session id. A 404
  // here would mean that the path check had turned it away.
  EXPECT_EQ(curl(with(auth, {"-X", "GET", "-H", "Accept: text/event-stream"}), s.url("/mcp/below")).status, 400);
  // Ends the session, so it has to come after everything that uses it. The ping that follows then
  // gets the 404 of an unknown session.
  EXPECT_EQ(curl(with(auth, with(session, {"-X", "DELETE"})), s.url()).status, 200);
  EXPECT_EQ(s.post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})", session).status, 404);
}

// Negotiation is more lenient than the version header: "2024-11-05" in an initialize body is
// answered with the latest revision, while the same value as a header is refused with 400 in the
// test above.
TEST(McpEndpointTest, InitializeEchoesEverySupportedRevisionAndAnswersTheLatestOtherwise) {
  StubServer s;
  for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{
           {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
           {"2099-01-01", "2025-11-25"}, {"2024-11-05", "2025-11-25"}}) {
    auto r = s.post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + asked +
                    R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_EQ(r.status, 200) << asked;
    EXPECT_NE(r.body.find(R"("protocolVersion":")" + answered + "\""), std::string::npos) << asked << ": " << r.body;
  }
}

TEST(McpEndpointTest, BodiesOverSixteenMebibytesAreRefused) {
  StubServer s;
  const std::string sid = s.open_session();
  // The process id in the name keeps test runs going on at the same time from sharing the file.
  auto file = std::filesystem::temp_directory_path() / ("mcp-big-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    // 16u << 20 is 16,777,216 bytes of filler, so the JSON around it takes the body just past 16
    // MiB. The enclosing block closes the stream, which flushes the file before curl reads it.
    out << R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")" << std::string(16u << 20, 'x') << "\"}}";
  }
  // A leading "@" makes curl read the body from the named file, which keeps 16 MiB off the command
  // line.
  auto r = s.post("@" + file.string(), {"-H", "Mcp-Session-Id: " + sid});
  std::filesystem::remove(file);
  EXPECT_EQ(r.status, 413) << r.exit_code << " " << r.headers;
}

// A raw keep-alive connection: one request answered, then the socket stays open.
int open_keep_alive(std::uint16_t port, const std::string& token) {
  // The caller owns the returned descriptor and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is needed. The
  // blank line ends the request, which has no body.
  std::string req = "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  EXPECT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  // The reply has to fit in this one read: the stop test expects its next `recv` on the socket to
  // return 0, and leftover bytes would be returned instead.
  char buf[4096];
  EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // 400: no session, connection kept
  return fd;
}

// Two kinds of open connection are held during the stop, an idle one and one in the middle of a
// stream, because each could keep the server from closing.
TEST(McpEndpointTest, StopClosesKeepAliveConnectionsAndStreamsAndRestartDropsSessions) {
  StubServer s;
  const std::string sid = s.open_session();
  int fd = open_keep_alive(s.port(), s.token());
  // A GET stream held open by curl in a thread of its own.
  testing::CurlReply stream;
  // curl returns only when the stream ends, so it needs its own thread. The lambda writes `stream`
  // by reference; it may be read only after `join`.
  std::thread reader([&] {
    stream = curl({"-N", "--max-time", "20", "-H", "Authorization: Bearer " + s.token(), "-H",
                   "Accept: text/event-stream", "-H", "Mcp-Session-Id: " + sid},
                  s.url());
  });
  // Gives the GET time to reach the server; stopped earlier, curl could be refused and have no
  // stream to lose.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto before = std::chrono::steady_clock::now();
  s.stop();
  char buf[16];
  // `recv` returns 0 for an orderly close by the other side; an error would give -1.
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed by the server
  ::close(fd);
  reader.join();
  // The limit is well below curl's own 20 seconds, so passing shows that the stop ended the stream
  // and not curl's timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(stream.status, 200);
  // The stream had already delivered an event before it was cut, so it was really open.
  EXPECT_EQ(stream.body.rfind("id: ", 0), 0u) << stream.body;
  // New connections are refused while stopped; after a start on the same port the old
  // session is unknown.
  EXPECT_EQ(curl({}, s.url()).status, 0);
  s.restart();
  // A 404 and not a 401: the request gets past the token check and fails on the session alone.
  EXPECT_EQ(s.post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {"-H", "Mcp-Session-Id: " + sid}).status, 404);
}

// The tool takes 1500 ms and the client leaves after 500 ms, so the answer is produced with nobody
// reading. It has to be kept for whoever resumes the stream.
TEST(McpEndpointTest, ASlowAnswerComesBackThroughLastEventId) {
  StubServer s;
  const std::string sid = s.open_session();
  // The client gives up on the POST before the answer is ready...
  auto cut = s.post(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"slow","arguments":{"ms":1500}}})",
                    {"-H", "Mcp-Session-Id: " + sid, "--max-time", "0.5"});
  ASSERT_EQ(cut.body.rfind("id: ", 0), 0u) << cut.body;
  // Takes the event id out of the first line. For "id: 1_0\n" the newline is at index 7, so 3
  // characters from index 4 give "1_0".
  const std::string primed = cut.body.substr(4, cut.body.find('\n') - 4);
  // Confirms that the first request was cut before the answer; otherwise the resumed stream would
  // prove nothing.
  EXPECT_EQ(cut.body.find("result"), std::string::npos);
  // ...and takes it up again from the priming event.
  auto resumed = curl({"-N", "--max-time", "10", "-H", "Authorization: Bearer " + s.token(), "-H",
                       "Accept: text/event-stream", "-H", "Mcp-Session-Id: " + sid, "-H", "Last-Event-Id: " + primed},
                      s.url());
  EXPECT_EQ(resumed.status, 200);
  EXPECT_NE(resumed.body.find(R"({"jsonrpc":"2.0","id":9,"result":)"), std::string::npos) << resumed.body;
  EXPECT_EQ(resumed.exit_code, 0);  // the stream ended after the answer
}

TEST(McpServerTest, StartIsIdempotentAndStatusFollowsTheRecord) {
  StubServer s;
  // Passes another token and port on purpose: a second start has to ignore both and report the
  // port already in use.
  auto again = lib::testing::run_task(
      s.runtime(), s.server().start_with(s.runtime(), &testing::make_stub_handler, std::string(64, 'z'), 48101),
      std::chrono::seconds(10));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, s.port());
  // The three numbers differ from each other, so two swapped fields would show in the text. The
  // comparison also fixes the order of the members.
  auto st = common::json::to_string(s.server().status_with_limits(5, 6, 7, true));
  EXPECT_EQ(st, R"({"running":true,"port":)" + std::to_string(s.port()) + R"(,"url":"http://127.0.0.1:)" +
                    std::to_string(s.port()) + R"(/mcp","token":")" + s.token() +
                    R"(","maxItems":5,"maxBytes":6,"configuredPort":7,"startMcpAtBoot":true})");
  // The first token stays the only one accepted.
  EXPECT_EQ(curl({"-H", "Authorization: Bearer " + std::string(64, 'z')}, s.url()).status, 401);

  s.stop();
  // The second stop finds no record and must still succeed.
  s.stop();
  // Port, url and token are written as null, not left out, while the settings passed in are still
  // reported.
  EXPECT_EQ(common::json::to_string(s.server().status_with_limits(100, 262144, 48100, false)),
            R"({"running":false,"port":null,"url":null,"token":null,"maxItems":100,"maxBytes":262144,"configuredPort":48100,"startMcpAtBoot":false})");
}

TEST(McpServerTest, BusyPortEmptyTokenAndADyingLoop) {
  StubServer s;
  lib::Runtime& rt = s.runtime();
  // A second server object with a record of its own, so it really tries to bind instead of
  // reporting the first one's port.
  McpServer other;
  auto busy = lib::testing::run_task(rt, other.start_with(rt, &testing::make_stub_handler, "t", s.port()),
                                     std::chrono::seconds(10));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Failed to start the MCP server: port " + std::to_string(s.port()) +
                              " is unavailable (Address already in use). Choose a different port in settings.");
  // The record is written only after a successful bind, so a failed start leaves nothing behind.
  EXPECT_FALSE(other.running());
  // Port 0 cannot collide with a port in use, which leaves the empty token as the reason for the
  // failure.
  auto empty = lib::testing::run_task(rt, other.start_with(rt, &testing::make_stub_handler, "", 0),
                                      std::chrono::seconds(10));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kNoToken);

  ::testing::internal::CaptureStderr();
  s.server().fail_serving_for_test();
  // The record is removed by the serving loop's callback, not by the call above, so the test
  // polls: at most 100 waits of 20 ms, about 2 seconds.
  for (int i = 0; i < 100 && s.server().running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(s.server().running());
  // Compares the whole captured output, so the failure has to be logged exactly once with nothing
  // else beside it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[mcp] server error: listener failed\n");
}

}  // namespace
}  // namespace quorvane::mcp::server
