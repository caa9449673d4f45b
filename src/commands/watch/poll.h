// The polling task of one watch. On a fixed schedule measured from the task's start (the
// first tick, due at once, is skipped; late ticks run back to back without shifting the
// schedule) it checks the record, the running-time limit, runs the watch query, records the
// poll or the failure, emits "watch-poll-complete", "watch-diff" or "watch-error" after
// unlocking, and stops the watch at its duration, capacity or failure limit with
// "watch-status-changed" (emitted under the lock).
//
//   PollTask task = start_poll_task(app, id, token, manager, dbs);
//
// The task ends at its wait when its token is cancelled (cancellation wins over a due tick),
// and at any look at its record that finds the record gone, not active (status check), or
// holding another task's token: a stopped and resumed watch then never has two tasks
// polling it. The registry lock is never held across a wait or a query.
//
// The clock and the query step come from the registry (`WatchManager::deps`), so tests run
// the schedule on a clock of their own.
//
// Thread safety: each task runs on a strand of the runtime of its own; the application
// handle, its runtime and its services must outlive every task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/commands/watch/query.h"
#include "src/commands/watch/records.h"

namespace quorvane::lib {
class AppHandle;
}

namespace quorvane::commands::watch {

// The failures that end a watch.
inline constexpr std::uint32_t kMaxConsecutiveFailures = 5;
inline constexpr std::string_view kNoDbManager = "local database registry is not available";

// Time as the polling task sees it: a steady clock for the schedule, the wall clock for the
// records, and what wakes a waiting task.
class WatchClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WatchClock() = default;
  virtual TimePoint now() const = 0;
  virtual std::uint64_t epoch_ms() const = 0;
  // The expiry of the real timer that waits until `deadline` on this clock.
  virtual TimePoint timer_expiry(TimePoint deadline) const = 0;
  // Registers `wake` for a task about to wait until `deadline`; the registration ends with
  // the returned value. A clock whose time moves by itself needs none.
  virtual std::shared_ptr<void> on_wait(TimePoint deadline, std::function<void()> wake) const = 0;
};

// The machine's clocks.
class SystemWatchClock : public WatchClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t epoch_ms() const override { return now_epoch_ms(); }
  TimePoint timer_expiry(TimePoint deadline) const override { return deadline; }
  std::shared_ptr<void> on_wait(TimePoint, std::function<void()>) const override { return nullptr; }
};

// What a task copies from its record when it starts, unchanged for its whole life.
struct PollSnapshot {
  std::string profile;
  std::string table_name;
  ReplayParams replay_params;
  std::optional<std::int32_t> watch_limit;
  std::uint32_t interval_seconds = 0;
  std::uint32_t max_duration_minutes = 0;
  std::optional<double> max_rcu_budget;
  std::string pk_name;
  std::optional<std::string> sk_name;
  WatchIntent watch_intent = WatchIntent::Both;
};

using QueryStep = std::function<boost::asio::awaitable<common::Result<WatchQueryResult>>(
    lib::AppHandle& app, const dynamo::DbManager* dbs, const PollSnapshot& snapshot)>;

// Every poll's watch query, "localdb:" profiles in `dbs` (kNoDbManager without one).
boost::asio::awaitable<common::Result<WatchQueryResult>> default_query_step(lib::AppHandle& app,
                                                                            const dynamo::DbManager* dbs,
                                                                            const PollSnapshot& snapshot);

struct PollDeps {
  std::shared_ptr<const WatchClock> clock = std::make_shared<SystemWatchClock>();
  QueryStep query = &default_query_step;
};

// The task body, with the five start values; it keeps its share of the registry of local
// databases its queries run in for as long as it runs.
boost::asio::awaitable<void> watch_poll_loop(lib::AppHandle* app, std::string watch_id,
                                             std::shared_ptr<CancelToken> token,
                                             std::shared_ptr<WatchManager> manager,
                                             std::shared_ptr<const dynamo::DbManager> dbs);

// Starts the task on a strand of the app's runtime; the handle tells when it has ended.
PollTask start_poll_task(lib::AppHandle& app, std::string watch_id, std::shared_ptr<CancelToken> token,
                         std::shared_ptr<WatchManager> manager, std::shared_ptr<const dynamo::DbManager> dbs);

// Keeps the diff's parts of `intent`, with the filtered count as its total.
DiffResult filter_by_intent(DiffResult diff, WatchIntent intent);

}  // namespace quorvane::commands::watch
