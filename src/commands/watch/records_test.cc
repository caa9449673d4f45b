/*
 * Pins down the JSON contract of the watch records, the conversion of clock values to epoch
 * milliseconds, and the profile check made on lookup. The reading tests parse one shared config
 * text, edit the JSON and compare either the resulting record or the exact error text. The writing
 * tests mostly compare whole strings, so member order, explicit nulls and number forms such as
 * `0.0` are part of what they hold fixed. Records to be written start from `new_watch` or are
 * built in place. No polling task and no database takes part.
 */
#include "src/commands/watch/records.h"

#include <gtest/gtest.h>

#include "src/commands/watch/test_watch.h"
#include "src/lib/json_read.h"

namespace quorvane::commands::watch {
namespace {

using nlohmann::json;

// Must describe the same config as `testing::sample_config()`, because the first test compares the
// two for equality. The budget and the limit are left out on purpose, so they have to read as
// absent.
const char* kConfig = R"({"tableName":"Tab","replayParams":{"keyConditionExpression":"pk = :p",
  "expressionAttributeValues":{":p":"u#1"}},"intervalSeconds":10,"description":"orders of u#1",
  "maxDurationMinutes":60,"pkName":"pk","skName":"sk","watchIntent":"both","forceStart":false})";

common::Result<WatchConfig> read_config(const json& v) { return lib::json_read::read<WatchConfig>(v); }

TEST(WatchConfigRead, ObjectAndArrayForms) {
  auto c = read_config(json::parse(kConfig));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, testing::sample_config());
  EXPECT_FALSE(c->max_rcu_budget);
  EXPECT_FALSE(c->watch_limit);

  // Extra members are ignored; nulls read as absent.
  json extra = json::parse(kConfig);
  extra["somethingNew"] = {1, 2};
  extra["maxRcuBudget"] = nullptr;
  extra["skName"] = nullptr;
  auto e = read_config(extra);
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->sk_name);

  // The same config by position instead of by name. All 11 places must be filled, so the optional
  // budget and limit are held by the two nulls; leaving them out would shift the later members.
  json arr = json::parse(R"(["Tab",{"keyConditionExpression":"pk = :p","expressionAttributeValues":{":p":"u#1"}},
    10,"orders of u#1",60,null,"pk","sk","both",null,false])");
  auto a = read_config(arr);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, *c);

  json full = json::parse(kConfig);
  full["maxRcuBudget"] = 2.5;
  full["watchLimit"] = 25;
  // An intent may also come as a map whose single key is the variant name and whose value is null.
  // It reads the same as the plain string "newItems".
  full["watchIntent"] = {{"newItems", nullptr}};
  auto f = read_config(full);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->max_rcu_budget, 2.5);
  EXPECT_EQ(f->watch_limit, 25);
  EXPECT_EQ(f->watch_intent, WatchIntent::NewItems);
}

