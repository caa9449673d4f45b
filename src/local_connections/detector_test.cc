// The local endpoint detector: probe sets, passes against real servers on injected ports,
// the change event, the status counters, and restarts of the loop.
#include <gtest/gtest.h>

#include "src/commands/storage/state_store.h"
#include "src/lib/testing/test_regex.h"
#include "src/local_connections/detector.h"
#include "src/local_connections/test_support.h"

namespace quorvane::local_connections {
namespace {

using namespace std::chrono_literals;
using detector::DetectorOptions;
using detector::ProbeEntry;
using detector::ServedDatabase;
using testing::ConnectionsHarness;
using testing::eventually;
using testing::port_of;

// A stored record carries this bare id, while a running server is known by its handle, "localdb:"
// and the id. Tests that join the two build both from this constant.
const std::string kId = "0123456789abcdef0123456789abcdef";

// Events and replies are compared as text, so the member order matters here. The host is fixed
// because the detector probes "localhost" only.
std::string instance(std::uint16_t port, const std::string& label) {
  const std::string p = std::to_string(port);
  return R"({"host":"localhost","port":)" + p + R"(,"label":")" + label + R"(","endpoint":"http://localhost:)" + p +
         R"("})";
}

// A pass raises this count as its last step, after replacing the list and sending any event. Once
// the count has grown, the effects of that pass can be checked without further waiting.
std::uint64_t total_scans(ConnectionsHarness& h) {
  auto v = common::json::Value::parse(h.status());
  return v["totalScans"].get<std::uint64_t>();
}

DetectorOptions options(std::chrono::milliseconds interval, std::vector<ProbeEntry> fixed,
                        dynamo::http_expose::ActivePorts served = {}) {
  DetectorOptions o;
  o.interval = interval;
  o.fixed_ports = std::move(fixed);
  // The function is set even for an empty list, so the detector takes its servers from here and
  // does not turn to the server registry.
  o.served = [served] { return served; };
  return o;
}

TEST(ProbeSetTest, FixedTableThenServedDatabases) {
  auto fixed = detector::fixed_probe_table();
  std::vector<ProbeEntry> four = {
      {8000, "DynamoDB Local"}, {8001, "DynamoDB Local"}, {4566, "LocalStack"}, {4569, "LocalStack (legacy)"}};
  EXPECT_EQ(fixed, four);

  struct Case {
    std::string name;
    std::vector<ServedDatabase> served;
    std::vector<ProbeEntry> expected;
  };
  // Expected sets are derived from the four fixed entries: this one relabels the entry at an index
  // and keeps its place, the next appends entries after them.
  auto with = [&](std::size_t at, std::string label) {
    auto v = four;
    v[at].label = std::move(label);
    return v;
  };
  auto plus = [&](std::vector<ProbeEntry> more) {
    auto v = four;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const std::vector<Case> cases = {
      {"nothing served", {}, four},
      {"orders on 48000 is appended", {{"localdb:a", 48000, "orders"}}, plus({{48000, "Quorvane sandbox: orders"}})},
      {"one on 8000 relabels entry 1 in place", {{"localdb:a", 8000, "orders"}}, with(0, "Quorvane sandbox: orders")},
      {"one on 4569 relabels the last fixed entry", {{"localdb:a", 4569, "x"}}, with(3, "Quorvane sandbox: x")},
      {"registry order is kept",
       {{"localdb:b", 48001, "b"}, {"localdb:a", 48000, "a"}},
       plus({{48001, "Quorvane sandbox: b"}, {48000, "Quorvane sandbox: a"}})},
      {"a second server on a port already added relabels it",
       {{"localdb:a", 48000, "a"}, {"localdb:b", 48000, "b"}},
       plus({{48000, "Quorvane sandbox: b"}})},
  };
  // The fixed table comes from the default argument. In the last case "a" is appended on 48000,
  // then "b" finds that entry and takes over its label, so the port is probed once.
  for (const auto& c : cases) EXPECT_EQ(detector::build_probe_set(c.served), c.expected) << c.name;
}

// Records and servers are joined by handle. The second server has no record and keeps its handle
// as its name, which then shows up in its label.
TEST(ProbeSetTest, NamesComeFromStoredRecordsElseTheHandle) {
  dynamo::http_expose::ActivePorts running = {{"localdb:" + kId, 48000}, {"localdb:ffffffffffffffffffffffffffffffff", 48001}};
  auto records = nlohmann::json::parse(R"([{"id":")" + kId + R"(","name":"orders","path":"/x"}])");
  auto named = detector::name_served(running, records);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, "orders");
  EXPECT_EQ(named[1].name, "localdb:ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(detector::build_probe_set(named).back().label, "Quorvane sandbox: localdb:ffffffffffffffffffffffffffffffff");
  // No store value, or one that is not a list: every server is named by its handle.
  for (const auto& stored : {std::optional<nlohmann::json>{}, std::optional<nlohmann::json>(nlohmann::json::object())}) {
    auto plain = detector::name_served(running, stored);
    EXPECT_EQ(plain[0].name, "localdb:" + kId);
  }
}

// Zero is refused as well as negative values, since a loop without a real wait would probe without
// pause. The check comes before a detector is built, so no loop has to be stopped here.
TEST(DetectorTest, AWaitBetweenPassesMustBePositive) {
  for (auto interval : {0ms, -5ms}) {
    auto d = detector::LocalConnectionDetector::with_options(options(interval, {}));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), detector::kIntervalNotPositive);
  }
}

