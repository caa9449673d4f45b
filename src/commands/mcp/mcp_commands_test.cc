// The tool-server commands through the dispatcher on a temporary data directory, with the
// real store.json and token file checked after every step.
#include "src/commands/mcp/mcp_commands.h"

#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/dynamo/db_manager.h"
#include "src/lib/runtime.h"
#include "src/lib/store_file.h"
#include "src/lib/testing/command_harness.h"
#include "src/lib/testing/run_task.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::mcp {
namespace {

namespace fs = std::filesystem;
using quorvane::mcp::server::McpServer;

// A missing file reads as "", which lets callers treat absent and empty alike.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A port nothing listens on (bound once, then released).
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port field stays zero from the initialiser, so the kernel picks a free port, and
  // getsockname then reads back which one.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One isolated application for a test: its own data directory, a command harness on top of it and
// a real McpServer. The test keeps shared pointers to the server and the database registry, so it
// can inspect or stop the server directly and hand both to the start-up task.
class Harness {
 public:
  // The process id keeps parallel test processes apart and the counter separates fixtures within
  // one process, giving names such as mcp-cmd-4242-1. dir_ is declared before h_ because the
  // harness's path callback copies it during construction.
  Harness()
      : dir_(fs::temp_directory_path() / ("mcp-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))),
        h_(&register_commands, [d = dir_] { return common::Result<fs::path>(d); }, lib::Runtime::Options{2, 2}) {
    fs::create_directories(dir_);
    server_ = std::make_shared<McpServer>();
    h_.services().put(server_);
    h_.services().put(dbs_);
  }
  ~Harness() {
    // A test may end with the server still running, so it is stopped before its data directory is
    // removed.
    server_->stop_now();
    fs::remove_all(dir_);
  }
  lib::testing::CallReply call(const std::string& name, const std::string& args = "{}") { return h_.call(name, args); }
  const fs::path& dir() const { return dir_; }
  McpServer& server() { return *server_; }
  lib::testing::CommandHarness& harness() { return h_; }
  // The start-up task's step for the assistant server, on this application and server.
  void run_start_at_boot() {
    auto app = std::make_shared<lib::AppHandle>(h_.app());
    // The lambda takes its objects as parameters because those are copied into the coroutine's
    // frame; captures would stay in the closure object and could be gone when the coroutine
    // resumes.
    lib::testing::run_task(h_.runtime(),
                           [](auto app, auto server, auto dbs) -> boost::asio::awaitable<bool> {
                             auto boot = start_at_boot(app, server, dbs);
                             co_await std::move(boot);
                             co_return true;
                           }(app, server_, dbs_),
                           std::chrono::seconds(10));
  }

  // The stored record as text, "" when absent.
  std::string stored() const {
    auto text = file_text(dir_ / "store.json");
    if (text.empty()) return "";
    auto doc = nlohmann::json::parse(text);
    // dump writes object keys in alphabetical order whatever their order in the file, which is
    // what lets record() predict the text exactly.
    return doc.contains("mcpServer") ? doc["mcpServer"].dump() : "";
  }
  std::string token_file() const { return file_text(dir_ / "mcp_token"); }
  // Permission bits only, with the file type masked off; 0 means there is no token file.
  unsigned token_mode() const {
    struct stat st{};
    if (::stat((dir_ / "mcp_token").c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next call. This bypasses the store: seed before the first command, or reload the store
  // afterwards.
  void seed(const std::string& store_json) { std::ofstream(dir_ / "store.json") << store_json; }

 private:
  static inline int count_ = 0;
  fs::path dir_;
  lib::testing::CommandHarness h_;
  std::shared_ptr<McpServer> server_;
  std::shared_ptr<dynamo::DbManager> dbs_ = std::make_shared<dynamo::DbManager>();
};

// Builds the exact reply text, so the field order matters here. port is where the server listens
// now, empty when stopped, and configured is the port in the record. The token appears only while
// running; otherwise it is null, whatever was passed.
std::string status(bool running, std::optional<std::uint16_t> port, const std::string& token, std::uint64_t items,
                   std::uint64_t bytes, std::uint16_t configured, bool boot) {
  std::string p = port ? std::to_string(*port) : "null";
  std::string url = port ? "\"http://127.0.0.1:" + p + "/mcp\"" : "null";
  std::string tok = running ? "\"" + token + "\"" : "null";
  return std::string("{\"running\":") + (running ? "true" : "false") + ",\"port\":" + p + ",\"url\":" + url +
         ",\"token\":" + tok + ",\"maxItems\":" + std::to_string(items) + ",\"maxBytes\":" + std::to_string(bytes) +
         ",\"configuredPort\":" + std::to_string(configured) + ",\"startMcpAtBoot\":" + (boot ? "true" : "false") + "}";
}

// The limits and port are passed as JSON text so that "null" can stand for an unset value. Keys
// are in alphabetical order to match stored(), and the token is always "" because the real one is
// kept in the token file.
std::string record(bool enabled, const std::string& items, const std::string& bytes, const std::string& port,
                   bool boot) {
  return std::string("{\"enabled\":") + (enabled ? "true" : "false") + ",\"maxBytes\":" + bytes +
         ",\"maxItems\":" + items + ",\"port\":" + port + ",\"startMcpAtBoot\":" + (boot ? "true" : "false") +
         ",\"token\":\"\"}";
}

// Runs every command against one fixture, so each step starts from the state the previous one
// left. Inserting or moving a step changes what the later ones should expect.
TEST(McpCommandsTest, TheEdgeListAsOneSequence) {
  Harness h;
  const std::uint16_t p1 = free_port(), p2 = free_port();
  // A port some other program holds.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound here and held until the end of the test, so starting the server on this port fails with
  // "Address already in use".
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(blocker, 1);
  socklen_t len = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t busy = ntohs(a.sin_port);
  const std::string P1 = std::to_string(p1), P2 = std::to_string(p2), B = std::to_string(busy);

  // Every later reply and token file is compared with this value, which proves that stopping,
  // starting and changing ports never replace the token.
  std::string token;  // learnt at the first enable
  struct Step {
    std::string command;
    std::string args;
    bool ok;
    std::string reply;   // whole text; "~" + prefix for a prefix; "" when built from the token
    std::string stored;  // the record after the step; "" absent
    bool token_file;     // the token file holds the token (mode 600)
  };
  const std::string no_rec;
  // Steps 0 to 7 are a plain read and refused inputs, and none may create a record. Steps 8 to 11
  // store settings with the server stopped, so no token appears yet. Steps 12 to 16 start, stop
  // and restart it. Step 17 moves it to the busy port: the start fails, yet the record keeps that
  // port and enabled. Step 18 sees it stopped, and step 19 therefore only stores 65535 without
  // starting anything.
  std::vector<Step> steps = {
      {"get_mcp_status", "{}", true, status(false, {}, "", 100, 262144, 48100, false), no_rec, false},
      {"set_mcp_port", "{}", false,
       "\"invalid args `port` for command `set_mcp_port`: command set_mcp_port missing required key port\"", no_rec,
       false},
      {"set_mcp_port", R"({"port":0})", false, "\"Port must be between 1 and 65535\"", no_rec, false},
      {"set_mcp_port", R"({"port":70000})", false, "~\"invalid args `port` for command `set_mcp_port`: ", no_rec,
       false},
      {"set_mcp_start_at_boot", R"({"enabled":"yes"})", false,
       "~\"invalid args `enabled` for command `set_mcp_start_at_boot`: invalid type", no_rec, false},
      {"set_mcp_limits", R"({"maxItems":0,"maxBytes":0})", false, "\"maxItems must be greater than 0\"", no_rec, false},
      {"set_mcp_limits", R"({"maxBytes":0})", false, "\"maxBytes must be greater than 0\"", no_rec, false},
      {"set_mcp_limits", R"({"maxItems":-1})", false, "~\"invalid args `maxItems` for command `set_mcp_limits`: ",
       no_rec, false},
      {"set_mcp_limits", R"({"maxBytes":1000})", true, status(false, {}, "", 100, 1000, 48100, false),
       record(false, "null", "1000", "null", false), false},
      {"set_mcp_limits", R"({"maxItems":null,"maxBytes":null})", true, status(false, {}, "", 100, 262144, 48100, false),
       record(false, "null", "null", "null", false), false},
      {"set_mcp_start_at_boot", R"({"enabled":true})", true, status(false, {}, "", 100, 262144, 48100, true),
       record(false, "null", "null", "null", true), false},
      {"set_mcp_port", R"({"port":)" + P1 + "}", true, status(false, {}, "", 100, 262144, p1, true),
       record(false, "null", "null", P1, true), false},
      {"enable_mcp_server", "{}", true, "", record(true, "null", "null", P1, true), true},
      {"disable_mcp_server", "{}", true, status(false, {}, "", 100, 262144, p1, true),
       record(false, "null", "null", P1, true), true},
      {"enable_mcp_server", "{}", true, "", record(true, "null", "null", P1, true), true},
      {"set_mcp_port", R"({"port":)" + P2 + "}", true, "", record(true, "null", "null", P2, true), true},
      // The port it already runs on: a restart that binds at once.
      {"set_mcp_port", R"({"port":)" + P2 + "}", true, "", record(true, "null", "null", P2, true), true},
      {"set_mcp_port", R"({"port":)" + B + "}", false,
       "\"Failed to start the MCP server: port " + B +
           " is unavailable (Address already in use). Choose a different port in settings.\"",
       record(true, "null", "null", B, true), true},
      {"get_mcp_status", "{}", true, status(false, {}, "", 100, 262144, busy, true),
       record(true, "null", "null", B, true), true},
      {"set_mcp_port", R"({"port":65535})", true, status(false, {}, "", 100, 262144, 65535, true),
       record(true, "null", "null", "65535", true), true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    auto r = h.call(s.command, s.args);
    // Names the step by its index, since several steps share the same command.
    const std::string what = std::to_string(i) + " " + s.command + " " + s.args + ": " + r.payload;
    ASSERT_TRUE(r.replied) << what;
    EXPECT_EQ(r.ok, s.ok) << what;
    // Only the first enable learns the token, so this step checks its form: 64 lowercase hex
    // digits.
    if (s.command == "enable_mcp_server" && token.empty()) {
      auto reply = nlohmann::json::parse(r.payload);
      token = reply["token"].get<std::string>();
      EXPECT_TRUE(lib::testing::regex_match(token, "[0-9a-f]{64}")) << token;
    }
    if (s.reply.empty()) {
      // These steps end with a running server. The expected text uses configuredPort for both
      // ports, so the comparison fails if the server listens elsewhere; the stored record checked
      // below ties that number to the requested port.
      auto reply = nlohmann::json::parse(r.payload);
      const std::uint16_t at = reply["configuredPort"];
      EXPECT_EQ(r.payload, status(true, at, token, 100, 262144, at, true)) << what;
    } else if (s.reply[0] == '~') {
      // rfind with position 0 can match only at the start, making this a prefix test that skips
      // the "~" marker. It is used where the rest of the message is not pinned down.
      EXPECT_EQ(r.payload.rfind(s.reply.substr(1), 0), 0u) << what;
    } else {
      EXPECT_EQ(r.payload, s.reply) << what;
    }
    EXPECT_EQ(h.stored(), s.stored) << what;
    // Disabling does not remove the token file, so this stays true for every step from the first
    // enable onwards.
    if (s.token_file) {
      EXPECT_EQ(h.token_file(), token) << what;
      EXPECT_EQ(h.token_mode(), 0600u) << what;
    } else {
      EXPECT_FALSE(fs::exists(h.dir() / "mcp_token")) << what;
    }
  }
  ::close(blocker);
}

TEST(McpCommandsTest, AnEarlierVersionsTokenIsUsedAndMovedIntoTheFile) {
  Harness h;
  const std::uint16_t p = free_port();
  // Same length and alphabet as a generated token, but recognisable, so a freshly made token could
  // not pass for it.
  const std::string legacy(64, 'c');
  h.seed(R"({"mcpServer":{"enabled":false,"token":")" + legacy + R"(","port":)" + std::to_string(p) + "}}");
  auto r = h.call("enable_mcp_server");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, status(true, p, legacy, 100, 262144, p, false));
  // The save has emptied the record's token; the next check finds it in the file instead.
  EXPECT_EQ(h.stored(), record(true, "null", "null", std::to_string(p), false));
  EXPECT_EQ(h.token_file(), legacy);
  EXPECT_EQ(h.token_mode(), 0600u);
  // From now on the file's token wins over whatever a record says.
  h.call("disable_mcp_server");
  // Puts a different token in the record while the token file still holds the old one.
  h.seed(R"({"mcpServer":{"enabled":false,"token":"other","port":)" + std::to_string(p) + "}}");
  auto store = lib::get_store(h.harness().app());
  ASSERT_TRUE(store.ok());
  // The store was already loaded by the earlier commands, so the rewritten file is read in
  // explicitly; otherwise the next command might not see "other" and the check would prove
  // nothing.
  ASSERT_TRUE((*store)->reload().ok());
  auto again = h.call("enable_mcp_server");
  EXPECT_EQ(nlohmann::json::parse(again.payload)["token"], legacy);
}

// Each command rewrites the whole record. Without the lock, a limits command holding a copy read
// before the flag was set could write startMcpAtBoot back to false, and a flag command could
// likewise wipe the limit.
TEST(McpCommandsTest, OverlappingChangesKeepEachOther) {
  Harness h;
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] { h.call("set_mcp_limits", R"({"maxItems":)" + std::to_string(i + 1) + "}"); });
    threads.emplace_back([&] { h.call("set_mcp_start_at_boot", R"({"enabled":true})"); });
  }
  for (auto& t : threads) t.join();
  auto rec = nlohmann::json::parse(h.stored());
  // Which of the 50 limits lands last depends on scheduling, so only the type is checked. The flag
  // is set to the same value every time and can be compared exactly.
  EXPECT_TRUE(rec["maxItems"].is_number()) << rec.dump();
  EXPECT_EQ(rec["startMcpAtBoot"], true) << rec.dump();
  // And the last pair, in order.
  h.call("set_mcp_start_at_boot", R"({"enabled":false})");
  h.call("set_mcp_limits", R"({"maxItems":77})");
  // Run one after the other, the result is fixed: the limits command must keep the false written
  // just before it.
  EXPECT_EQ(h.stored(), record(false, "77", "null", "null", false));
}

TEST(McpCommandsTest, StartAtBootStartsWithALegacyTokenAndMovesIt) {
  Harness h;
  const std::uint16_t p = free_port();
  const std::string legacy(64, 'd');
  h.seed(R"({"mcpServer":{"enabled":false,"token":")" + legacy + R"(","port":)" + std::to_string(p) +
         R"(,"startMcpAtBoot":true}})");
  h.run_start_at_boot();
  // The three numbers are placeholders that the caller supplies for the limits and configured
  // port; the checks below read only what the server itself reports.
  auto st = h.server().status_with_limits(1, 2, 3, true);
  EXPECT_TRUE(st.running);
  EXPECT_EQ(st.port, p);
  EXPECT_EQ(st.token, legacy);
  // The seed said enabled false, so true here shows that the record was saved after the successful
  // start.
  EXPECT_EQ(h.stored(), record(true, "null", "null", std::to_string(p), true));
  EXPECT_EQ(h.token_file(), legacy);
  EXPECT_EQ(h.token_mode(), 0600u);
}

TEST(McpCommandsTest, StartAtBootDoesNothingUnlessAsked) {
  Harness h;
  // enabled is true but startMcpAtBoot is absent, so this also shows that the enabled flag by
  // itself starts nothing.
  h.seed(R"({"mcpServer":{"enabled":true,"token":""}})");
  h.run_start_at_boot();
  EXPECT_FALSE(h.server().running());
  EXPECT_FALSE(fs::exists(h.dir() / "mcp_token"));
  // Still the two seeded keys. A save would have written all six fields, so this proves the record
  // was not rewritten.
  EXPECT_EQ(h.stored(), R"({"enabled":true,"token":""})");
}

}  // namespace
}  // namespace quorvane::commands::mcp
