/*
 * Drives submit_report through the command driver against real local sockets, so argument reading,
 * body, transport and reply text are tested together. Stub servers record what arrives and choose
 * the status, while the failure cases use a closed port, a server that does not answer in time and
 * an openssl server with a self-signed certificate. Each case builds its own fixture, because the
 * base address is part of the configuration.
 */
#include "src/commands/report/report.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "src/aws/test_support.h"
#include "src/commands/updater/test_support.h"

namespace quorvane::commands::report {
namespace {

using aws::testing::RecordedRequest, aws::testing::StubReply, aws::testing::StubServer;
using nlohmann::json;

// The email is empty but present, which is accepted; leaving the key out is an error, as a later
// test shows.
constexpr const char* kArgs =
    R"({"reportType":"bug","title":"t","description":"d","email":""})";
// The inner quotes belong to the expected text, since payloads are compared as JSON.
constexpr const char* kUnreachable = R"("Couldn't reach the server. Please check your connection.")";

lib::VendorConfig config_for(const std::string& base) {
  lib::VendorConfig c;
  c.base_address = base;
  c.version = "1.3.0";
  // Short limits keep the unanswered request from holding up the test run.
  c.report_connect_timeout = std::chrono::milliseconds(500);
  c.report_total_timeout = std::chrono::milliseconds(800);
  return c;
}

TEST(ReportTest, StatusesGiveTheirReplies) {
  auto env = aws::testing::clean_aws_env();
  // The telemetry address does not move reports.
  env.set("TELEMETRY_ENDPOINT", "http://127.0.0.1:1");
  struct Case {
    unsigned status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {200, "null"},
      {201, "null"},
      {204, "null"},
      {400, R"("Please check your report and try again.")"},
      {429, R"("You're sending reports too quickly. Please wait a moment.")"},
      {404, R"("Couldn't send your report. Please try again.")"},
      {500, R"("Couldn't send your report. Please try again.")"},
      {503, R"("Couldn't send your report. Please try again.")"},
      // A redirect is not followed.
      {302, R"("Couldn't send your report. Please try again.")"},
  };
  for (const auto& c : cases) {
    // This server is the redirect target: it would answer 200, so following the 302 would show up
    // both as a success and as a recorded request.
    StubServer other([](const RecordedRequest&) { return StubReply{200, "{}"}; });
    StubServer server([&](const RecordedRequest&) {
      return StubReply{c.status, c.status == 204 ? "" : "whatever", {{"Location", other.url() + "/report"}}};
    });
    // The added slash checks the joining of base and path: the target must still be "/report", not
    // "//report".
    commands::testing::VendorFixture f(config_for(server.url() + "/"));
    auto r = f.driver->call("submit_report", kArgs);
    EXPECT_EQ(r.payload, c.reply) << c.status;
    EXPECT_EQ(r.ok, c.reply == "null") << c.status;
    auto reqs = server.requests();
    // An assertion, because the lines below index the first request; it also shows that a failed
    // status is not retried.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/report");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].body,
              R"({"reportType":"bug","title":"t","description":"d","email":"","appVersion":"1.3.0","os":"macos"})");
    EXPECT_TRUE(other.requests().empty());
  }
  EXPECT_EQ(map_report_error(400), "Please check your report and try again.");
  // Empty strings stay in the body as empty members instead of being left out.
  EXPECT_EQ(report_payload("feature", "", "", "a@b", ""),
            R"({"reportType":"feature","title":"","description":"","email":"a@b","appVersion":"","os":"macos"})");
}

TEST(ReportTest, MissingArgumentsAreTheDispatchersError) {
  // The address does not matter here, because the missing argument ends the command before
  // anything is sent.
  commands::testing::VendorFixture f(config_for("http://127.0.0.1:1"));
  EXPECT_EQ(f.driver->call("submit_report", R"({"reportType":"bug","title":"t","description":"d"})").payload,
            R"("invalid args `email` for command `submit_report`: command submit_report missing required key email")");
}

TEST(ReportTest, UnreachableSilentAndUntrustedServersAllFailTheSameWay) {
  auto env = aws::testing::clean_aws_env();
  {
    commands::testing::VendorFixture f(config_for("http://127.0.0.1:" + std::to_string(aws::testing::closed_port())));
    EXPECT_EQ(f.driver->call("submit_report", kArgs).payload, kUnreachable);
  }
  {
    // The reply is held back past the 800 ms total limit, so the connection succeeds and the total
    // time-out has to end the request.
    StubServer silent([](const RecordedRequest&) { return StubReply{200, "{}", {}, 30000}; });
    commands::testing::VendorFixture f(config_for(silent.url()));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.driver->call("submit_report", kArgs).payload, kUnreachable);
    // Five seconds leaves room for a slow machine and still catches a limit that is not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // TLS verification stays on: a self-signed certificate is refused.
    aws::testing::ScratchDir dir;
    auto cert = dir.path() / "cert.pem";
    auto key = dir.path() / "key.pem";
    auto [rc, out] = aws::testing::run_command(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " + key.string() + " -out " + cert.string() +
        " >/dev/null 2>&1; echo $?");
    ASSERT_EQ(out, "0\n");
    unsigned short port = aws::testing::closed_port();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string accept = "127.0.0.1:" + std::to_string(port);
      execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
             cert.c_str(), "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
      // Reached only if openssl could not be started; _exit ends the child without running the
      // test program's exit handlers.
      _exit(127);
    }
    // Wait until it listens.
    bool listening = commands::testing::eventually([&] {
      // Here -k turns verification off, so this probe succeeds with the same certificate the
      // report must refuse.
      auto [rc2, o] = aws::testing::run_command("curl -sk -o /dev/null -w '%{http_code}' https://127.0.0.1:" +
                                                std::to_string(port) + "/");
      return o == "200";
    });
    // Not an assertion, so that the child is still stopped and reaped below when it never came up.
    EXPECT_TRUE(listening);
    commands::testing::VendorFixture f(config_for("https://127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(f.driver->call("submit_report", kArgs).payload, kUnreachable);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace quorvane::commands::report
