// The polling task on a clock the test moves by hand and a scripted query step: no test
// waits for real time to pass.
#include "src/commands/watch/poll.h"

#include <gtest/gtest.h>

#include "src/commands/watch/test_watch.h"

namespace quorvane::commands::watch {
namespace {

using testing::LoopFixture, testing::ScriptedQuery, testing::events_named, testing::sample_config;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kId = "watch_t";

json item(int sk, int v = 0) { return {{"pk", "u#1"}, {"sk", sk}, {"v", v}}; }

std::vector<std::uint64_t> poll_numbers(const LoopFixture& f) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events_named(f.shell, "watch-poll-complete")) out.push_back(e["pollNumber"]);
  return out;
}

// Advances by `d` and waits until the task has done all it can and waits again.
void step(LoopFixture& f, std::chrono::milliseconds d) {
  f.clock->advance(d);
  ASSERT_TRUE(f.clock->wait_parked());
}

// Lets the first poll (10 s after the start) begin and holds it inside its query.
void hold_first_poll(LoopFixture& f) {
  ASSERT_TRUE(f.clock->wait_parked());
  f.query->hold();
  f.clock->advance(10s);
  ASSERT_TRUE(f.query->wait_calls(1));
}

TEST(WatchPollLoop, FirstPollOnePeriodAfterTheStart) {
  LoopFixture f;
  PollTask task = f.start(kId, sample_config(10));
  ASSERT_TRUE(f.clock->wait_parked());
  step(f, 9999ms);
  EXPECT_EQ(f.query->calls(), 0u);
  step(f, 1ms);
  EXPECT_EQ(f.query->calls(), 1u);
  step(f, 10s);
  EXPECT_EQ(f.query->calls(), 2u);
  EXPECT_EQ(poll_numbers(f), (std::vector<std::uint64_t>{1, 2}));
  WatchState rec = f.record(kId);
  EXPECT_EQ(rec.poll_count, 2u);
  EXPECT_EQ(rec.last_poll_at, testing::FakeWatchClock::kStartEpochMs + 20000);
  EXPECT_FALSE(task.finished());
}

TEST(WatchPollLoop, LatePollsRunBackToBackWithoutShiftingTheSchedule) {
  LoopFixture f;
  PollTask task = f.start(kId, sample_config(10));
  hold_first_poll(f);
  // The first poll takes two and a half periods.
  f.clock->advance(25s);
  f.query->release();
  ASSERT_TRUE(f.clock->wait_parked());
  EXPECT_EQ(f.query->calls(), 3u);  // the polls due at 20 s and 30 s ran at once
  step(f, 4999ms);                  // 39.999 s
  EXPECT_EQ(f.query->calls(), 3u);
  step(f, 1ms);                     // 40 s: the schedule kept its beat
  EXPECT_EQ(f.query->calls(), 4u);
  EXPECT_EQ(poll_numbers(f), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(WatchPollLoop, DurationLimitStopsAtTheTickWithoutAQuery) {
  LoopFixture f;
  PollTask task = f.start(kId, sample_config(10, 0));
  ASSERT_TRUE(f.clock->wait_parked());
  f.clock->advance(10s);
  ASSERT_TRUE(task.wait_finished(5s));
  EXPECT_EQ(f.query->calls(), 0u);
  EXPECT_EQ(testing::event_log(f.shell), (std::vector<std::string>{
      R"(watch-status-changed {"watchId":"watch_t","status":"stopped","reason":"duration_limit"})"}));
  WatchState rec = f.record(kId);
  EXPECT_EQ(rec.status, WatchStatus::Stopped);
  EXPECT_EQ(rec.stopped_at, testing::FakeWatchClock::kStartEpochMs + 10000);

  // One minute on a 20-second interval: polls at 20 s and 40 s, the stop at 60 s.
  LoopFixture g;
  PollTask minute = g.start(kId, sample_config(20, 1));
  ASSERT_TRUE(g.clock->wait_parked());
  step(g, 20s);
  step(g, 20s);
  g.clock->advance(20s);
  ASSERT_TRUE(minute.wait_finished(5s));
  EXPECT_EQ(g.query->calls(), 2u);
  EXPECT_EQ(events_named(g.shell, "watch-status-changed").at(0)["reason"], "duration_limit");
}

TEST(WatchPollLoop, BudgetCountsTheInitialQuery) {
  for (double budget : {5.0, 5.5}) {
    LoopFixture f;
    for (int i = 0; i < 3; ++i) f.query->push(ScriptedQuery::page({item(1)}, 2.5));
    PollTask task = f.start(kId, sample_config(10, 60, budget), {item(1)}, 2.5);
    ASSERT_TRUE(f.clock->wait_parked());
    f.clock->advance(10s);
    if (budget == 5.5) {
      ASSERT_TRUE(f.clock->wait_parked());
      f.clock->advance(10s);
    }
    ASSERT_TRUE(task.wait_finished(5s)) << budget;
    auto log = testing::event_log(f.shell);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), R"(watch-status-changed {"watchId":"watch_t","status":"stopped","reason":"rcu_limit"})");
    auto complete = events_named(f.shell, "watch-poll-complete");
    ASSERT_EQ(complete.size(), budget == 5.0 ? 1u : 2u);
    EXPECT_EQ(complete.back()["totalConsumedRcu"], budget == 5.0 ? 5.0 : 7.5);
    EXPECT_EQ(complete.back()["consumedRcu"], 2.5);
    EXPECT_EQ(f.record(kId).status, WatchStatus::Stopped);
  }
}

