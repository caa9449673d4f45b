// The wire server under hostile clients: oversized heads and trailer fields, framing it does
// not read, stalled heads and bodies, idle connections by the thousand and a stop while
// clients stall. Raw loopback sockets; time-outs made short through ServeOptions.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/database.h"
#include "engine/server/serve.h"
#include "engine/server/serve_state.h"
#include "engine/server/test_raw_http.h"

namespace tessaloy::server {
namespace {

using namespace std::chrono_literals;
using namespace raw_http;

// Probe sent on a fresh connection after a test's abuse: a 200 shows the server still accepts and
// answers. Asking for close keeps the probe from leaving an idle connection behind.
constexpr std::string_view kHealthRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// `extra` must hold whole header lines, each with its own CRLF, because the blank line that ends
// the head follows it directly. The framing header is left to the caller, who also appends the
// body.
std::string post_head(std::string_view extra) {
  std::string r =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-amz-json-1.0\r\n"
      "X-Amz-Target: DynamoDB_20120810.ListTables\r\nX-Amz-Date: 20240101T000000Z\r\n"
      "Authorization: AWS4-HMAC-SHA256 Credential=a/b, SignedHeaders=host, Signature=c\r\n"
      "Connection: close\r\n";
  r += extra;
  r += "\r\n";
  return r;
}

class ServeLimitsTest : public ::testing::Test {
 protected:
  // A fixture member, so it outlives the Serving that each test keeps as a local: the listener is
  // bound on this runtime's io().
  ServeRuntime runtime_{1, 1};

  std::unique_ptr<Serving> start(ServeOptions options = {}) {
    // Port 0 lets the system pick a free port, which the tests read back from serving->port().
    auto listener = bind_loopback(runtime_.io(), 0);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one.
    EXPECT_TRUE(listener) << (listener ? "" : listener.error());
    return serve_on(std::move(listener).value(), Database::memory().value(), options);
  }
};

TEST_F(ServeLimitsTest, OversizedHeadsAndTrailerFieldsAre431AndTheServerGoesOn) {
  auto serving = start();
  const std::string big_head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(70000, 'a') +
                               "\r\nConnection: close\r\n\r\n";
  // The first trailer value is two bytes short of 65,536, but with its five-byte name the field
  // comes to 65,539. That case therefore passes 64 KiB only when name and value are counted
  // together.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"trailer value of 65,534 bytes", chunked_list_tables("x-pad", std::string(65534, 'v'))},
      {"trailer value of 70,000 bytes", chunked_list_tables("x-pad", std::string(70000, 'v'))},
      {"trailer name of 70,000 bytes", chunked_list_tables(std::string(70000, 'n'), "v")},
      {"head field of 70,000 bytes", big_head},
  };
  // One server takes all the cases in turn, and the probe after each shows that a refusal ended no
  // more than its own connection.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = round_trip(serving->port(), c.request);
    EXPECT_EQ(answer.status, 431) << answer.text.substr(0, 200);
    EXPECT_NE(answer.text.find("Request header fields too large"), std::string::npos);
    EXPECT_EQ(round_trip(serving->port(), kHealthRequest).status, 200);
  }
  // Trailer fields within the limits are read and the request answered.
  auto fine = round_trip(serving->port(), chunked_list_tables("x-checksum", std::string(1000, 'c')));
  // Shows that the 431s above come from size, not from trailers being refused outright.
  EXPECT_EQ(fine.status, 200) << fine.text;
  EXPECT_NE(fine.text.find("TableNames"), std::string::npos);
}

