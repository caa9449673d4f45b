/*
 * Runs the exposure commands by name through LocalDbFixture and looks at the results from outside:
 * the reply, the saved registry, the open databases and real connections to the loopback port. The
 * AWS CLI, curl and python3 act as independent programs, so they must be installed. Where any free
 * port will do, a test asks for port 0 and takes the real number from livePort.
 */
#include "src/commands/http_expose/http_expose.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/aws/test_support.h"
#include "src/commands/local_db/test_fixture.h"

namespace quorvane::commands::http_expose {
namespace {

using local_db::testing::aws_cli, local_db::testing::LocalDbFixture, local_db::testing::sh;
using nlohmann::json;

using aws::testing::accepts_connections;

// A port some other program holds: python's own web server.
class PortHolder {
 public:
  PortHolder() {
    boost::asio::io_context io;
    // Binding to port 0 makes the system name a free port; the probe is closed again so that the
    // child can bind that number.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    port_ = probe.local_endpoint().port();
    probe.close();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", "-m", "http.server", std::to_string(port_).c_str(), "--bind", "127.0.0.1",
            static_cast<char*>(nullptr));
      // Reached only if exec failed; _exit leaves without running the test program's own exit
      // handlers in the child.
      _exit(127);
    }
    // Waits up to 100 times 50 ms = 5 s for python to listen; until then the port would not yet
    // count as held.
    for (int i = 0; i < 100 && !accepts_connections(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~PortHolder() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(RunModeTest, HttpServesTheDatabaseToTheAwsCli) {
  LocalDbFixture f;
  json rec = f.create_empty("served");
  auto r = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["mode"], "http");
  EXPECT_EQ(r.value["running"], true);
  std::uint16_t port = r.value["livePort"];
  EXPECT_NE(port, 0);
  // The bound port, not the requested 0, is what gets saved; the start without a port further down
  // relies on it.
  EXPECT_EQ(r.value["httpPort"], port);
  EXPECT_EQ(f.saved_registry()[0]["httpPort"], port);

  auto [status, out] = aws_cli(port, "create-table --table-name Tab --attribute-definitions AttributeName=pk,AttributeType=S "
                                     "--key-schema AttributeName=pk,KeyType=HASH --billing-mode PAY_PER_REQUEST");
  ASSERT_EQ(status, 0) << out;
  auto [lstatus, listed] = aws_cli(port, "list-tables");
  ASSERT_EQ(lstatus, 0) << listed;
  EXPECT_EQ(json::parse(listed)["TableNames"], json::array({"Tab"}));

  // A web page's request is refused; cleartext HTTP/2 with prior knowledge is served.
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto [estatus, evil] = sh("curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://evil.example' " + url);
  EXPECT_EQ(evil, "403");
  auto [hstatus, h2] = sh("curl -s -o /dev/null -w '%{http_code} %{http_version}' --http2-prior-knowledge " + url);
  EXPECT_EQ(h2, "200 2");
  // A ListTables call over HTTP/2 sees the table made through the AWS CLI, so both ways in reach
  // the same database.
  auto [bstatus, body] = sh(
      "curl -s --http2-prior-knowledge -H 'X-Amz-Target: DynamoDB_20120810.ListTables' "
      "-H 'Content-Type: application/x-amz-json-1.0' -H 'X-Amz-Date: 20240101T000000Z' "
      "-H 'Authorization: AWS4-HMAC-SHA256 Credential=a/20200101/us-east-1/dynamodb/aws4_request, "
      "SignedHeaders=host, Signature=c' -d '{}' " + url);
  EXPECT_EQ(body, R"({"TableNames":["Tab"]})");

  // native: the server stops, the database stays open and the port stays saved.
  auto native = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "native"}, {"port", 1}});
  ASSERT_TRUE(native.ok) << native.error();
  EXPECT_EQ(native.value["running"], false);
  EXPECT_EQ(native.value["livePort"], nullptr);
  // Port 1 was passed along, but native mode is done before a port is chosen, so the saved number
  // stays.
  EXPECT_EQ(native.value["httpPort"], port);
  EXPECT_NE(f.dbs->get(rec["id"]), nullptr);
  // Allows up to 50 times 10 ms = 500 ms for the port to stop taking connections.
  for (int i = 0; i < 50 && accepts_connections(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(accepts_connections(port));

  auto off = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "off"}});
  ASSERT_TRUE(off.ok) << off.error();
  EXPECT_EQ(f.dbs->get(rec["id"]), nullptr);
  // Back to http without a port: the saved one.
  auto back = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}});
  ASSERT_TRUE(back.ok) << back.error();
  EXPECT_EQ(back.value["livePort"], port);

  auto unknown = f.call("set_sandbox_run_mode", {{"id", std::string(32, 'f')}, {"mode", "off"}});
  EXPECT_EQ(unknown.error(), "No local database with id '" + std::string(32, 'f') + "'");
  auto bad_mode = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "HTTP"}});
  EXPECT_EQ(bad_mode.error(), "invalid args `mode` for command `set_sandbox_run_mode`: unknown variant `HTTP`, "
                              "expected one of `off`, `native`, `http`");
}