TEST(WatchPollLoop, FiveFailuresInARowStopTheWatch) {
  LoopFixture f;
  for (int i = 0; i < 4; ++i) f.query->push(common::Err{std::string("Failed to query table 'Tab': down")});
  f.query->push(ScriptedQuery::page({}));
  for (int i = 0; i < 5; ++i) f.query->push(common::Err{std::string("Failed to query table 'Tab': down")});
  PollTask task = f.start(kId, sample_config(1));
  ASSERT_TRUE(f.clock->wait_parked());
  for (int i = 0; i < 9; ++i) step(f, 1s);
  EXPECT_EQ(f.record(kId).consecutive_failures, 4u);  // reset by the success after four
  f.clock->advance(1s);
  ASSERT_TRUE(task.wait_finished(5s));
  std::vector<std::uint64_t> counts;
  for (const auto& e : events_named(f.shell, "watch-error")) {
    EXPECT_EQ(e["message"], "Failed to query table 'Tab': down");
    counts.push_back(e["consecutiveFailures"]);
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 3, 4, 1, 2, 3, 4, 5}));
  auto log = testing::event_log(f.shell);
  EXPECT_EQ(log.back(),
            R"(watch-status-changed {"watchId":"watch_t","status":"stopped","reason":"consecutive_errors"})");
  WatchState rec = f.record(kId);
  EXPECT_EQ(rec.poll_count, 1u);
  EXPECT_EQ(rec.status, WatchStatus::Stopped);
}