TEST_F(ServeLimitsTest, TransferCodingsOtherThanChunkedAndMalformedFramingAre400) {
  auto serving = start();
  // A well-formed chunked body: a two-byte chunk holding {}, then the zero chunk and the blank
  // line. Where it is sent whole, the Transfer-Encoding header alone can cause the 400.
  const std::string body = "2\r\n{}\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    // Searched for anywhere in the answer. The last two cases give just the fixed prefix up to the
    // colon, so the detail after it may vary.
    std::string_view text;
  } cases[] = {
      {"gzip, chunked", post_head("Transfer-Encoding: gzip, chunked\r\n") + body,
       "Failed to buffer the request body: unsupported transfer coding"},
      {"chunked, chunked", post_head("Transfer-Encoding: chunked, chunked\r\n") + body,
       "Failed to buffer the request body: unsupported transfer coding"},
      {"gzip then chunked in two fields",
       post_head("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + body,
       "Failed to buffer the request body: unsupported transfer coding"},
      {"a chunk size that is not hexadecimal", post_head("Transfer-Encoding: chunked\r\n") + "zz\r\n{}\r\n0\r\n\r\n",
       "Failed to buffer the request body: "},
      {"a request line that is not HTTP", "GARBAGE\r\n\r\n", "Failed to read the request head: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = round_trip(serving->port(), c.request);
    EXPECT_EQ(answer.status, 400) << answer.text;
    EXPECT_NE(answer.text.find(c.text), std::string::npos) << answer.text;
  }
  // The one coding read, in any letter case.
  auto chunked = round_trip(serving->port(), post_head("Transfer-Encoding: Chunked\r\n") + body);
  EXPECT_EQ(chunked.status, 200) << chunked.text;
}

TEST_F(ServeLimitsTest, StalledHeadsBodiesAndIdleConnectionsAreClosedAfterTheirTimeOuts) {
  ServeOptions options;
  // All three time-outs are equal, so a case passes whichever of them closes its connection; what
  // fails is a state that carries no deadline.
  options.head_timeout = 300ms;
  options.io_timeout = 300ms;
  options.idle_timeout = 300ms;
  auto serving = start(options);
  // Far above the time-outs: only a connection that is never closed fails.
  constexpr auto kPatience = 20s;

  // The stalled body announces 100 bytes and sends 9. The HTTP/2 case sends the full connection
  // preface and no frame, so session() hands it to http2_session() and the wait there is what gets
  // timed.
  struct Case {
    const char* what;
    std::string sent;
  } cases[] = {
      {"a connection that sends nothing", ""},
      {"half a head", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"a body that stops", post_head("Content-Length: 100\r\n") + "{\"Limit\":"},
      {"an idle keep-alive connection", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"an HTTP/2 connection that opens and then waits", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = connect_loopback(serving->port());
    send_all(fd, c.sent);
    EXPECT_TRUE(closed_by_server(fd, kPatience));
    ::close(fd);
  }
  {
    // The head's time-out runs from its first byte. If each byte renewed it, a client sending one
    // every 50 ms would stay below 300 ms forever and hold the connection.
    SCOPED_TRACE("a head trickled a byte at a time");
    int fd = connect_loopback(serving->port());
    send_all(fd, "GET / HTTP/1.1\r\nX-Slow: ");
    auto until = std::chrono::steady_clock::now() + kPatience;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < until) {
      // Either a failed send or a close seen within 50 ms ends the loop; that wait also paces the
      // bytes.
      closed = !send_all(fd, "a") || closed_by_server(fd, 50ms);
    }
    EXPECT_TRUE(closed);
    ::close(fd);
  }
  EXPECT_EQ(round_trip(serving->port(), kHealthRequest).status, 200);
}

TEST_F(ServeLimitsTest, ThousandsOfIdleConnectionsLeaveDescriptorsForFilesAndRoomForNewClients) {
  // A process with the usual desktop limit: the server's cap is derived from it.
  SoftFileLimit limit(1200);
  // Started after the limit is lowered, since the cap comes from it: half of 1200 is 600, inside
  // the bounds of 16 and 8192.
  auto serving = start();
  // A separate process, so the client ends of the connections use none of this process's
  // descriptors. 1100 is well above the cap of 600, so the server has to turn out or close some.
  ChildProcess holder({"/usr/bin/python3", source_file("tests/peers/hold_connections.py"),
                       std::to_string(serving->port()), "1100"});
  ASSERT_EQ(holder.read_line(), "held 1100");

  // Half the limit, and a few closes on their way.
  EXPECT_LE(detail::open_connections().load(), 1200u / 2 + 32);
  // Files open as the program's state files and databases would.
  std::vector<std::ofstream> files;
  const std::string dir = ::testing::TempDir();
  // The streams stay in the vector so that all 200 descriptors are open at once, on top of the
  // held connections: 632 + 200 is still below 1200.
  for (int i = 0; i < 200; ++i) {
    files.emplace_back(dir + "/held-connections-" + std::to_string(i) + ".json");
    ASSERT_TRUE(files.back().good()) << "file " << i << ": " << std::strerror(errno);
    files.back() << "{}";
  }
  files.clear();
  for (int i = 0; i < 200; ++i) std::remove((dir + "/held-connections-" + std::to_string(i) + ".json").c_str());
  // A new client still gets its answers: the longest idle connection made room for it.
  EXPECT_EQ(round_trip(serving->port(), kHealthRequest).status, 200);
  auto listed = round_trip(serving->port(), post_head("Content-Length: 2\r\n") + "{}");
  EXPECT_EQ(listed.status, 200) << listed.text;
  holder.close_stdin();
}

// Runs the built program as a child, because the signal is meant for a whole process and its exit
// status is checked.
TEST(ServeSignalTest, SigtermEndsTessaloyServeWhileClientsStall) {
  ChildProcess serve({built_program("tessaloy-serve")});
  std::string line = serve.read_line();
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));

  // A body half sent.
  int half_body = connect_loopback(port);
  send_all(half_body, post_head("Content-Length: 1000\r\n") + "{\"Limit\":");
  // Answers never read: requests sent until neither side takes more.
  int unread = connect_loopback(port);
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    // MSG_DONTWAIT makes the send fail once the socket buffer is full, which ends the loop;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
    // test.
    if (::send(unread, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) break;
  }
  // Half a head.
  int half_head = connect_loopback(port);
  send_all(half_head, "POST / HTTP/1.1\r\n");
  EXPECT_EQ(round_trip(port, kHealthRequest).status, 200);

  auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(serve.pid(), SIGTERM), 0);
  // Well within this; far below never.
  auto status = serve.wait_for(15s);
  ASSERT_TRUE(status.has_value()) << "tessaloy-serve still runs after SIGTERM";
  // A process killed by SIGTERM's default action fails WIFEXITED, so this holds only if the
  // program caught the signal and returned 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::printf("[ info ] ended %lld ms after SIGTERM\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - signalled)
                                         .count()));
  // Closed only after the exit, so that all three clients were still stalling throughout the stop.
  for (int fd : {half_body, unread, half_head}) ::close(fd);
}

}  // namespace
}  // namespace tessaloy::server
