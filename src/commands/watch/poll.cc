/*
 * Runs a watch as a coroutine that waits for a tick, queries, compares the result with the
 * record's hashes and emits what changed, until a limit, a cancelled token or a lost record ends
 * it. `start_poll_task` launches `watch_poll_loop`, which uses `wait_tick` for the schedule and
 * `stop_at_limit` when a limit is reached. The record can change between two steps, so each access
 * looks it up again under the registry lock and checks by token that it still belongs to this
 * task.
 */
#include "src/commands/watch/poll.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/commands/watch/diff.h"
#include "src/dynamo/db_manager.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::watch {

namespace asio = boost::asio;

namespace {

// Fields are filled by position, so their order must follow `PollSnapshot`. Call it with the
// registry lock held.
PollSnapshot snapshot_of(const WatchState& rec) {
  const WatchConfig& c = rec.config;
  return PollSnapshot{rec.profile,          c.table_name,     c.replay_params, c.watch_limit,
                      c.interval_seconds,   c.max_duration_minutes, c.max_rcu_budget, c.pk_name,
                      c.sk_name,            c.watch_intent};
}

// How a task finds its record: gone, taken over by another task (a resume gave it a new
// token), or still its own.
enum class Look { Gone, Foreign, Own };

// `rec` is set for `Own` alone and points into the map, so it must not be used once the lock is
// released.
struct Found {
  Look look = Look::Gone;
  WatchState* rec = nullptr;
};

// Ownership is the identity of the token object, not its state: after a stop and resume the id is
// the same, but the record holds another pointer and the old task gets `Foreign`.
Found find_own(WatchMap& watches, const std::string& id, const std::shared_ptr<CancelToken>& token) {
  auto it = watches.find(id);
  if (it == watches.end()) return {};
  if (it->second.cancel_token != token) return {Look::Foreign, nullptr};
  return {Look::Own, &it->second};
}

template <class Payload>
void emit(const lib::AppHandle& app, std::string_view event, const Payload& payload) {
  app.emit(std::string(event), common::json::to_string(payload));
}

// Waits for the tick due at `deadline`: true when it came, false when the token was
// cancelled first. Cancellation wins when both are ready. Runs on the task's strand, where
// every wake-up is posted, so none can fall between a look at the token and the wait.
asio::awaitable<bool> wait_tick(const WatchClock& clock, CancelToken& token, WatchClock::TimePoint deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  // A wake-up may still be queued when the wait is over; through the weak pointer it then finds no
  // timer and does nothing.
  std::weak_ptr<asio::steady_timer> weak = timer;
  auto wake = [ex, weak] {
    asio::post(ex, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  const CancelToken::Registration on_cancel = token.on_cancel(wake);
  const std::shared_ptr<void> on_time = clock.on_wait(deadline, wake);
  // A wake-up cancels the timer without saying why, so each round looks at the token and the clock
  // again. `ec` takes the cancellation error, which would otherwise be thrown.
  for (;;) {
    if (token.cancelled()) co_return false;
    if (clock.now() >= deadline) co_return true;
    timer->expires_at(clock.timer_expiry(deadline));
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Stops the watch at a limit. A record now run by another task is left alone, silently;
// a record that is gone still gets its event.
void stop_at_limit(lib::AppHandle& app, WatchManager& manager, const std::string& id,
                   const std::shared_ptr<CancelToken>& token, const WatchClock& clock, std::string_view reason) {
  manager.with_lock([&](WatchMap& watches) {
    Found f = find_own(watches, id, token);
    if (f.look == Look::Foreign) return;
    if (f.rec) {
      f.rec->status = WatchStatus::Stopped;
      f.rec->stopped_at = clock.epoch_ms();
    }
    // Sent before the lock is released, so no change made under that lock can come between the new
    // status and its event.
    emit(app, kEventStatusChanged, WatchStatusEvent{id, WatchStatus::Stopped, std::string(reason)});
  });
}

}  // namespace

DiffResult filter_by_intent(DiffResult diff, WatchIntent intent) {
  // With 1 new, 1 changed and 1 removed item the total becomes 1 for `NewItems`, 2 for
  // `Modifications`, which includes removals, and stays 3 for `Both`. The loop decides by this
  // total whether there is anything to report.
  switch (intent) {
    case WatchIntent::NewItems:
      diff.changed_items.clear();
      diff.removed_keys.clear();
      diff.total_changes = diff.new_items.size();
      break;
    case WatchIntent::Modifications:
      diff.new_items.clear();
      diff.total_changes = diff.changed_items.size() + diff.removed_keys.size();
      break;
    case WatchIntent::Both:
      break;
  }
  return diff;
}

asio::awaitable<common::Result<WatchQueryResult>> default_query_step(lib::AppHandle& app,
                                                                     const dynamo::DbManager* dbs,
                                                                     const PollSnapshot& s) {
  // Returned as an ordinary error, so the loop counts it towards the failure limit.
  if (dbs == nullptr) co_return common::Err{std::string(kNoDbManager)};
  auto task = execute_watch_query(app.runtime(), s.watch_limit, *dbs, s.profile, s.table_name, s.replay_params);
  co_return co_await std::move(task);
}

asio::awaitable<void> watch_poll_loop(lib::AppHandle* app, std::string id, std::shared_ptr<CancelToken> token,
                                      std::shared_ptr<WatchManager> manager,
                                      std::shared_ptr<const dynamo::DbManager> dbs) {
  const PollDeps& deps = manager->deps();
  const WatchClock& clock = *deps.clock;

  std::optional<PollSnapshot> snapshot = manager->with_lock([&](WatchMap& watches) -> std::optional<PollSnapshot> {
    Found f = find_own(watches, id, token);
    if (!f.rec) return std::nullopt;
    return snapshot_of(*f.rec);
  });
  if (!snapshot) co_return;
  const PollSnapshot& snap = *snapshot;
  const bool ascending = snap.replay_params.scan_index_forward.value_or(true);
  // A zero period would poll in a tight loop; start_watch refuses it, and a period below
  // one second never reaches the timer.
  const auto period = std::chrono::seconds(std::max<std::uint32_t>(1, snap.interval_seconds));

  // The first tick is due at the start and runs no query; every later one falls due a whole
  // number of periods after it.
  WatchClock::TimePoint next_tick = clock.now();
  for (;;) {
    // Counted from the last due time, not from now. With a 10 s period and a first poll that ends
    // at 35 s, the ticks of 20 s and 30 s return at once and the next real wait is for 40 s.
    next_tick += period;
    auto wait = wait_tick(clock, *token, next_tick);
    const bool due = co_await std::move(wait);
    if (!due) co_return;

    const bool active = manager->with_lock([&](WatchMap& watches) {
      Found f = find_own(watches, id, token);
      return f.rec != nullptr && f.rec->status == WatchStatus::Active;
    });
    if (!active) co_return;

    const std::optional<std::uint64_t> started_at =
        manager->with_lock([&](WatchMap& watches) -> std::optional<std::uint64_t> {
          Found f = find_own(watches, id, token);
          if (f.look == Look::Foreign) return std::nullopt;
          // A record removed since the status check counts as started at 0. The running time is
          // then the whole epoch time, and a limit shorter than that leads to the stop event.
          return f.rec ? f.rec->started_at : 0;
        });
    if (!started_at) co_return;
    const std::uint64_t now_ms = clock.epoch_ms();
    // If the wall clock was set back, the unsigned difference would wrap to a huge number and end
    // the watch, so it counts as 0.
    const std::uint64_t running_ms = now_ms >= *started_at ? now_ms - *started_at : 0;
    const double running_minutes = static_cast<double>(running_ms) / 1000.0 / 60.0;
    // 60000 ms make 1.0, so a one-minute watch with a 20 s interval polls at 20 s and 40 s and
    // stops at 60 s. A limit of 0 stops at the first tick.
    if (running_minutes >= static_cast<double>(snap.max_duration_minutes)) {
      stop_at_limit(*app, *manager, id, token, clock, kReasonDurationLimit);
      co_return;
    }

    auto query = deps.query(*app, dbs.get(), snap);
    common::Result<WatchQueryResult> result = co_await std::move(query);

    if (!result) {
      const std::optional<std::uint32_t> failures =
          manager->with_lock([&](WatchMap& watches) -> std::optional<std::uint32_t> {
            Found f = find_own(watches, id, token);
            if (!f.rec) return std::nullopt;
            return ++f.rec->consecutive_failures;
          });
      if (!failures) co_return;
      emit(*app, kEventError, WatchErrorEvent{id, result.error(), *failures});
      if (*failures >= kMaxConsecutiveFailures) {
        stop_at_limit(*app, *manager, id, token, clock, kReasonConsecutiveErrors);
        co_return;
      }
      // Baseline, poll count and unseen changes stay as they were, so the next good poll is
      // compared with the last good one.
      continue;
    }

    WatchQueryResult& page = *result;
    // Hashing is done before taking the lock, which is then held only for the comparison and the
    // update.
    HashMap fresh = build_hash_map(page.items, snap.pk_name, snap.sk_name);
    struct Recorded {
      WatchPollCompleteEvent complete;
      std::optional<WatchDiffEvent> diff;
    };
    // The status is not checked here: a poll whose watch was stopped during the query is still
    // recorded if the token is unchanged.
    std::optional<Recorded> recorded = manager->with_lock([&](WatchMap& watches) -> std::optional<Recorded> {
      Found f = find_own(watches, id, token);
      if (!f.rec) return std::nullopt;
      WatchState& rec = *f.rec;
      DiffResult diff = diff_hash_maps(rec.previous_hashes, fresh, page.items, snap.pk_name, snap.sk_name);
      // Must follow the diff, which reads both maps. The whole result becomes the baseline
      // whatever the intent, so a change that is filtered out is not found again at the next poll.
      rec.previous_hashes = std::move(fresh);
      rec.consumed_rcu += page.consumed_rcu;
      rec.poll_count += 1;
      rec.last_poll_at = clock.epoch_ms();
      rec.consecutive_failures = 0;
      rec.reliability = assess_reliability(page.has_more, ascending, snap.sk_name, page.items).first;
      DiffResult kept = filter_by_intent(std::move(diff), snap.watch_intent);

      Recorded out;
      out.complete = WatchPollCompleteEvent{id,           rec.poll_count, page.items.size(), page.consumed_rcu,
                                            rec.consumed_rcu, page.duration_ms, page.has_more, rec.reliability};
      if (kept.total_changes != 0) {
        // Copied before the lists are moved into the event. A poll with nothing to report leaves
        // the earlier unseen diff in place.
        rec.unseen_diff = kept;
        out.diff = WatchDiffEvent{id,
                                  snap.table_name,
                                  snap.profile,
                                  std::move(kept.new_items),
                                  std::move(kept.changed_items),
                                  std::move(kept.removed_keys),
                                  kept.total_changes,
                                  rec.poll_count,
                                  page.consumed_rcu,
                                  rec.consumed_rcu};
      }
      return out;
    });
    if (!recorded) co_return;
    emit(*app, kEventPollComplete, recorded->complete);
    if (recorded->diff) emit(*app, kEventDiff, *recorded->diff);
    // Checked after the poll is recorded, so the total can pass the budget: with 2.5 units from
    // the initial query and 2.5 per poll, a budget of 5.0 ends after one poll and 5.5 after two,
    // at 7.5.
    if (snap.max_rcu_budget && recorded->complete.total_consumed_rcu >= *snap.max_rcu_budget) {
      stop_at_limit(*app, *manager, id, token, clock, kReasonRcuLimit);
      co_return;
    }
  }
}

PollTask start_poll_task(lib::AppHandle& app, std::string watch_id, std::shared_ptr<CancelToken> token,
                         std::shared_ptr<WatchManager> manager, std::shared_ptr<const dynamo::DbManager> dbs) {
  PollTask handle;
  // `wait_tick` relies on this strand to keep wake-ups in order with its wait. The completion
  // handler also runs when the loop ends by an exception, so the handle is marked finished either
  // way.
  asio::co_spawn(asio::make_strand(app.runtime().executor()),
                 watch_poll_loop(&app, std::move(watch_id), std::move(token), std::move(manager), std::move(dbs)),
                 [handle](std::exception_ptr) { handle.mark_finished(); });
  return handle;
}

}  // namespace quorvane::commands::watch
