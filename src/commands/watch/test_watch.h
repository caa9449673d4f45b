// Test helpers only: a clock the test moves by hand (no real waits), a query step that
// answers scripted outcomes and can be held mid-query, the events of a fake shell by name,
// and a fixture that runs one polling task against them. Defined in test_watch.cc,
// compiled once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/commands/streaming/test_fixture.h"
#include "src/commands/watch/poll.h"
#include "src/commands/watch/records.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"

namespace quorvane::commands::watch::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// Time moves only when the test says so; waiting tasks are woken by `advance`.
class FakeWatchClock : public WatchClock {
 public:
  static constexpr std::uint64_t kStartEpochMs = 1'700'000'000'000;

  TimePoint now() const override;
  std::uint64_t epoch_ms() const override;
  TimePoint timer_expiry(TimePoint) const override { return TimePoint::max(); }
  std::shared_ptr<void> on_wait(TimePoint deadline, std::function<void()> wake) const override;

  void advance(std::chrono::milliseconds d);
  // Until a task waits for a tick that is not yet due (it has done all it can); false after
  // a second of real time.
  bool wait_parked(std::size_t tasks = 1) const;

 private:
  struct Waiter {
    TimePoint deadline;
    std::function<void()> wake;
  };
  const TimePoint base_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::chrono::milliseconds offset_{0};
  mutable std::uint64_t next_id_ = 0;
  mutable std::map<std::uint64_t, Waiter> waiters_;
};

// A query step with scripted outcomes (an empty success when none is left). A held call
// blocks on the blocking pool until `release`.
class ScriptedQuery {
 public:
  static WatchQueryResult page(std::vector<json> items, double rcu = 0, bool has_more = false,
                               std::uint64_t duration_ms = 3);
  void push(common::Result<WatchQueryResult> outcome);
  void hold();
  void release();
  std::size_t calls() const;
  // Until `n` calls have begun; false after a few seconds of real time.
  bool wait_calls(std::size_t n) const;
  QueryStep step();

 private:
  common::Result<WatchQueryResult> next();
  boost::asio::awaitable<common::Result<WatchQueryResult>> run(lib::AppHandle& app);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<common::Result<WatchQueryResult>> outcomes_;
  bool held_ = false;
  std::size_t calls_ = 0;
};

// The payloads of the events named `name`, in order.
std::vector<json> events_named(const lib::testing::FakeShellHost& shell, const std::string& name);
// Every event as "name payload", in order.
std::vector<std::string> event_log(const lib::testing::FakeShellHost& shell);

// A config as the user interface sends it: table "Tab", key "pk = :p", keys pk/sk.
WatchConfig sample_config(std::uint32_t interval_seconds = 10, std::uint32_t max_minutes = 60,
                          std::optional<double> budget = std::nullopt, WatchIntent intent = WatchIntent::Both);

// One registry on a fake clock and scripted queries, an application handle on a fake shell.
struct LoopFixture {
  LoopFixture();
  ~LoopFixture();

  // Puts a record as start_watch leaves it (baseline from `initial`) and starts its task.
  PollTask start(const std::string& id, WatchConfig config, const std::vector<json>& initial = {},
                 double initial_rcu = 0);
  // What resume_watch does: a new token, active again, then a new task.
  PollTask resume(const std::string& id);
  // What stop_watch does, without its event.
  void stop(const std::string& id);
  void remove(const std::string& id);
  WatchState record(const std::string& id);

  lib::testing::FakeShellHost shell;
  lib::Services services;
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<FakeWatchClock> clock = std::make_shared<FakeWatchClock>();
  std::shared_ptr<ScriptedQuery> query = std::make_shared<ScriptedQuery>();
  std::shared_ptr<WatchManager> manager;
};

// The whole command table behind a dispatcher on a fake shell, with a watch registry (on a
// hand-moved clock unless `real_clock`) and local databases on engine files.
struct WatchCommandsFixture : commands::testing::CommandsFixture {
  explicit WatchCommandsFixture(bool real_clock = false);

  // Opens a database file as "localdb:`id`" holding table `table` (pk S, sk N) and puts
  // u#1 with sk 1..`items`.
  void add_local_db(const std::string& id, const std::string& table = "Tab", int items = 3);
  // The reply of a command that must succeed, parsed.
  json ok(const std::string& cmd, const json& args);
  // The text of a command that must fail.
  std::string fails(const std::string& cmd, const json& args);
  // Arguments of start_watch on `profile` with `config` changed by `edit`.
  static json start_args(const std::string& profile, const std::function<void(json&)>& edit = {});
  // Waits (real time, for the peer checks) until an event named `name` satisfies `pred`.
  std::optional<json> wait_event(const std::string& name, const std::function<bool(const json&)>& pred,
                                 std::chrono::milliseconds timeout = 15s);

  std::shared_ptr<FakeWatchClock> clock = std::make_shared<FakeWatchClock>();
  std::shared_ptr<WatchManager> manager;
};

}  // namespace quorvane::commands::watch::testing