// The seeding tool against a database served in "http" mode: the loopback server takes its
// placeholder keys, and a rerun leaves exactly the three sample items.
// Serves `rec` over HTTP on a port the system picks and gives that port; 0 when it fails.
std::uint16_t serve_on_any_port(LocalDbFixture& f, const json& rec) {
  auto r = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}, {"port", 0}});
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
  // void; the callers check for 0 instead.
  EXPECT_TRUE(r.ok) << r.error();
  return r.ok ? r.value["livePort"].get<std::uint16_t>() : 0;
}

TEST(RunModeTest, GrellonSeedsADatabaseServedOverHttp) {
  LocalDbFixture f;
  json rec = f.create_empty("seeded");
  const std::uint16_t port = serve_on_any_port(f, rec);
  ASSERT_NE(port, 0);
  // The tool is looked for beside the running test binary, so both have to be in one directory.
  const std::string grellon =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "grellon").string();
  // LOCAL_DYNAMO is removed so that a value from the surrounding shell cannot affect the run; 2>&1
  // puts error output into the captured text.
  const std::string run = "env -u LOCAL_DYNAMO DYNAMODB_LOCAL_ENDPOINT=http://127.0.0.1:" +
                          std::to_string(port) + " " + grellon + " 2>&1";
  for (int pass = 0; pass < 2; ++pass) {
    auto [status, out] = sh(run);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\u2705 Setup complete!\n   Table: test-table\n   Items: 3 sample items added\n"),
              std::string::npos)
        << out;
    // A fourth item goes in between the runs. The count of 3 at the end then shows that the second
    // run clears the table's old content and does not merely overwrite its own items.
    if (pass == 0) {
      auto [pstatus, put] = aws_cli(port, "put-item --table-name test-table --item "
                                          "'{\"id\":{\"S\":\"extra\"},\"timestamp\":{\"N\":\"1\"}}'");
      ASSERT_EQ(pstatus, 0) << put;
    }
  }
  auto [sstatus, scanned] = aws_cli(port, "scan --table-name test-table --select COUNT");
  ASSERT_EQ(sstatus, 0) << scanned;
  EXPECT_EQ(json::parse(scanned)["Count"], 3);
  auto [dstatus, described] = aws_cli(port, "describe-table --table-name test-table");
  ASSERT_EQ(dstatus, 0) << described;
  EXPECT_EQ(json::parse(described)["Table"]["BillingModeSummary"]["BillingMode"], "PAY_PER_REQUEST");
}