TEST(WatchPollLoop, DiffsByIntentReplaceTheUnseenChanges) {
  // Baseline u#1 1..3; each later list is one poll's result.
  const std::vector<json> base = {item(1), item(2), item(3)};
  const std::vector<std::vector<json>> polls = {
      {item(1), item(2), item(3), item(4)},        // 4 new
      {item(1), item(2), item(3), item(4)},        // nothing
      {item(1, 9), item(2), item(4)},              // 1 changed, 3 removed
  };
  struct Case {
    WatchIntent intent;
    std::vector<std::uint64_t> diff_totals;  // of the "watch-diff" events, in order
    std::optional<DiffSummary> unseen;       // what the record holds at the end
  };
  const Case cases[] = {
      {WatchIntent::Both, {1, 2}, DiffSummary{0, 1, 1, 2}},
      {WatchIntent::NewItems, {1}, DiffSummary{1, 0, 0, 1}},
      {WatchIntent::Modifications, {2}, DiffSummary{0, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    LoopFixture f;
    for (const auto& p : polls) f.query->push(ScriptedQuery::page(p));
    PollTask task = f.start(kId, sample_config(10, 60, std::nullopt, c.intent), base);
    ASSERT_TRUE(f.clock->wait_parked());
    for (std::size_t i = 0; i < polls.size(); ++i) step(f, 10s);
    std::vector<std::uint64_t> totals;
    for (const auto& e : events_named(f.shell, "watch-diff")) totals.push_back(e["totalChanges"]);
    EXPECT_EQ(totals, c.diff_totals);
    WatchState rec = f.record(kId);
    ASSERT_TRUE(rec.unseen_diff);
    EXPECT_EQ(common::json::to_string(DiffSummary::of(*rec.unseen_diff)), common::json::to_string(*c.unseen));
    // The baseline follows every poll, whatever was reported.
    EXPECT_EQ(rec.previous_hashes.size(), 3u);
    EXPECT_EQ(rec.previous_hashes.count("u#1||3"), 0u);
  }

  // The payload of a diff, member by member.
  LoopFixture f;
  f.query->push(ScriptedQuery::page({item(1, 5), item(3)}, 0.5));
  PollTask task = f.start(kId, sample_config(10), {item(1), item(2)}, 1.0);
  ASSERT_TRUE(f.clock->wait_parked());
  step(f, 10s);
  auto diffs = events_named(f.shell, "watch-diff");
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0], json::parse(R"({"watchId":"watch_t","tableName":"Tab","profile":"p1",
    "newItems":[{"pk":"u#1","sk":3,"v":0}],"changedItems":[{"pk":"u#1","sk":1,"v":5}],"removedKeys":["u#1||2"],
    "totalChanges":3,"pollNumber":1,"consumedRcu":0.5,"totalConsumedRcu":1.5})"));
  EXPECT_EQ(events_named(f.shell, "watch-poll-complete").at(0),
            json::parse(R"({"watchId":"watch_t","pollNumber":1,"itemCount":2,"consumedRcu":0.5,
              "totalConsumedRcu":1.5,"durationMs":3,"hasMore":false,"reliability":"reliable"})"));
}

TEST(WatchPollLoop, ReliabilityFollowsEachPoll) {
  LoopFixture f;
  f.query->push(ScriptedQuery::page({item(1)}, 0, true));
  PollTask task = f.start(kId, sample_config(10));
  ASSERT_TRUE(f.clock->wait_parked());
  step(f, 10s);
  EXPECT_EQ(events_named(f.shell, "watch-poll-complete").at(0)["hasMore"], true);
  EXPECT_EQ(f.record(kId).reliability, ReliabilityLevel::Unreliable);
  step(f, 10s);
  EXPECT_EQ(f.record(kId).reliability, ReliabilityLevel::Reliable);
}

TEST(WatchPollLoop, RemoveDuringAQueryDropsItsOutcome) {
  for (bool success : {true, false}) {
    LoopFixture f;
    if (success) {
      f.query->push(ScriptedQuery::page({item(9)}));
    } else {
      f.query->push(common::Err{std::string("gone")});
    }
    PollTask task = f.start(kId, sample_config(10));
    hold_first_poll(f);
    f.remove(kId);
    f.query->release();
    ASSERT_TRUE(task.wait_finished(5s)) << success;
    EXPECT_TRUE(f.shell.events().empty()) << success;
  }
}

TEST(WatchPollLoop, StopDuringAQueryStillRecordsIt) {
  LoopFixture f;
  f.query->push(ScriptedQuery::page({item(1)}));
  PollTask task = f.start(kId, sample_config(10));
  hold_first_poll(f);
  f.stop(kId);
  f.query->release();
  ASSERT_TRUE(task.wait_finished(5s));
  EXPECT_EQ(poll_numbers(f), std::vector<std::uint64_t>{1});
  EXPECT_EQ(events_named(f.shell, "watch-diff").size(), 1u);
  WatchState rec = f.record(kId);
  EXPECT_EQ(rec.status, WatchStatus::Stopped);
  EXPECT_EQ(rec.poll_count, 1u);
}

