// Watches on real endpoints ("local:" profiles): our wire server and dynalite, with the
// table's items written by the AWS CLI while the watch polls every second.
#include <gtest/gtest.h>

#include "src/commands/streaming/test_peers.h"
#include "src/commands/watch/test_watch.h"

namespace quorvane::commands::watch {
namespace {

using testing::WatchCommandsFixture;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The suite is parameterised by the endpoint, and each test starts its own through GetParam.
class WatchPeers : public commands::testing::PeerTest {};

// Tells whether a list of items holds one with this sort value. An item without "sk" counts as -1,
// so callers must look for another number; the tests use positive ones.
bool has_item(const json& list, int sk) {
  for (const json& i : list) {
    if (i.value("sk", -1) == sk) return true;
  }
  return false;
}

TEST_P(WatchPeers, ChangesWrittenByTheCliArriveInTheDiffs) {
  NEED_PEER(peer, GetParam().start());
  // Polls follow real time here, so the test waits for events instead of moving a clock.
  WatchCommandsFixture f(/*real_clock=*/true);
  // "N" makes the sort key a number, matching the {"N": ...} values that the CLI writes below.
  commands::testing::create_table(commands::testing::endpoint_client(peer->url()), "Tab", "N");
  const std::string home = f.dir.path().string();
  // Adds the endpoint and table to every call, so callers pass just the subcommand and its own
  // options. A failing command is reported with its output but does not end the test.
  auto cli = [&](const std::string& args) {
    auto [status, out] = commands::testing::aws_cli(home, "dynamodb " + args + " --endpoint-url " + peer->url() +
                                                              " --table-name Tab");
    EXPECT_EQ(status, 0) << args << ": " << out;
  };
  // The raw string is split around the number: for sk 1 the item reads
  // {"pk":{"S":"u#1"},"sk":{"N":"1"}}, in single quotes for the command line.
  for (int sk : {1, 2, 3}) cli(R"(put-item --item '{"pk":{"S":"u#1"},"sk":{"N":")" + std::to_string(sk) + R"("}}')");

  const std::string profile = "local:" + peer->url();
  json assessment = f.ok("get_watch_initial_assessment",
                         {{"tableName", "Tab"},
                          {"replayParams", {{"keyConditionExpression", "pk = :p"}, {"expressionAttributeValues", {{":p", "u#1"}}}}},
                          {"watchLimit", 10},
                          {"profile", profile},
                          {"pkName", "pk"},
                          {"skName", "sk"}});
  EXPECT_EQ(assessment["itemCount"], 3);
  EXPECT_EQ(assessment["hasMore"], false);
  EXPECT_EQ(assessment["reliabilityLevel"], "reliable");
  EXPECT_EQ(assessment["reliabilityReason"], "All query results fit within the limit.");

  // These three items form the starting state, because the initial query is done before
  // start_watch returns. Item 4 must be written after it to count as new.
  const std::string id = f.ok("start_watch", WatchCommandsFixture::start_args(profile, [](json& c) {
    c["intervalSeconds"] = 1;
  }));
  cli(R"(put-item --item '{"pk":{"S":"u#1"},"sk":{"N":"4"}}')");
  auto added = f.wait_event("watch-diff", [](const json& e) { return has_item(e["newItems"], 4); });
  ASSERT_TRUE(added) << testing::event_log(f.shell).size();
  EXPECT_EQ((*added)["profile"], profile);
  EXPECT_EQ((*added)["tableName"], "Tab");
  // A real endpoint reports capacity, while polls of a local database cost 0.0.
  EXPECT_GT((*added)["consumedRcu"].get<double>(), 0);

  cli(R"(update-item --key '{"pk":{"S":"u#1"},"sk":{"N":"1"}}' --update-expression 'SET v = :v' )"
      R"(--expression-attribute-values '{":v":{"S":"new"}}')");
  auto changed = f.wait_event("watch-diff", [](const json& e) { return has_item(e["changedItems"], 1); });
  ASSERT_TRUE(changed);
  // A changed item arrives whole, with its new attribute, not as a list of differences.
  EXPECT_EQ((*changed)["changedItems"], json::parse(R"([{"pk":"u#1","sk":1,"v":"new"}])"));

  cli(R"(delete-item --key '{"pk":{"S":"u#1"},"sk":{"N":"2"}}')");
  // Each write waits for the diff of the one before, so this diff can hold only the deletion. That
  // is why totalChanges is exactly 1.
  auto removed = f.wait_event("watch-diff", [](const json& e) { return !e["removedKeys"].empty(); });
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["removedKeys"], json::parse(R"(["u#1||2"])"));
  EXPECT_EQ((*removed)["totalChanges"], 1);

  auto polls = testing::events_named(f.shell, "watch-poll-complete");
  ASSERT_FALSE(polls.empty());
  EXPECT_GT(polls.back()["consumedRcu"].get<double>(), 0);
  // The running total has to grow between polls. The three diffs came from different polls, so the
  // first and last events are not the same one.
  EXPECT_GT(polls.back()["totalConsumedRcu"].get<double>(), polls.front()["totalConsumedRcu"].get<double>());
  json info = f.ok("get_watches", {{"profile", profile}}).at(0);
  EXPECT_GT(info["consumedRcu"].get<double>(), 0);
  EXPECT_EQ(info["status"], "active");
  f.ok("stop_watch", {{"watchId", id}, {"profile", profile}});

  // A small budget: the initial query counts, so the first poll ends the watch.
  const std::string budgeted = f.ok("start_watch", WatchCommandsFixture::start_args(profile, [](json& c) {
    c["intervalSeconds"] = 1;
    c["maxRcuBudget"] = 0.75;
  }));
  // Filtered by id because the log still holds the status events of the first watch.
  auto limit = f.wait_event("watch-status-changed", [&](const json& e) {
    return e["watchId"] == budgeted && e["reason"] == "rcu_limit";
  });
  ASSERT_TRUE(limit);
  EXPECT_EQ((*limit)["status"], "stopped");

  // An index query that fails keeps the table's wording.
  std::string failed = f.fails("get_watch_initial_assessment",
                               {{"tableName", "Tab"},
                                {"replayParams", {{"indexName", "NoSuchIndex"}, {"keyConditionExpression", "pk = :p"},
                                                  {"expressionAttributeValues", {{":p", "u#1"}}}}},
                                {"profile", profile},
                                {"pkName", "pk"}});
  // Only the prefix is checked, since the rest of the message comes from the endpoint and may
  // differ between the two.
  EXPECT_NE(failed.find("Failed to query table 'Tab': "), std::string::npos) << failed;
  EXPECT_EQ(failed.find("Failed to query index"), std::string::npos) << failed;
}

// Runs the test above once for each endpoint, under the name that peer_name gives it.
INSTANTIATE_TEST_SUITE_P(Peers, WatchPeers, commands::testing::both_peers(), commands::testing::peer_name);

}  // namespace
}  // namespace quorvane::commands::watch
