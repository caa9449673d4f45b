// The watch commands through the dispatcher on a fake shell, against local databases on
// engine files; the registry's clock is moved by hand.
#include "src/commands/watch/watch_commands.h"

#include <gtest/gtest.h>

#include "src/commands/watch/test_watch.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::watch {
namespace {

using testing::WatchCommandsFixture, testing::events_named;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The part after "localdb:" is the id given to add_local_db, so this profile resolves once a test
// has added "db1", while "localdb:gone" fails by that id.
const std::string kLdb = "localdb:db1";

// Counts the events whose name begins with "watch-". rfind with position 0 can match only at the
// start, so a name that merely contains the text is left out.
std::size_t watch_events(const WatchCommandsFixture& f) {
  std::size_t n = 0;
  for (const auto& e : f.shell.events()) n += e.name.rfind("watch-", 0) == 0 ? 1 : 0;
  return n;
}

TEST(WatchCommands, InitialAssessment) {
  WatchCommandsFixture f;
  f.add_local_db("db1");
  // Three items of Tab match this key condition. That number decides the expectations below: a
  // limit of 10 covers them all, a limit of 2 or 1 does not.
  json args = {{"tableName", "Tab"},
               {"replayParams", {{"keyConditionExpression", "pk = :p"}, {"expressionAttributeValues", {{":p", "u#1"}}}}},
               {"watchLimit", 10},
               {"profile", kLdb},
               {"pkName", "pk"}};
  // Compared as raw text rather than parsed JSON, which pins the order of the members and the
  // spelling 0.0 as well as the values.
  EXPECT_EQ(f.call("get_watch_initial_assessment", args).payload,
            R"({"itemCount":3,"hasMore":false,"estimatedRcuPerPoll":0.0,"reliabilityLevel":"reliable",)"
            R"("reliabilityReason":"All query results fit within the limit."})");

  // The watch limit wins over the query's own limit, which serves when there is none.
  args["watchLimit"] = 2;
  // With watchLimit 2 and the query's limit 1, two of the three items come back and hasMore is
  // true. Once watchLimit is erased, the query's limit takes over and the count drops to 1.
  args["replayParams"]["limit"] = 1;
  args["skName"] = "sk";
  json two = f.ok("get_watch_initial_assessment", args);
  EXPECT_EQ(two["itemCount"], 2);
  EXPECT_EQ(two["hasMore"], true);
  EXPECT_EQ(two["reliabilityLevel"], "unreliable");
  args.erase("watchLimit");
  EXPECT_EQ(f.ok("get_watch_initial_assessment", args)["itemCount"], 1);

  // No match: nothing returned, all of it seen.
  args["replayParams"]["expressionAttributeValues"][":p"] = "nobody";
  json empty = f.ok("get_watch_initial_assessment", args);
  EXPECT_EQ(empty["itemCount"], 0);
  EXPECT_EQ(empty["reliabilityLevel"], "reliable");

  // pkName is required though unused; the profile has no default here.
  json no_pk = args;
  no_pk.erase("pkName");
  EXPECT_EQ(f.fails("get_watch_initial_assessment", no_pk),
            "invalid args `pkName` for command `get_watch_initial_assessment`: command "
            "get_watch_initial_assessment missing required key pkName");
  json no_profile = args;
  no_profile.erase("profile");
  EXPECT_EQ(f.fails("get_watch_initial_assessment", no_profile),
            "invalid args `profile` for command `get_watch_initial_assessment`: command "
            "get_watch_initial_assessment missing required key profile");

  // Query step failures come back unchanged.
  args["replayParams"].erase("keyConditionExpression");
  EXPECT_EQ(f.fails("get_watch_initial_assessment", args), "Missing key condition expression");
  args["profile"] = "localdb:gone";
  // The key condition is still missing from these arguments, yet the unknown database is what gets
  // reported: the profile is resolved before the query is checked.
  EXPECT_EQ(f.fails("get_watch_initial_assessment", args), "No local database with id 'gone'");
  // An assessment is silent, whether it succeeds or fails.
  EXPECT_EQ(watch_events(f), 0u);
}

TEST(WatchCommands, BlockedAndForcedStarts) {
  WatchCommandsFixture f;
  f.add_local_db("db1");
  // One item out of three leaves more behind, which makes the watch unreliable. Dropping skName
  // lets the test check further down that it is reported as null.
  auto limit_one = [](json& c) {
    c["watchLimit"] = 1;
    c.erase("skName");
  };
  // This is kWatchBlocked with the assessment's reason put in its braces. The reason ends in a
  // period of its own, so two stand before "Set".
  EXPECT_EQ(f.fails("start_watch", WatchCommandsFixture::start_args(kLdb, limit_one)),
            "Watch blocked: Results exceed the limit. Items beyond the limit are not monitored, so changes "
            "may be missed. Consider increasing the watch limit or narrowing your query.. Set force_start to "
            "override.");
  EXPECT_EQ(watch_events(f), 0u);
  // A blocked start leaves nothing in the registry, so there is no entry to remove before trying
  // again.
  EXPECT_EQ(f.ok("get_watches", {{"profile", kLdb}}), json::array());

  // Forcing changes only whether the watch may start. The assessment is unchanged, so the entry is
  // still listed as unreliable.
  json id = f.ok("start_watch", WatchCommandsFixture::start_args(kLdb, [&](json& c) {
    limit_one(c);
    c["forceStart"] = true;
  }));
  ASSERT_TRUE(id.is_string());
  // The uuid is random, of version 4, so only its form is checked. The milliseconds can be a fixed
  // number because the registry's clock does not move by itself.
  EXPECT_TRUE(lib::testing::regex_match(id.get<std::string>(), "watch_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_1700000000000"))
      << id;
  json list = f.ok("get_watches", {{"profile", kLdb}});
  ASSERT_EQ(list.size(), 1u);
  const json& w = list[0];
  EXPECT_EQ(w["reliability"], "unreliable");
  EXPECT_EQ(w["status"], "active");
  EXPECT_EQ(w["pollCount"], 0);
  EXPECT_EQ(w["consecutiveFailures"], 0);
  EXPECT_TRUE(w["stoppedAt"].is_null());
  EXPECT_EQ(w["startedAt"], testing::FakeWatchClock::kStartEpochMs);
  // The start time already stands as the last poll, although pollCount is still 0.
  EXPECT_EQ(w["lastPollAt"], testing::FakeWatchClock::kStartEpochMs);
  // Checked as text because a JSON comparison treats 0 and 0.0 as equal, and the reply has to keep
  // the decimal form.
  EXPECT_EQ(common::json::to_string(w["consumedRcu"]), "0.0");
  EXPECT_TRUE(w["skName"].is_null());
  EXPECT_EQ(w["hasUnseenDiff"], false);
  EXPECT_TRUE(w["unseenDiffSummary"].is_null());
  // Pins the number of members, so one that is added to or dropped from WatchInfo fails here even
  // if no other line names it.
  EXPECT_EQ(w.size(), 21u);
  // The whole list is compared, so this also proves that the blocked attempt announced nothing.
  EXPECT_EQ(events_named(f.shell, "watch-status-changed"),
            (std::vector<json>{{{"watchId", id}, {"status", "active"}, {"reason", "started"}}}));
}

TEST(WatchCommands, RefusedArgumentsAndIntervals) {
  WatchCommandsFixture f;
  f.add_local_db("db1");
  struct Case {
    json args;
    std::string error;
  };
  // Two kinds of refusal are covered: arguments that can't be read, and readable ones turned down
  // by the interval check or the query step. "localdb:gone" appears with both a zero and the
  // default interval, to show that the interval check comes first.
  const Case cases[] = {
      {WatchCommandsFixture::start_args(kLdb, [](json& c) { c.erase("forceStart"); }),
       "invalid args `config` for command `start_watch`: missing field `forceStart`"},
      {WatchCommandsFixture::start_args(kLdb, [](json& c) { c["watchIntent"] = "NewItems"; }),
       "invalid args `config` for command `start_watch`: unknown variant `NewItems`, expected one of "
       "`newItems`, `modifications`, `both`"},
      {json{{"config", WatchCommandsFixture::start_args(kLdb)["config"]}},
       "invalid args `profile` for command `start_watch`: command start_watch missing required key profile"},
      // A zero interval is refused before the source is asked anything: neither the missing
      // database nor the closed port is reached.
      {WatchCommandsFixture::start_args(kLdb, [](json& c) { c["intervalSeconds"] = 0; }),
       "Watch interval must be at least 1 second"},
      {WatchCommandsFixture::start_args("localdb:gone", [](json& c) { c["intervalSeconds"] = 0; }),
       "Watch interval must be at least 1 second"},
      {WatchCommandsFixture::start_args("local:http://127.0.0.1:1", [](json& c) { c["intervalSeconds"] = 0; }),
       "Watch interval must be at least 1 second"},
      {WatchCommandsFixture::start_args("localdb:gone"), "No local database with id 'gone'"},
      {WatchCommandsFixture::start_args(kLdb, [](json& c) { c["replayParams"].erase("keyConditionExpression"); }),
       "Missing key condition expression"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.fails("start_watch", c.args), c.error) << c.args.dump();
  EXPECT_EQ(watch_events(f), 0u);
  // Looks into the registry itself, since get_watches would show only the watches of one profile
  // and these cases use several.
  EXPECT_EQ(f.manager->with_lock([](WatchMap& m) { return m.size(); }), 0u);
  // Arguments are read before the lookup, so the unknown id "x" is not what is reported.
  EXPECT_EQ(f.fails("stop_watch", {{"watchId", "x"}}),
            "invalid args `profile` for command `stop_watch`: command stop_watch missing required key profile");
  // Only watchId is asked for; this command takes no profile.
  EXPECT_EQ(f.fails("clear_unseen_diff", json::object()),
            "invalid args `watchId` for command `clear_unseen_diff`: command clear_unseen_diff missing required "
            "key watchId");
}

TEST(WatchCommands, OwnershipStopResumeRemove) {
  WatchCommandsFixture f;
  f.add_local_db("db1");
  const std::string id = f.ok("start_watch", WatchCommandsFixture::start_args(kLdb));
  const std::string id2 = f.ok("start_watch", WatchCommandsFixture::start_args(kLdb));
  // Both watches have the same config and start at the same instant of the fake clock, so only the
  // uuid can tell their ids apart.
  EXPECT_NE(id, id2);
  EXPECT_EQ(f.ok("get_watches", {{"profile", kLdb}}).size(), 2u);

  // Another profile sees nothing, and is told exactly what a missing id gets.
  for (const char* cmd : {"stop_watch", "resume_watch", "remove_watch"}) {
    EXPECT_EQ(f.fails(cmd, {{"watchId", id}, {"profile", "localdb:other"}}), "Watch '" + id + "' not found") << cmd;
    EXPECT_EQ(f.fails(cmd, {{"watchId", "x"}, {"profile", kLdb}}), "Watch 'x' not found") << cmd;
  }
  EXPECT_EQ(f.ok("get_watches", {{"profile", "localdb:other"}}), json::array());
  // The refused stop and resume calls from the other profile left the watch running, or this
  // resume would have succeeded.
  EXPECT_EQ(f.fails("resume_watch", {{"watchId", id}, {"profile", kLdb}}), "Watch is already active");

  // The two starts have already announced themselves, so the stops are counted from here.
  const std::size_t before = events_named(f.shell, "watch-status-changed").size();
  EXPECT_TRUE(f.ok("stop_watch", {{"watchId", id}, {"profile", kLdb}}).is_null());
  f.clock->advance(5s);
  // Stopping a stopped watch is no error. It announces again and moves stopped_at forward, here to
  // the start plus 5000 ms.
  EXPECT_TRUE(f.ok("stop_watch", {{"watchId", id}, {"profile", kLdb}}).is_null());
  auto status = events_named(f.shell, "watch-status-changed");
  ASSERT_EQ(status.size(), before + 2);
  for (std::size_t i = before; i < status.size(); ++i) {
    EXPECT_EQ(status[i], (json{{"watchId", id}, {"status", "stopped"}, {"reason", "user_stopped"}}));
  }
  // The lambda returns the state by value, so the checks below read a snapshot and don't hold the
  // registry lock while they wait for the task.
  WatchState stopped = f.manager->with_lock([&](WatchMap& m) { return m.at(id); });
  EXPECT_EQ(stopped.stopped_at, testing::FakeWatchClock::kStartEpochMs + 5000);
  ASSERT_TRUE(stopped.poll_task);
  // A stop has to end the polling task as well as change the status.
  EXPECT_TRUE(stopped.poll_task->wait_finished(5s));

  EXPECT_TRUE(f.ok("resume_watch", {{"watchId", id}, {"profile", kLdb}}).is_null());
  EXPECT_EQ(events_named(f.shell, "watch-status-changed").back(),
            (json{{"watchId", id}, {"status", "active"}, {"reason", "resumed"}}));
  WatchState resumed = f.manager->with_lock([&](WatchMap& m) { return m.at(id); });
  EXPECT_EQ(resumed.status, WatchStatus::Active);
  // Resuming goes on with the same watch: the start time and the hashes are kept and stopped_at is
  // cleared. The cancel token is a different one, so the token of the stopped run has no hold on
  // the new one.
  EXPECT_FALSE(resumed.stopped_at);
  EXPECT_EQ(resumed.started_at, stopped.started_at);
  EXPECT_EQ(resumed.previous_hashes, stopped.previous_hashes);
  EXPECT_NE(resumed.cancel_token, stopped.cancel_token);

  // Counts events of every name, so a removal that announced anything at all would show.
  const std::size_t events = f.shell.events().size();
  EXPECT_TRUE(f.ok("remove_watch", {{"watchId", id}, {"profile", kLdb}}).is_null());
  EXPECT_EQ(f.shell.events().size(), events);
  // The registry entry is gone by now. The snapshot taken after the resume is what still gives
  // access to the task.
  EXPECT_TRUE(resumed.poll_task->wait_finished(5s));
  json left = f.ok("get_watches", {{"profile", kLdb}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], id2);
}

TEST(WatchCommands, PauseTouchesOnlyTheProfilesActiveWatches) {
  WatchCommandsFixture f;
  f.add_local_db("db1");
  f.add_local_db("db2");
  // One active and one stopped watch share the paused profile, and a third runs under another.
  // Only the first may change.
  const std::string active = f.ok("start_watch", WatchCommandsFixture::start_args(kLdb));
  const std::string stopped = f.ok("start_watch", WatchCommandsFixture::start_args(kLdb));
  const std::string other = f.ok("start_watch", WatchCommandsFixture::start_args("localdb:db2"));
  f.ok("stop_watch", {{"watchId", stopped}, {"profile", kLdb}});
  // Taken after the three starts and the stop. The total of before + 1 also requires that no poll
  // comes due in the three seconds that follow.
  const std::size_t before = f.shell.events().size();
  f.clock->advance(3s);
  EXPECT_TRUE(f.ok("pause_watches_for_profile", {{"profile", kLdb}}).is_null());
  auto events = f.shell.events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(json::parse(events.back().payload_json),
            (json{{"watchId", active}, {"status", "paused"}, {"reason", "profile_switch"}}));
  // Keyed by id so that the checks don't depend on the order in which get_watches lists the
  // watches.
  std::map<std::string, json> by_id;
  for (const json& w : f.ok("get_watches", {{"profile", kLdb}})) by_id[w["id"]] = w;
  EXPECT_EQ(by_id.at(active)["status"], "paused");
  // A pause fills stoppedAt just as a stop does, here with the start plus 3000 ms.
  EXPECT_EQ(by_id.at(active)["stoppedAt"], testing::FakeWatchClock::kStartEpochMs + 3000);
  EXPECT_EQ(by_id.at(stopped)["status"], "stopped");
  EXPECT_EQ(f.ok("get_watches", {{"profile", "localdb:db2"}}).at(0)["status"], "active");
  // Nothing active left: no event.
  EXPECT_TRUE(f.ok("pause_watches_for_profile", {{"profile", kLdb}}).is_null());
  // A profile without watches is not an error, unlike an unknown watch id.
  EXPECT_TRUE(f.ok("pause_watches_for_profile", {{"profile", "nobody"}}).is_null());
  EXPECT_EQ(f.shell.events().size(), before + 1);
  (void)other;
}

TEST(WatchCommands, PollsOfALocalDatabaseReportChangesAtNoCost) {
  WatchCommandsFixture f;
  f.add_local_db("db1");
  const std::string id = f.ok("start_watch", WatchCommandsFixture::start_args(kLdb, [](json& c) {
    c["maxRcuBudget"] = 1;
  }));
  // The polling task should be waiting on the clock before the time is moved. That way an advance
  // of 10 s yields one poll, and the writes below fall between the initial query and that poll.
  ASSERT_TRUE(f.clock->wait_parked());
  // One item is added and one removed, both through the ordinary write commands, so the poll has
  // to find the changes by querying again.
  ASSERT_TRUE(f.call("put_item", {{"tableName", "Tab"}, {"item", {{"pk", "u#1"}, {"sk", 4}}}, {"profile", kLdb}}).ok);
  ASSERT_TRUE(f.call("delete_item", {{"tableName", "Tab"}, {"key", {{"pk", "u#1"}, {"sk", 2}}}, {"profile", kLdb}}).ok);
  f.clock->advance(10s);
  ASSERT_TRUE(f.clock->wait_parked());
  auto diffs = events_named(f.shell, "watch-diff");
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0]["newItems"], json::parse(R"([{"pk":"u#1","sk":4}])"));
  // A removed item is reported by its key alone, the partition and sort values joined with "||".
  EXPECT_EQ(diffs[0]["removedKeys"], json::parse(R"(["u#1||2"])"));
  EXPECT_EQ(diffs[0]["profile"], kLdb);
  auto complete = events_named(f.shell, "watch-poll-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["consumedRcu"], 0.0);
  EXPECT_EQ(complete[0]["totalConsumedRcu"], 0.0);

  json w = f.ok("get_watches", {{"profile", kLdb}}).at(0);
  EXPECT_EQ(w["hasUnseenDiff"], true);
  // totalChanges is the sum of the three counts: 1 new, 0 changed and 1 removed give 2.
  EXPECT_EQ(w["unseenDiffSummary"], json::parse(R"({"newCount":1,"changedCount":0,"removedCount":1,"totalChanges":2})"));
  EXPECT_EQ(w["status"], "active");  // a positive budget is never reached at no cost
  // Any profile may acknowledge, and again.
  EXPECT_TRUE(f.ok("clear_unseen_diff", {{"watchId", id}}).is_null());
  EXPECT_TRUE(f.ok("clear_unseen_diff", {{"watchId", id}}).is_null());
  // Repeating the acknowledgement is accepted, but the watch itself must exist.
  EXPECT_EQ(f.fails("clear_unseen_diff", {{"watchId", "nope"}}), "Watch 'nope' not found");
  w = f.ok("get_watches", {{"profile", kLdb}}).at(0);
  EXPECT_EQ(w["hasUnseenDiff"], false);
  EXPECT_TRUE(w["unseenDiffSummary"].is_null());

  // A closed database fails the polls with its text.
  f.db_manager->add("db1", nullptr);
  f.clock->advance(10s);
  ASSERT_TRUE(f.clock->wait_parked());
  // The first failure reports a count of 1, so the earlier successful poll left none behind.
  EXPECT_EQ(events_named(f.shell, "watch-error").at(0),
            (json{{"watchId", id}, {"message", "No local database with id 'db1'"}, {"consecutiveFailures", 1}}));
}

}  // namespace
}  // namespace quorvane::commands::watch