TEST(WatchPollLoop, StopAndResumeDuringAQueryLeaveOneTaskPolling) {
  LoopFixture f;
  f.query->push(ScriptedQuery::page({item(1), item(2)}, 1.0));  // the old task's, dropped
  PollTask old_task = f.start(kId, sample_config(10), {item(1)});
  hold_first_poll(f);
  f.stop(kId);
  PollTask new_task = f.resume(kId);
  ASSERT_TRUE(f.clock->wait_parked());  // the new task waits for its first tick, at 20 s
  f.query->release();
  ASSERT_TRUE(old_task.wait_finished(5s));
  EXPECT_TRUE(f.shell.events().empty());
  WatchState rec = f.record(kId);
  EXPECT_EQ(rec.poll_count, 0u);
  EXPECT_EQ(rec.consumed_rcu, 0.0);
  EXPECT_EQ(rec.previous_hashes.size(), 1u);

  for (int i = 0; i < 3; ++i) step(f, 10s);
  EXPECT_EQ(f.query->calls(), 4u);  // one dropped, then one per period
  EXPECT_EQ(poll_numbers(f), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(new_task.finished());
}

TEST(WatchPollLoop, StopAndResumeRightAfterATickEndTheOldTask) {
  // The tick falls due, then the watch is stopped and resumed before, while or after the
  // old task looks at it: whichever it meets (the cancelled token at its wait, the new
  // token at its status check or after its query), it records nothing and ends.
  LoopFixture f;
  PollTask old_task = f.start(kId, sample_config(10));
  ASSERT_TRUE(f.clock->wait_parked());
  f.query->hold();  // an old task that got as far as its query waits there for the resume
  f.clock->advance(10s);
  f.stop(kId);
  PollTask new_task = f.resume(kId);
  f.query->release();
  ASSERT_TRUE(old_task.wait_finished(5s));
  ASSERT_TRUE(f.clock->wait_parked());  // the new task, started at 10 s, waits for 20 s
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_EQ(f.record(kId).poll_count, 0u);
  const std::size_t old_calls = f.query->calls();
  EXPECT_LE(old_calls, 1u);
  step(f, 10s);
  EXPECT_EQ(f.query->calls(), old_calls + 1);
  EXPECT_EQ(poll_numbers(f), std::vector<std::uint64_t>{1});
  EXPECT_FALSE(new_task.finished());
}

TEST(WatchPollLoop, CancelledTokenEndsTheTaskAtItsWait) {
  LoopFixture f;
  PollTask task = f.start(kId, sample_config(10));
  ASSERT_TRUE(f.clock->wait_parked());
  // The record stays active: only the token tells the task to end.
  f.manager->with_lock([](WatchMap& m) { m.at(kId).cancel_token->cancel(); });
  ASSERT_TRUE(task.wait_finished(5s));
  f.clock->advance(10s);
  EXPECT_EQ(f.query->calls(), 0u);
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(WatchPollLoop, TaskForAnUnknownWatchEndsAtOnce) {
  LoopFixture f;
  PollTask task = start_poll_task(*f.app, "watch_none", std::make_shared<CancelToken>(), f.manager, nullptr);
  ASSERT_TRUE(task.wait_finished(5s));
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(WatchPollLoop, PausedWatchEndsAtTheStatusCheck) {
  LoopFixture f;
  PollTask task = f.start(kId, sample_config(10));
  ASSERT_TRUE(f.clock->wait_parked());
  // Paused without cancelling the token (as no command does): the status check ends it.
  f.manager->with_lock([](WatchMap& m) { m.at(kId).status = WatchStatus::Paused; });
  f.clock->advance(10s);
  ASSERT_TRUE(task.wait_finished(5s));
  EXPECT_EQ(f.query->calls(), 0u);
  EXPECT_TRUE(f.shell.events().empty());
}

}  // namespace
}  // namespace quorvane::commands::watch