TEST(WatchConfigRead, RefusedConfigs) {
  // `change` spoils one good config, and `error` is the complete text expected for it, not a
  // fragment.
  struct Case {
    std::function<void(json&)> change;
    std::string error;
  };
  // The rows cover absence, wrong type, range and length. Variant names are case-sensitive, so
  // `NewItems` is refused. 4294967296 is one more than the largest 32-bit unsigned value, so it is
  // still an integer but out of range, while 1.5 is refused for its type.
  const Case cases[] = {
      {[](json& j) { j.erase("forceStart"); }, "missing field `forceStart`"},
      {[](json& j) {
         // With two members gone, the error names `description` although `forceStart` was erased
         // first. The order in which the reader checks its members decides, and reading stops at
         // the first one missing.
         j.erase("forceStart");
         j.erase("description");
       },
       "missing field `description`"},
      {[](json& j) { j["watchIntent"] = "NewItems"; },
       "unknown variant `NewItems`, expected one of `newItems`, `modifications`, `both`"},
      {[](json& j) { j["watchIntent"] = 1; }, "invalid type: integer `1`, expected string or map"},
      {[](json& j) { j["intervalSeconds"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {[](json& j) { j["intervalSeconds"] = 1.5; }, "invalid type: floating point `1.5`, expected u32"},
      {[](json& j) { j["intervalSeconds"] = 4294967296; }, "invalid value: integer `4294967296`, expected u32"},
      {[](json& j) { j["replayParams"]["limit"] = "ten"; }, "invalid type: string \"ten\", expected i32"},
      {[](json& j) { j = json::array({"Tab"}); }, "invalid length 1, expected struct WatchConfig with 11 elements"},
  };
  for (const auto& c : cases) {
    // Parsed anew for each case, so that an erased or overwritten member does not carry over into
    // the next one.
    json j = json::parse(kConfig);
    c.change(j);
    auto r = read_config(j);
    ASSERT_FALSE(r) << j.dump();
    EXPECT_EQ(r.error(), c.error) << j.dump();
  }
}

// A record as it stands before its first poll: `last_poll_at` equals `started_at`, and the
// counters, status and reliability keep their defaults, which the next test then sees in the
// output.
WatchState new_watch() {
  WatchState s;
  s.config = testing::sample_config();
  s.id = "watch_0b6c1e9e-32d4-4a1c-9c55-d5a0c3c0f5a1_1700000000000";
  s.profile = "p1";
  s.started_at = 1700000000000;
  s.last_poll_at = 1700000000000;
  return s;
}

TEST(WatchInfoJson, NewWatchWritesEveryMember) {
  EXPECT_EQ(common::json::to_string(new_watch().to_info()),
            R"({"id":"watch_0b6c1e9e-32d4-4a1c-9c55-d5a0c3c0f5a1_1700000000000","tableName":"Tab",)"
            R"("profile":"p1","status":"active","description":"orders of u#1","startedAt":1700000000000,)"
            R"("stoppedAt":null,"lastPollAt":1700000000000,"consumedRcu":0.0,"pollCount":0,)"
            R"("intervalSeconds":10,"maxDurationMinutes":60,"maxRcuBudget":null,"watchIntent":"both",)"
            R"("reliability":"reliable","hasUnseenDiff":false,"unseenDiffSummary":null,)"
            R"("consecutiveFailures":0,"pkName":"pk","skName":"sk","replayParams":{"indexName":null,)"
            R"("keyConditionExpression":"pk = :p","filterExpression":null,"projectionExpression":null,)"
            R"("expressionAttributeValues":{":p":"u#1"},"expressionAttributeNames":null,"limit":null,)"
            R"("scanIndexForward":null}})");
}

TEST(WatchInfoJson, UnseenChangesAndStops) {
  WatchState s = new_watch();
  s.status = WatchStatus::Paused;
  s.stopped_at = 1700000005000;
  s.consumed_rcu = 2.5;
  s.poll_count = 3;
  s.reliability = ReliabilityLevel::Conditional;
  s.config.max_rcu_budget = 10;
  s.config.sk_name.reset();
  // One new item, two changed and three removed keys, with 1 + 2 + 3 = 6 as the total. The
  // different lengths make a mix-up between the three counts show.
  s.unseen_diff = DiffResult{{json{{"pk", "a"}}}, {json{{"pk", "b"}}, json{{"pk", "c"}}}, {"d", "e", "f"}, 6};
  json info = json::parse(common::json::to_string(s.to_info()));
  // The number of members does not depend on the state: the cleared sort key is still written, as
  // null, and so still counts towards the 21.
  EXPECT_EQ(info.size(), 21u);
  EXPECT_EQ(info["status"], "paused");
  EXPECT_EQ(info["stoppedAt"], 1700000005000);
  EXPECT_EQ(info["hasUnseenDiff"], true);
  EXPECT_EQ(info["unseenDiffSummary"], json::parse(R"({"newCount":1,"changedCount":2,"removedCount":3,"totalChanges":6})"));
  EXPECT_EQ(info["maxRcuBudget"], 10.0);
  EXPECT_TRUE(info["skName"].is_null());
  EXPECT_EQ(info["reliability"], "conditional");
  EXPECT_EQ(common::json::to_string(DiffSummary::of(*s.unseen_diff)),
            R"({"newCount":1,"changedCount":2,"removedCount":3,"totalChanges":6})");
}

TEST(WatchEvents, PayloadsInOrderWithNulls) {
  EXPECT_EQ(common::json::to_string(WatchStatusEvent{"w", WatchStatus::Paused, "profile_switch"}),
            R"({"watchId":"w","status":"paused","reason":"profile_switch"})");
  EXPECT_EQ(common::json::to_string(WatchStatusEvent{"w", WatchStatus::Stopped, std::nullopt}),
            R"({"watchId":"w","status":"stopped","reason":null})");
  EXPECT_EQ(common::json::to_string(WatchErrorEvent{"w", "boom", 2}),
            R"({"watchId":"w","message":"boom","consecutiveFailures":2})");
  EXPECT_EQ(common::json::to_string(WatchPollCompleteEvent{"w", 1, 3, 0.5, 3.0, 12, true, ReliabilityLevel::Unreliable}),
            R"({"watchId":"w","pollNumber":1,"itemCount":3,"consumedRcu":0.5,"totalConsumedRcu":3.0,)"
            R"("durationMs":12,"hasMore":true,"reliability":"unreliable"})");
  // The item is given with `pk` first but written with `n` first, because a JSON object of this
  // library sorts its keys. The event's own members keep their fixed order instead.
  EXPECT_EQ(common::json::to_string(WatchDiffEvent{"w", "Tab", "p1", {json{{"pk", "a"}, {"n", 1}}}, {}, {"b||1"}, 2, 4, 0.0, 1.5}),
            R"({"watchId":"w","tableName":"Tab","profile":"p1","newItems":[{"n":1,"pk":"a"}],"changedItems":[],)"
            R"("removedKeys":["b||1"],"totalChanges":2,"pollNumber":4,"consumedRcu":0.0,"totalConsumedRcu":1.5})");
  EXPECT_EQ(common::json::to_string(InitialAssessment{3, false, 0, ReliabilityLevel::Reliable, "ok"}),
            R"({"itemCount":3,"hasMore":false,"estimatedRcuPerPoll":0.0,"reliabilityLevel":"reliable","reliabilityReason":"ok"})");
}

TEST(WatchTime, EpochMilliseconds) {
  using std::chrono::system_clock;
  // Times before the epoch become 0; converted straight to an unsigned number they would wrap
  // round to a huge one.
  EXPECT_EQ(epoch_ms_of(system_clock::time_point(std::chrono::seconds(-5))), 0u);
  EXPECT_EQ(epoch_ms_of(system_clock::time_point(std::chrono::microseconds(-1))), 0u);
  // 1234567 microseconds are 1234.567 ms; the fraction is dropped, not rounded up.
  EXPECT_EQ(epoch_ms_of(system_clock::time_point(std::chrono::microseconds(1234567))), 1234u);
  EXPECT_EQ(epoch_ms_of(system_clock::time_point()), 0u);
  const std::uint64_t now = now_epoch_ms();
  // A lower bound is enough to catch a wrong unit: the same time in seconds would be about a
  // thousand times smaller.
  EXPECT_GT(now, 1'600'000'000'000u);
}

TEST(WatchOwnership, AnotherProfileIsReportedAsMissing) {
  WatchMap m;
  WatchState s = new_watch();
  m.emplace(s.id, s);
  EXPECT_TRUE(ensure_watch_owned(m, s.id, "p1"));
  // The trailing space makes this a different profile, since names are compared exactly and not
  // trimmed. The error has the same wording as for an unknown id, so it does not reveal that the
  // watch exists.
  auto other = ensure_watch_owned(m, s.id, "p1 ");
  auto missing = ensure_watch_owned(m, "watch_nope", "p1");
  ASSERT_FALSE(other);
  ASSERT_FALSE(missing);
  EXPECT_EQ(other.error(), "Watch '" + s.id + "' not found");
  EXPECT_EQ(missing.error(), "Watch 'watch_nope' not found");
}

}  // namespace
}  // namespace quorvane::commands::watch
