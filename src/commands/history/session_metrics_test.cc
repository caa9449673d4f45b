/*
 * Checks the capacity sums through record(), get_stats() and clear(), and the reply's JSON text.
 * Expected results are built with stats() and compared with the defaulted equality, so a missing
 * or extra table fails as much as a wrong sum. The doubles can be compared exactly because the
 * chosen units are whole numbers, halves and quarters, which binary floating point holds without
 * rounding.
 */
#include "src/commands/history/session_metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/json/writer.h"

namespace quorvane::commands::history {
namespace {

using Tables = std::map<std::string, TableCapacity>;

CapacityStats stats(double r, double w, Tables t) { return CapacityStats{r, w, std::move(t)}; }

TEST(SessionMetricsTest, FreshTotalsAreZeroWhateverIsAsked) {
  SessionMetrics m;
  EXPECT_EQ(m.get_stats(std::nullopt, std::nullopt), stats(0, 0, {}));
  EXPECT_EQ(m.get_stats("default", std::nullopt), stats(0, 0, {}));
  EXPECT_EQ(m.get_stats("default", "t"), stats(0, 0, {}));
  EXPECT_EQ(m.get_stats(std::nullopt, "t"), stats(0, 0, {}));
}

TEST(SessionMetricsTest, AddsPerProfileAndTable) {
  SessionMetrics m;
  m.record("default", "Orders", 0.5, std::nullopt);   // a query
  m.record("default", "Orders", std::nullopt, 1.0);   // a put
  // This call adds no table, which is why Users is missing from the list below.
  m.record("default", "Users", std::nullopt, std::nullopt);  // nothing reported
  m.record("default", "Zero", 0.0, std::nullopt);     // 0 counts as reported

  EXPECT_EQ(m.get_stats("default", std::nullopt),
            stats(0.5, 1, {{"Orders", {0.5, 1}}, {"Zero", {0, 0}}}));
  EXPECT_EQ(m.get_stats("default", "Orders"), stats(0.5, 1, {{"Orders", {0.5, 1}}}));
  EXPECT_EQ(m.get_stats("default", "Users"), stats(0, 0, {}));
  // Orders is known only under default, so another profile must not see it.
  EXPECT_EQ(m.get_stats("other", "Orders"), stats(0, 0, {}));

  // No units at all still creates the profile, with zeros and no tables.
  m.record("quiet", "T", std::nullopt, std::nullopt);
  EXPECT_EQ(m.get_stats("quiet", std::nullopt), stats(0, 0, {}));
}

TEST(SessionMetricsTest, WithoutProfileSumsAcrossProfilesPerTableName) {
  SessionMetrics m;
  m.record("a", "Shared", 1.5, 2.0);
  m.record("b", "Shared", 0.25, std::nullopt);
  m.record("b", "OnlyB", std::nullopt, 4.0);
  // Read units are 1.5 + 0.25 = 1.75 and write units 2 + 4 = 6; OnlyB has a read sum of 0 because
  // only writes were reported for it.
  CapacityStats all = stats(1.75, 6, {{"Shared", {1.75, 2}}, {"OnlyB", {0, 4}}});
  EXPECT_EQ(m.get_stats(std::nullopt, std::nullopt), all);
  // The table name is not applied without a profile.
  EXPECT_EQ(m.get_stats(std::nullopt, "Shared"), all);
  EXPECT_EQ(m.get_stats(std::nullopt, "Missing"), all);
}

TEST(SessionMetricsTest, ClearsOneProfileOrAll) {
  SessionMetrics m;
  m.record("a", "T", 1.0, std::nullopt);
  m.record("b", "T", 2.0, std::nullopt);
  // Clearing an unknown profile must leave the others as they are.
  m.clear(std::string("nobody"));
  m.clear(std::string("a"));
  EXPECT_EQ(m.get_stats("a", std::nullopt), stats(0, 0, {}));
  EXPECT_EQ(m.get_stats("b", std::nullopt), stats(2, 0, {{"T", {2, 0}}}));
  m.clear(std::nullopt);
  EXPECT_EQ(m.get_stats(std::nullopt, std::nullopt), stats(0, 0, {}));
}

TEST(SessionMetricsTest, ConcurrentRecordsAreAllCounted) {
  SessionMetrics m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 1000; ++i) m.record("p", "T", 0.5, 1.0);
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 1000 records each give 4000 times 0.5 = 2000 read units and 4000 write units; a
  // lost update would make a sum smaller.
  EXPECT_EQ(m.get_stats("p", "T"), stats(2000, 4000, {{"T", {2000, 4000}}}));
}

TEST(SessionMetricsTest, JsonFormHasTheMembersInOrder) {
  // Units are doubles, so a whole number is written with its decimal part.
  EXPECT_EQ(common::json::to_string(stats(0, 0, {}).to_value()),
            R"({"totalRcu":0.0,"totalWcu":0.0,"perTable":{}})");
  EXPECT_EQ(common::json::to_string(stats(0.5, 1, {{"Orders", {0.5, 1}}}).to_value()),
            R"({"totalRcu":0.5,"totalWcu":1.0,"perTable":{"Orders":{"rcu":0.5,"wcu":1.0}}})");
}

}  // namespace
}  // namespace quorvane::commands::history
