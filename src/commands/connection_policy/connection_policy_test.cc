// The connection-policy commands over a real store.json.
#include "src/commands/connection_policy/connection_policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "src/local_connections/test_support.h"

namespace quorvane::commands::connection_policy {
namespace {

using local_connections::testing::ConnectionsHarness;

// Replies are compared as text, so the member order here is part of what the tests check.
const std::string kDefault = R"({"kind":"aws","mcpExposed":false,"access":"readOnly","exposeAllTables":false})";

// A file that cannot be opened gives an empty string, which `stored_policies` then fails to parse
// with an exception.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the file on disk instead of asking the command, so it sees only what was really saved. A
// missing member comes back as null, whose size is 0.
nlohmann::json stored_policies(ConnectionsHarness& h) {
  return nlohmann::json::parse(file_text(h.data_dir() / "store.json"))["connectionPolicies"];
}

// The id is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
std::string get(ConnectionsHarness& h, const std::string& id) {
  return h.ok("get_connection_policy", R"({"connection":")" + id + R"("})");
}

// `policy` is raw JSON, not a string value, which lets a test pass an array or an incomplete
// object.
std::string set_args(const std::string& id, const std::string& policy) {
  return R"({"connection":")" + id + R"(","policy":)" + policy + "}";
}

TEST(ConnectionPolicyCommandsTest, DefaultThenRoundTripAndOtherIdsKept) {
  ConnectionsHarness h;
  EXPECT_EQ(get(h, "prod"), kDefault);
  const std::string rw = R"({"kind":"local","mcpExposed":true,"access":"readWrite","exposeAllTables":true})";
  EXPECT_EQ(h.ok("set_connection_policy", set_args("localdb:x", rw)), "null");
  // Given in another member order or as an array, answered in the record's order.
  EXPECT_EQ(h.ok("set_connection_policy", set_args("prod", R"(["aws",true,"readOnly",false])")), "null");
  // Read after "prod" was set, so this also shows that the second set kept the first one's entry.
  EXPECT_EQ(get(h, "localdb:x"), rw);
  EXPECT_EQ(get(h, "prod"), R"({"kind":"aws","mcpExposed":true,"access":"readOnly","exposeAllTables":false})");
  EXPECT_EQ(get(h, "dev"), kDefault);
  auto stored = stored_policies(h);
  // Three ids were read but only two were set; a size of 2 shows that reading "dev" stored no
  // default for it.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["localdb:x"]["access"], "readWrite");
}

TEST(ConnectionPolicyCommandsTest, UnreadableStoredPoliciesReadAsTheDefault) {
  ConnectionsHarness h;
  std::ofstream(h.data_dir() / "store.json")
      << R"({"connectionPolicies":{"a":{"kind":"aws","mcpExposed":true,"access":"readWrite"},)"
         R"("b":{"kind":"gcp","mcpExposed":true,"access":"readWrite","exposeAllTables":true}}})";
  // "a" lacks `exposeAllTables` and "b" has an unknown kind. Each falls back as a whole: the valid
  // `mcpExposed` true and `readWrite` beside the bad part are not kept, so a damaged entry never
  // grants access.
  EXPECT_EQ(get(h, "a"), kDefault);
  EXPECT_EQ(get(h, "b"), kDefault);
}

TEST(ConnectionPolicyCommandsTest, AStoredArrayBecomesAnObjectOfTheOneSetMember) {
  ConnectionsHarness h;
  std::ofstream(h.data_dir() / "store.json") << R"({"connectionPolicies":[1,2,3],"other":true})";
  EXPECT_EQ(get(h, "a"), kDefault);
  EXPECT_EQ(h.ok("set_connection_policy", set_args("a", R"({"kind":"aws","mcpExposed":true,"access":"readOnly","exposeAllTables":false})")),
            "null");
  auto file = nlohmann::json::parse(file_text(h.data_dir() / "store.json"));
  // `nlohmann::json` sorts object keys when dumping, so `access` comes first here; this says
  // nothing about the order in the file or in replies.
  EXPECT_EQ(file["connectionPolicies"].dump(),
            R"({"a":{"access":"readOnly","exposeAllTables":false,"kind":"aws","mcpExposed":true}})");
  // Saving writes the whole store back, so a top-level member unrelated to policies has to survive
  // the set.
  EXPECT_EQ(file["other"], true);
}

TEST(ConnectionPolicyCommandsTest, ArgumentsAreReadStrictlyAndNothingIsWritten) {
  ConnectionsHarness h;
  struct Case {
    std::string args;
    std::string text;
  };
  const std::string cmd = "invalid args `policy` for command `set_connection_policy`: ";
  // The last case has an empty policy as well as no connection, yet the error names `connection`,
  // because the handler decodes that argument first.
  const std::vector<Case> cases = {
      {set_args("a", R"({"kind":"aws"})"), cmd + "missing field `mcpExposed`"},
      {set_args("a", R"({"kind":"gcp","mcpExposed":true,"access":"readOnly","exposeAllTables":false})"),
       cmd + "unknown variant `gcp`, expected `aws` or `local`"},
      {set_args("a", R"({"kind":"aws","mcpExposed":true,"access":"all","exposeAllTables":false})"),
       cmd + "unknown variant `all`, expected `readOnly` or `readWrite`"},
      {R"({"connection":"a"})",
       "invalid args `policy` for command `set_connection_policy`: command set_connection_policy missing required key policy"},
      {R"({"policy":{}})",
       "invalid args `connection` for command `set_connection_policy`: command set_connection_policy missing required key "
       "connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.err("set_connection_policy", c.args), c.text) << c.args;
  // Arguments are decoded before the store is touched, so a rejected set must not even create the
  // file.
  EXPECT_FALSE(std::filesystem::exists(h.data_dir() / "store.json"));
  EXPECT_EQ(h.err("get_connection_policy", "{}"),
            "invalid args `connection` for command `get_connection_policy`: command get_connection_policy missing "
            "required key connection");
}

const std::string kExposed = R"({"kind":"aws","mcpExposed":true,"access":"readOnly","exposeAllTables":false})";

// A directory stands where the temporary file would go, and the entry inside it keeps it from
// being removed as an empty one. The store can still be opened, so the set gets as far as the
// save.
TEST(ConnectionPolicyCommandsTest, AFailedSaveHasItsOwnTextAndKeepsTheChangeInMemory) {
  ConnectionsHarness h;
  // The store's temporary sibling cannot be written.
  std::filesystem::create_directories(h.data_dir() / "store.json.tmp" / "blocker");
  std::string e = h.err("set_connection_policy", set_args("a", kExposed));
  // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(e.rfind("Failed to save store: ", 0), 0u) << e;
  EXPECT_EQ(get(h, "a"), kExposed);
}

// The file is valid JSON but an array, not an object. Both commands meet the error when opening
// the store, so the set stops before it changes or saves anything and the file keeps its exact
// bytes.
TEST(ConnectionPolicyCommandsTest, AStoreThatCannotBeOpenedFailsBothCommands) {
  ConnectionsHarness h;
  std::ofstream(h.data_dir() / "store.json") << "[1]";
  std::string e = h.err("get_connection_policy", R"({"connection":"a"})");
  EXPECT_EQ(e.rfind("Failed to load store: ", 0), 0u) << e;
  e = h.err("set_connection_policy", set_args("a", kExposed));
  EXPECT_EQ(e.rfind("Failed to load store: ", 0), 0u) << e;
  EXPECT_EQ(file_text(h.data_dir() / "store.json"), "[1]");
}

// Each thread sets a different id, so every set must build on the result of the one before it. If
// two sets read the same value, the later save would drop the other's entry and fewer than 50
// would remain.
TEST(ConnectionPolicyCommandsTest, ConcurrentSetsOfDistinctIdsAllLand) {
  ConnectionsHarness h;
  constexpr int kSets = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 0; i < kSets; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run;
    // `failed` is shared by reference and therefore atomic.
    threads.emplace_back([&h, &failed, i] {
      auto r = h.call("set_connection_policy", set_args("c" + std::to_string(i), kExposed));
      if (!r.ok) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  auto stored = stored_policies(h);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kSets));
  // Counting exposed ids also checks the content: each entry must still read as a policy with
  // `mcpExposed` true, not merely exist under its key.
  EXPECT_EQ(dynamo::connection_policy::exposed_connection_ids(stored).size(), static_cast<std::size_t>(kSets));
}

}  // namespace
}  // namespace quorvane::commands::connection_policy