TEST(DetectorTest, NothingListeningGivesOnePassAndNoEvent) {
  ConnectionsHarness h;
  // An hour between passes means only the first one runs during the test, so the count can be
  // compared with exactly 1.
  auto& d = h.add_detector(options(1h, {{aws::testing::closed_port(), "DynamoDB Local"}}));
  EXPECT_EQ(h.status(),
            R"({"isRunning":false,"lastScanAt":null,"totalScans":0,"consecutiveErrors":0,"detectedCount":0,"lastError":null})");
  ::testing::internal::CaptureStderr();
  d.start(h.app());
  ASSERT_TRUE(eventually([&] { return total_scans(h) == 1; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The time varies, so it is matched by shape: the fraction of a second may be absent or have 3,
  // 6 or 9 digits, and the offset is written "+00:00".
  const std::string after_one =
      R"(\{"isRunning":true,"lastScanAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00",)"
      R"("totalScans":1,"consecutiveErrors":0,"detectedCount":0,"lastError":null\})";
  std::string status = h.status();
  EXPECT_TRUE(lib::testing::regex_match(status, after_one)) << status;
  EXPECT_EQ(h.ok("get_detected_instances"), "[]");
  // The kept list starts empty, so a first pass that finds nothing changes nothing and sends no
  // event.
  EXPECT_TRUE(h.change_events().empty());
}

TEST(DetectorTest, ServerAppearingAndStoppingSendsOneEventEach) {
  ConnectionsHarness h;
  const std::uint16_t port = aws::testing::closed_port();
  auto& d = h.add_detector(options(30ms, {{port, "DynamoDB Local"}}));
  d.start(h.app());
  // One pass must finish while the port is still closed; otherwise the server could be found by
  // the first pass and the quiet start would go untested.
  ASSERT_TRUE(eventually([&] { return total_scans(h) >= 1; }));
  EXPECT_TRUE(h.change_events().empty());

  auto server = testing::start_tessaloy_serve_on(port);
  ASSERT_EQ(port_of(server.get()), port) << "tessaloy-serve did not start on " << port;
  const std::string found = "[" + instance(port, "DynamoDB Local") + "]";
  ASSERT_TRUE(eventually([&] { return h.change_events().size() == 1; }));
  EXPECT_EQ(h.change_events()[0], found);
  // The list is replaced before the event is sent, so a reader who has seen the event gets the
  // same list from the command.
  EXPECT_EQ(h.ok("get_detected_instances"), found);

  // Identical passes send nothing.
  auto scans = total_scans(h);
  // The first of the three may be a pass already under way. The wait also lets the status catch
  // up, because detectedCount is written after the event goes out.
  ASSERT_TRUE(eventually([&] { return total_scans(h) >= scans + 3; }));
  EXPECT_EQ(h.change_events().size(), 1u);
  auto status = common::json::Value::parse(h.status());
  EXPECT_EQ(status["detectedCount"], 1);
  EXPECT_EQ(status["consecutiveErrors"], 0);
  EXPECT_TRUE(status["lastError"].is_null());

  server.reset();
  ASSERT_TRUE(eventually([&] { return h.change_events().size() == 2; }));
  EXPECT_EQ(h.change_events()[1], "[]");
  EXPECT_EQ(h.ok("get_detected_instances"), "[]");
}

// The injected server list puts the sandbox on a port that is also in the fixed table, so one
// entry is expected with the sandbox's label. The closed port ahead of it adds nothing.
TEST(DetectorTest, ServedDatabaseTakesOverAFixedPortAndFollowsItsName) {
  ConnectionsHarness h;
  auto server = testing::start_tessaloy_serve_on(0);
  const std::uint16_t port = port_of(server.get());
  ASSERT_NE(port, 0);
  // The detector opens the same in-memory store for each pass, so the changes made below reach its
  // next lookup without being saved first.
  auto store = quorvane::commands::storage::get_store(h.app());
  ASSERT_TRUE(store.ok());
  auto record = [&](const std::string& name) {
    return nlohmann::json::parse(R"([{"id":")" + kId + R"(","name":")" + name + R"(","path":"/p","mode":"http"}])");
  };
  (*store)->set("localDatabases", record("orders"));

  auto& d = h.add_detector(options(30ms, {{aws::testing::closed_port(), "LocalStack"}, {port, "DynamoDB Local"}},
                                   {{"localdb:" + kId, port}}));
  d.start(h.app());
  ASSERT_TRUE(eventually([&] { return h.change_events().size() == 1; }));
  EXPECT_EQ(h.change_events()[0], "[" + instance(port, "Quorvane sandbox: orders") + "]");

  // A rename changes the label, and so the list, although the same port answers.
  (*store)->set("localDatabases", record("invoices"));
  ASSERT_TRUE(eventually([&] { return h.change_events().size() == 2; }));
  EXPECT_EQ(h.change_events()[1], "[" + instance(port, "Quorvane sandbox: invoices") + "]");

  // Without its record the server is named by its handle.
  (*store)->remove("localDatabases");
  ASSERT_TRUE(eventually([&] { return h.change_events().size() == 3; }));
  EXPECT_EQ(h.change_events()[2], "[" + instance(port, "Quorvane sandbox: localdb:" + kId) + "]");
}

// Both loops share one status. The superseded loop skips its final "not running" mark because its
// generation is old, so isRunning stays true after it ends.
TEST(DetectorTest, SecondStartKeepsOneLoopRunning) {
  ConnectionsHarness h;
  auto& d = h.add_detector(options(20ms, {{aws::testing::closed_port(), "DynamoDB Local"}}));
  d.start(h.app());
  ASSERT_TRUE(eventually([&] { return total_scans(h) >= 1; }));
  d.start(h.app());
  // The first loop ends at its next wait; from then on one loop runs.
  ASSERT_TRUE(eventually([&] { return d.running_loops() == 1; }));
  auto scans = total_scans(h);
  ASSERT_TRUE(eventually([&] { return total_scans(h) >= scans + 3; }));
  EXPECT_EQ(d.running_loops(), 1);
  auto status = common::json::Value::parse(h.status());
  EXPECT_EQ(status["isRunning"], true);

  // A stop without a new start is the only way to read not running.
  d.stop();
  // A stop leaves the generation alone, so this loop may still write its final mark. It does so
  // before it leaves the loop count, and at 0 the status already reads false.
  ASSERT_TRUE(eventually([&] { return d.running_loops() == 0; }));
  EXPECT_EQ(common::json::Value::parse(h.status())["isRunning"], false);
}

// With an hour between passes, the first loop can end in time only if the stop wakes its wait. The
// total reaches 2 because the counters belong to the detector and carry over from one loop to the
// next.
TEST(DetectorTest, AWaitingLoopStopsAtOnce) {
  ConnectionsHarness h;
  auto& d = h.add_detector(options(1h, {{aws::testing::closed_port(), "DynamoDB Local"}}));
  d.start(h.app());
  ASSERT_TRUE(eventually([&] { return total_scans(h) == 1; }));
  d.start(h.app());
  ASSERT_TRUE(eventually([&] { return total_scans(h) == 2 && d.running_loops() == 1; }, 3s));
  EXPECT_EQ(common::json::Value::parse(h.status())["isRunning"], true);
}

}  // namespace
}  // namespace quorvane::local_connections
