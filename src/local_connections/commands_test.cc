// Probing local endpoints and scanning port ranges, against real peers on 127.0.0.1: our
// wire server, dynalite, python3's http.server and a listener that never answers.
#include <gtest/gtest.h>

#include <chrono>

#include "src/local_connections/commands.h"
#include "src/local_connections/test_support.h"

namespace quorvane::local_connections {
namespace {

using testing::ConnectionsHarness;
using testing::port_of;

// The port is 16 bits wide, so 65536 cannot pass through this helper; the test of refused ports
// writes its JSON by hand. The host goes in unescaped and must hold no quote or backslash.
std::string check(ConnectionsHarness& h, const std::string& host, std::uint16_t port) {
  return h.ok("check_local_endpoint", R"({"host":")" + host + R"(","port":)" + std::to_string(port) + "}");
}

// A range scan's element for a port without a label of its own.
std::string entry(const std::string& host, int port) {
  const std::string p = std::to_string(port);
  // The label ends in a parenthesis followed by a quote, the very pair that closes a raw string,
  // so the rest is written as ordinary literals. Port 9000 gives the label "Custom (port 9000)".
  return R"({"host":")" + host + R"(","port":)" + p + R"(,"label":"Custom (port )" + p + ")\",\"endpoint\":\"http://" +
         host + ":" + p + "\"}";
}

// A probe has two results, the reply and the text on standard error, and each case pins both. A
// closed port is an ordinary "no" and prints nothing, while a peer that accepts but does not
// behave like DynamoDB gets one line naming the address.
TEST(ProbeTest, OutcomesAndTheirLinesOnStandardError) {
  ConnectionsHarness h;
  auto tessaloy = testing::start_tessaloy_serve_on(0);
  auto web = testing::start_python_http_server();
  testing::SilentListener silent;
  ASSERT_NE(port_of(tessaloy.get()), 0) << "tessaloy-serve did not start";
  ASSERT_NE(port_of(web.get()), 0) << "python3 http.server did not start";
  const std::string wp = std::to_string(port_of(web.get()));
  const std::string sp = std::to_string(silent.port());

  struct Case {
    std::string name;
    std::uint16_t port;
    std::string reply;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {"closed port", aws::testing::closed_port(), "false", ""},
      {"wire server without tables", port_of(tessaloy.get()), "true", ""},
      // 501 to a POST: no DynamoDB error type, so the client reports an unreadable reply.
      {"ordinary web server", port_of(web.get()), "false",
       "[local-connections] DynamoDB verify failed for 127.0.0.1:" + wp + " \u2014 response error: HTTP status 501\n"},
      {"listener that never answers", silent.port(), "false",
       "[local-connections] DynamoDB verify timed out for 127.0.0.1:" + sp + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    std::string reply = check(h, "127.0.0.1", c.port);
    auto took = std::chrono::steady_clock::now() - started;
    // Collecting ends the capture. googletest allows one capture of standard error at a time, so
    // this must run before the next case starts its own.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(err, c.stderr_text);
    // The client's own bound holds the verify to about 2 s, retries included.
    EXPECT_LT(took, std::chrono::milliseconds(3500));
  }
}

// The first check runs outside the capture and its reply is dropped, so a slow first answer can
// neither fail the test nor leave a timeout line in the text compared below.
TEST(ProbeTest, DynaliteCountsAsDynamoDb) {
  ConnectionsHarness h;
  NEED_PEER(peer, quorvane::commands::testing::start_dynalite());
  // dynalite's first request on a loaded machine can take longer than the probe allows.
  (void)check(h, "127.0.0.1", port_of(peer.get()));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check(h, "127.0.0.1", port_of(peer.get())), "true");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Zero fits a u16, so it passes argument parsing and is refused by the command's own range check.
// 65536 does not fit and fails earlier, with the parser's text.
TEST(ProbeTest, PortZeroIsRefusedAndArgumentsAreTyped) {
  ConnectionsHarness h;
  EXPECT_EQ(h.err("check_local_endpoint", R"({"host":"127.0.0.1","port":0})"), "Port must be between 1 and 65535");
  EXPECT_EQ(h.err("check_local_endpoint", R"({"host":"127.0.0.1","port":65536})"),
            "invalid args `port` for command `check_local_endpoint`: invalid value: integer `65536`, expected u16");
  EXPECT_EQ(h.err("check_local_endpoint", R"({"port":8000})"),
            "invalid args `host` for command `check_local_endpoint`: command check_local_endpoint missing required "
            "key host");
}

// Several cases break two rules at once, which fixes the order of the checks: 10..0 is also
// reversed, yet the port message wins. The size counts both ends, so 1..101 is 101 ports, one over
// the limit, and 200..65535 is 65336.
TEST(ScanTest, RefusalsInOrder) {
  ConnectionsHarness h;
  struct Case {
    int start, end;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 5, "Port must be between 1 and 65535"},
      {5, 0, "Port must be between 1 and 65535"},
      {10, 0, "Port must be between 1 and 65535"},
      {10, 5, "start_port (10) must be <= end_port (5)"},
      {1, 101, "Port range too large (101 ports). Maximum is 100 ports."},
      {200, 65535, "Port range too large (65336 ports). Maximum is 100 ports."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.err("scan_port_range", R"({"host":"127.0.0.1","startPort":)" + std::to_string(c.start) +
                                           R"(,"endPort":)" + std::to_string(c.end) + "}"),
              c.text)
        << c.start << ".." << c.end;
  }
}

// The higher server is started first, so the expected order can only come from the port numbers.
// Port p + 1 lies inside the range without a server of this test, and the exact match requires
// that it adds no element.
TEST(ScanTest, FindsServersInPortOrderWithTheHostAsGiven) {
  ConnectionsHarness h;
  std::unique_ptr<testing::PeerServer> low, high;
  std::uint16_t p = 0;
  // Another program may take a port between our look and the server's bind: try again.
  for (int attempt = 0; attempt < 5 && (port_of(low.get()) == 0 || port_of(high.get()) == 0); ++attempt) {
    p = testing::free_port_pair_base();
    ASSERT_NE(p, 0);
    high = testing::start_tessaloy_serve_on(static_cast<std::uint16_t>(p + 2));
    low = testing::start_tessaloy_serve_on(p);
  }
  ASSERT_NE(port_of(low.get()), 0);
  ASSERT_NE(port_of(high.get()), 0);
  const std::string ps = std::to_string(p);
  // This is the tail of the arguments, from the comma after the host to the closing brace.
  auto range = R"(,"startPort":)" + ps + R"(,"endPort":)" + std::to_string(p + 2) + "}";

  EXPECT_EQ(h.ok("scan_port_range", R"({"host":"127.0.0.1")" + range),
            "[" + entry("127.0.0.1", p) + "," + entry("127.0.0.1", p + 2) + "]");
  // "localhost" may resolve to ::1 first; every address is tried, and the text is kept.
  EXPECT_EQ(h.ok("scan_port_range", R"({"host":"localhost","startPort":)" + ps + R"(,"endPort":)" + ps + "}"),
            "[" + entry("localhost", p) + "]");
  EXPECT_EQ(check(h, "localhost", p), "true");
}

// A range of one port is valid. A 16-bit counter stepped past 65535 would return to 0 and never
// exceed the end, so the scan has to finish here without that step. The empty reply assumes that
// no DynamoDB endpoint listens on 65535.
TEST(ScanTest, LastPortIsProbedWithoutWrapping) {
  ConnectionsHarness h;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(h.ok("scan_port_range", R"({"host":"127.0.0.1","startPort":65535,"endPort":65535})"), "[]");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Labels of a range scan differ from the detector's fixed table: 8001 is "Custom (port 8001)" here
// but "DynamoDB Local" there.
TEST(ScanTest, RangeLabels) {
  EXPECT_EQ(commands::range_scan_label(8000), "DynamoDB Local");
  EXPECT_EQ(commands::range_scan_label(8001), "Custom (port 8001)");
  EXPECT_EQ(commands::range_scan_label(4566), "LocalStack");
  EXPECT_EQ(commands::range_scan_label(4569), "LocalStack (legacy)");
  EXPECT_EQ(commands::range_scan_label(1), "Custom (port 1)");
}

}  // namespace
}  // namespace quorvane::local_connections