TEST(RunModeTest, RestartsOnOnePortNeverRace) {
  LocalDbFixture f;
  json rec = f.create_empty("cycles");
  const std::uint16_t port = serve_on_any_port(f, rec);
  ASSERT_NE(port, 0);
  // Each round starts the server twice on the same port, once after native mode and once straight
  // from http to http, so 200 rounds make 400 binds right after a stop. If a stop returned before
  // the port was free, some of them could fail.
  for (int i = 0; i < 200; ++i) {
    auto native = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "native"}});
    ASSERT_TRUE(native.ok) << i << ": " << native.error();
    auto http = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}, {"port", port}});
    ASSERT_TRUE(http.ok) << i << ": " << http.error();
    auto again = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}, {"port", port}});
    ASSERT_TRUE(again.ok) << i << ": " << again.error();
    ASSERT_EQ(again.value["livePort"], port);
  }
  EXPECT_TRUE(accepts_connections(port));
}

TEST(RunModeTest, APortHeldElsewhereFailsAndLeavesTheRecord) {
  PortHolder holder;
  LocalDbFixture f;
  json rec = f.create_empty("held");
  json before = f.saved_registry();
  auto r = f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}, {"port", holder.port()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "port " + std::to_string(holder.port()) + " is unavailable: Address already in use");
  // The start fails after the database is opened but before the save, so the registry is unchanged
  // and the database stays open.
  EXPECT_EQ(f.saved_registry(), before);
  EXPECT_NE(f.dbs->get(rec["id"]), nullptr);
}

TEST(RunModeTest, AModeChangeRacingADeleteLeavesNothingBehind) {
  LocalDbFixture f;
  for (int i = 0; i < 10; ++i) {
    json rec = f.create_empty("race");
    auto serve = std::async(std::launch::async, [&] {
      return f.call("set_sandbox_run_mode", {{"id", rec["id"]}, {"mode", "http"}, {"port", 0}});
    });
    auto del = std::async(std::launch::async, [&] { return f.call("delete_local_db", {{"id", rec["id"]}}); });
    // Either order is valid, so the result of the mode change is not checked. If it gets the lock
    // first, the deletion has to stop the server it started; if the deletion comes first, the
    // change finds no record and fails. Both ways must end without a record or a server.
    serve.get();
    ASSERT_TRUE(del.get().ok);
    EXPECT_EQ(f.saved_registry(), json::array());
    EXPECT_FALSE(f.servers->status(local_db::handle_of(rec["id"].get<std::string>())).running);
    EXPECT_TRUE(f.servers->active_ports().empty());
  }
}

TEST(RunModeTest, ServingThatEndsByItselfIsNotReportedRunning) {
  LocalDbFixture f;
  json rec = f.create_empty("dies");
  std::string id = rec["id"];
  auto r = f.call("set_sandbox_run_mode", {{"id", id}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(r.ok) << r.error();
  f.servers->end_serving_for_test(local_db::handle_of(id));
  // Polls for up to 100 times 10 ms = 1 s until the registry shows that serving has ended.
  for (int i = 0; i < 100 && f.servers->status(local_db::handle_of(id)).running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto listed = f.call("list_local_dbs");
  EXPECT_EQ(listed.value[0]["running"], false);
  EXPECT_EQ(listed.value[0]["livePort"], nullptr);
  // The stop that opens every mode change must accept a server that has already ended. Without a
  // port argument the saved one is used, so the live port is the same as before.
  auto restarted = f.call("set_sandbox_run_mode", {{"id", id}, {"mode", "http"}});
  ASSERT_TRUE(restarted.ok) << restarted.error();
  EXPECT_EQ(restarted.value["running"], true);
  EXPECT_EQ(restarted.value["livePort"], r.value["livePort"]);
}

TEST(RunModeTest, StartOnBootAndSuggestion) {
  LocalDbFixture f;
  json rec = f.create_empty("boot");
  auto r = f.call("set_sandbox_start_on_boot", {{"id", rec["id"]}, {"enabled", false}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["startOnBoot"], false);
  EXPECT_EQ(f.saved_registry()[0]["startOnBoot"], false);
  // This test has started no server, so there are no active ports for the suggestion to avoid.
  auto suggested = f.call("suggest_expose_port");
  ASSERT_TRUE(suggested.ok);
  EXPECT_EQ(suggested.value, 48000);
}

}  // namespace
}  // namespace quorvane::commands::http_expose
