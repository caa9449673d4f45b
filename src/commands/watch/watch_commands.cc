/*
 * Carries out the commands that assess, start, stop, resume, remove, pause and list watches. Each
 * handler first reads its arguments, then looks at or changes records in the `WatchManager` map
 * under its lock; the repeated polling is left to tasks begun with `start_poll_task`. A record and
 * its task share a `CancelToken`, and a task whose token is no longer the record's is out of date.
 * Starting a watch therefore has a fixed order: query, assess, insert the record, start the task,
 * store its handle, announce. Failures go back to the caller as text.
 */
#include "src/commands/watch/watch_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ids/uuid.h"
#include "src/commands/watch/diff.h"
#include "src/commands/watch/poll.h"
#include "src/commands/watch/query.h"
#include "src/commands/watch/records.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"

namespace quorvane::commands::watch {

namespace {

namespace asio = boost::asio;
using lib::CommandResult;
using lib::Invocation;
using lib::ReplyJson;

template <class T>
ReplyJson reply_of(const T& record) {
  return common::json::to_ordered_value(record);
}

void emit_status(const lib::AppHandle& app, const std::string& id, WatchStatus status, std::string_view reason) {
  app.emit(std::string(kEventStatusChanged),
           common::json::to_string(WatchStatusEvent{id, status, std::string(reason)}));
}

// A query that names no direction runs in ascending order.
bool ascending_of(const ReplayParams& p) { return p.scan_index_forward.value_or(true); }

// What the watch commands work on, bound when they are registered.
struct Services {
  // `manager` and `app` are borrowed, so both must outlive the command table whose handlers hold
  // copies of this struct. `dbs` is shared and kept alive by each copy.
  WatchManager* manager = nullptr;
  lib::AppHandle* app = nullptr;
  std::shared_ptr<const dynamo::DbManager> dbs;
};

// ---- Arguments, read in the order each command lists them -------------------------------

struct AssessmentArgs {
  std::string table_name;
  ReplayParams replay_params;
  std::optional<std::int32_t> watch_limit;
  std::string profile;
  std::string pk_name;
  std::optional<std::string> sk_name;
  std::shared_ptr<const dynamo::DbManager> dbs;
};

// Reading stops at the first argument that fails, so the order of these lines decides which error
// a caller sees when several are wrong.
common::Result<AssessmentArgs> read_assessment(const Services& s, const Invocation& inv) {
  AssessmentArgs a;
  a.table_name = QV_TRY(inv.arg<std::string>("tableName"));
  a.replay_params = QV_TRY(inv.arg<ReplayParams>("replayParams"));
  a.watch_limit = QV_TRY(inv.opt<std::int32_t>("watchLimit"));
  a.profile = QV_TRY(inv.arg<std::string>("profile"));
  // Required, though the assessment does not use it.
  a.pk_name = QV_TRY(inv.arg<std::string>("pkName"));
  a.sk_name = QV_TRY(inv.opt<std::string>("skName"));
  a.dbs = s.dbs;
  return a;
}

struct StartArgs {
  WatchConfig config;
  std::string profile;
  std::shared_ptr<WatchManager> manager;
  lib::AppHandle* app = nullptr;
  std::shared_ptr<const dynamo::DbManager> dbs;
};

common::Result<StartArgs> read_start(const Services& s, const Invocation& inv) {
  StartArgs a;
  a.config = QV_TRY(inv.arg<WatchConfig>("config"));
  a.profile = QV_TRY(inv.arg<std::string>("profile"));
  // Takes shared ownership, so the registry stays alive while the command is suspended on its
  // query. This requires that the manager is already owned by a `shared_ptr`; otherwise the call
  // throws.
  a.manager = s.manager->shared_from_this();
  a.app = s.app;
  a.dbs = s.dbs;
  return a;
}

// watchId and/or profile, with the registry and the application handle.
struct WatchArgs {
  std::string watch_id;
  std::string profile;
  std::shared_ptr<WatchManager> manager;
  lib::AppHandle* app = nullptr;
};

// The two flags say which arguments the command takes. One that is not asked for is not read and
// stays empty, so its absence is no error.
common::Result<WatchArgs> read_watch_args(const Services& s, const Invocation& inv, bool watch_id, bool profile) {
  WatchArgs a;
  if (watch_id) a.watch_id = QV_TRY(inv.arg<std::string>("watchId"));
  if (profile) a.profile = QV_TRY(inv.arg<std::string>("profile"));
  a.manager = s.manager->shared_from_this();
  a.app = s.app;
  return a;
}

// Runs `change` on the caller's own watch under the registry lock; a watch of another
// profile is reported exactly like a missing one.
template <class Change>
common::Status change_owned_watch(const WatchArgs& a, Change change) {
  // The check and the change happen under one hold of the lock, so no other command can remove the
  // watch in between and `at` finds it. An error returned by `change` is passed on unchanged.
  return a.manager->with_lock([&](WatchMap& watches) -> common::Status {
    if (auto owned = ensure_watch_owned(watches, a.watch_id, a.profile); !owned) return owned;
    return change(watches.at(a.watch_id));
  });
}

// Ends the polling of a record under the registry lock: cancelled, `status` from now on,
// announced with `reason`.
void halt_watch(const WatchArgs& a, const std::string& id, WatchState& rec, WatchStatus status,
                std::string_view reason) {
  // The caller must hold the lock. The record stays in the map, so the watch can still be listed
  // and resumed. The present status is not looked at here: stopping a paused watch makes it
  // Stopped, with a new `stopped_at`. As the event is sent with the lock held, it goes out before
  // another command can change the record again.
  rec.cancel_token->cancel();
  rec.status = status;
  rec.stopped_at = a.manager->deps().clock->epoch_ms();
  emit_status(*a.app, id, status, reason);
}

common::Result<std::string> new_watch_id(std::uint64_t now_ms) {
  // Generating the UUID can fail, and the error then becomes the command's error. The time is the
  // second part of the id.
  auto uuid = common::ids::new_v4();
  if (!uuid) return common::Err{uuid.error()};
  return dynamo::fill(kWatchIdPattern, {uuid->to_string(), std::to_string(now_ms)});
}

// Keeps the new task's handle in the record, unless the watch was removed or taken over by
// a later start of its task in the meantime; the task then ends by itself.
void keep_task(WatchManager& manager, const std::string& id, const std::shared_ptr<CancelToken>& token,
               PollTask task) {
  manager.with_lock([&](WatchMap& watches) {
    auto it = watches.find(id);
    // Tokens are compared by identity, not by whether they are cancelled. A watch that was stopped
    // in the meantime still has this token and gets the handle; one that was resumed again has a
    // new token and keeps its own task.
    if (it != watches.end() && it->second.cancel_token == token) it->second.poll_task = std::move(task);
  });
}

// ---- Commands ---------------------------------------------------------------------------

asio::awaitable<CommandResult> get_watch_initial_assessment(Services s, Invocation inv) {
  // The parameters are taken by value, so they live in the coroutine and are still valid after the
  // suspension below.
  auto args = read_assessment(s, inv);
  if (!args) co_return common::Err{args.error()};
  AssessmentArgs& a = *args;
  auto query = execute_watch_query(inv.runtime(), a.watch_limit, *a.dbs, a.profile, a.table_name, a.replay_params);
  auto result = co_await std::move(query);
  if (!result) co_return common::Err{result.error()};
  auto [level, reason] = assess_reliability(result->has_more, ascending_of(a.replay_params), a.sk_name, result->items);
  // What this one query consumed serves as the estimate for each poll: if it used 0.5, the
  // estimate is 0.5. Nothing is stored, and no watch is started.
  InitialAssessment out{result->items.size(), result->has_more, result->consumed_rcu, level, std::move(reason)};
  co_return reply_of(out);
}

// The first query runs before any record exists and without the registry lock. A failed query or a
// refused assessment thus leaves nothing to undo, and other commands are not held up while it
// runs.
asio::awaitable<CommandResult> start_watch(Services s, Invocation inv) {
  auto args = read_start(s, inv);
  if (!args) co_return common::Err{args.error()};
  StartArgs& a = *args;
  const WatchConfig& config = a.config;
  // A zero period cannot be polled: refused before anything is asked of the source.
  if (config.interval_seconds == 0) co_return common::Err{std::string(kIntervalTooShort)};

  auto query = execute_watch_query(inv.runtime(), config.watch_limit, *a.dbs, a.profile, config.table_name,
                                   config.replay_params);
  auto result = co_await std::move(query);
  if (!result) co_return common::Err{result.error()};
  auto [level, reason] =
      assess_reliability(result->has_more, ascending_of(config.replay_params), config.sk_name, result->items);
  // Just the lowest level blocks the start, and `force_start` overrides that. A conditional result
  // goes through, and its level is kept in the record.
  if (level == ReliabilityLevel::Unreliable && !config.force_start) {
    co_return common::Err{dynamo::fill(kWatchBlocked, {reason})};
  }
  // These hashes are what later results are compared with, so the items found now are not reported
  // as new. The items are then cleared, since from here on just the consumption figure of the
  // result is needed.
  HashMap baseline = build_hash_map(result->items, config.pk_name, config.sk_name);
  result->items.clear();

  const WatchClock& clock = *a.manager->deps().clock;
  // The clock is read again for `started_at` below, so the time in the id may be slightly earlier
  // than the recorded start.
  auto id = new_watch_id(clock.epoch_ms());
  if (!id) co_return common::Err{id.error()};
  auto token = std::make_shared<CancelToken>();

  WatchState rec;
  rec.config = config;
  rec.id = *id;
  rec.profile = a.profile;
  rec.status = WatchStatus::Active;
  rec.reliability = level;
  rec.started_at = clock.epoch_ms();
  rec.last_poll_at = rec.started_at;
  // The first query counts towards the total, so a new watch can begin with consumption above zero
  // although it has not polled yet.
  rec.consumed_rcu = result->consumed_rcu;
  rec.previous_hashes = std::move(baseline);
  rec.cancel_token = token;
  // The record must be in the map before the task starts, or the task could look for it and find
  // nothing.
  a.manager->with_lock([&](WatchMap& watches) { watches.insert_or_assign(*id, std::move(rec)); });

  PollTask task = start_poll_task(*a.app, *id, token, a.manager, a.dbs);
  keep_task(*a.manager, *id, token, std::move(task));
  // Sent before the reply, so a listener can receive the event for this id before the caller has
  // been given it.
  emit_status(*a.app, *id, WatchStatus::Active, kReasonStarted);
  co_return ReplyJson(*id);
}

asio::awaitable<CommandResult> stop_watch(Services s, Invocation inv) {
  auto args = read_watch_args(s, inv, true, true);
  if (!args) co_return common::Err{args.error()};
  WatchArgs& a = *args;
  // The record is kept with its baseline and totals, so `resume_watch` can take it up again;
  // `remove_watch` is what deletes it.
  common::Status done = change_owned_watch(a, [&](WatchState& rec) -> common::Status {
    halt_watch(a, a.watch_id, rec, WatchStatus::Stopped, kReasonUserStopped);
    return {};
  });
  if (!done) co_return common::Err{done.error()};
  co_return ReplyJson();
}

// The check for an active watch and the switch to active share one hold of the lock. Of two
// resumes at the same time, the second finds the watch active and is refused, so two tasks are not
// started. Baseline, totals and start time are left alone.
asio::awaitable<CommandResult> resume_watch(Services s, Invocation inv) {
  auto args = read_watch_args(s, inv, true, true);
  if (!args) co_return common::Err{args.error()};
  WatchArgs& a = *args;
  auto token = std::make_shared<CancelToken>();
  common::Status reset = change_owned_watch(a, [&](WatchState& rec) -> common::Status {
    if (rec.status == WatchStatus::Active) return common::Err{std::string(kWatchAlreadyActive)};
    // The old token is let go, not cancelled again; its task, if still running, finds the
    // record holding another token and ends without touching it.
    rec.cancel_token = token;
    rec.status = WatchStatus::Active;
    rec.stopped_at.reset();
    rec.consecutive_failures = 0;
    return {};
  });
  if (!reset) co_return common::Err{reset.error()};
  PollTask task = start_poll_task(*a.app, a.watch_id, token, a.manager, s.dbs);
  keep_task(*a.manager, a.watch_id, token, std::move(task));
  emit_status(*a.app, a.watch_id, WatchStatus::Active, kReasonResumed);
  co_return ReplyJson();
}

// Works in any status and sends no status event. A task still running sees its token cancelled.
asio::awaitable<CommandResult> remove_watch(Services s, Invocation inv) {
  auto args = read_watch_args(s, inv, true, true);
  if (!args) co_return common::Err{args.error()};
  WatchArgs& a = *args;
  std::optional<WatchState> removed;
  common::Status done = a.manager->with_lock([&](WatchMap& watches) -> common::Status {
    if (auto owned = ensure_watch_owned(watches, a.watch_id, a.profile); !owned) return owned;
    // Taken out as a node, so the record can be moved into `removed` and is destroyed when the
    // coroutine ends, after the lock has been released. The token has to be cancelled before that
    // move, which takes the pointer out of the node.
    auto node = watches.extract(a.watch_id);
    node.mapped().cancel_token->cancel();
    removed.emplace(std::move(node.mapped()));
    return {};
  });
  if (!done) co_return common::Err{done.error()};
  co_return ReplyJson();
}

// Watches that are already stopped or paused are skipped, so they keep their `stopped_at` and no
// second event is sent. A profile without active watches is a success with nothing done.
asio::awaitable<CommandResult> pause_watches_for_profile(Services s, Invocation inv) {
  auto args = read_watch_args(s, inv, false, true);
  if (!args) co_return common::Err{args.error()};
  WatchArgs& a = *args;
  a.manager->with_lock([&](WatchMap& watches) {
    // The ids are gathered first and the records changed afterwards, both under the same hold of
    // the lock, so no watch can change its status between the two loops.
    std::vector<std::string> ids;
    for (const auto& [id, rec] : watches) {
      if (rec.profile == a.profile && rec.status == WatchStatus::Active) ids.push_back(id);
    }
    for (const std::string& id : ids) halt_watch(a, id, watches.at(id), WatchStatus::Paused, kReasonProfileSwitch);
  });
  co_return ReplyJson();
}

asio::awaitable<CommandResult> get_watches(Services s, Invocation inv) {
  auto args = read_watch_args(s, inv, false, true);
  if (!args) co_return common::Err{args.error()};
  WatchArgs& a = *args;
  // The copies are made under the lock and turned into JSON after it is released, so a long list
  // does not hold up polling. A profile without watches gives an empty list, not an error.
  std::vector<WatchInfo> infos = a.manager->with_lock([&](WatchMap& watches) {
    std::vector<WatchInfo> out;
    for (const auto& [id, rec] : watches) {
      if (rec.profile == a.profile) out.push_back(rec.to_info());
    }
    return out;
  });
  co_return reply_of(infos);
}

asio::awaitable<CommandResult> clear_unseen_diff(Services s, Invocation inv) {
  auto args = read_watch_args(s, inv, true, false);
  if (!args) co_return common::Err{args.error()};
  WatchArgs& a = *args;
  common::Status done = a.manager->with_lock([&](WatchMap& watches) -> common::Status {
    auto it = watches.find(a.watch_id);
    if (it == watches.end()) return common::Err{watch_not_found(a.watch_id)};
    // Affects just the stored diff, so the watch goes on polling from the same baseline. Clearing
    // when there is nothing unseen succeeds too.
    it->second.unseen_diff.reset();
    return {};
  });
  if (!done) co_return common::Err{done.error()};
  co_return ReplyJson();
}

}  // namespace

void register_commands(lib::CommandTable& table, WatchManager& manager, lib::AppHandle& app,
                       std::shared_ptr<const dynamo::DbManager> dbs) {
  // Each handler below is bound to its own copy of `s`, and each call passes another copy to the
  // coroutine, so calls share the registry and databases but not the struct.
  const Services s{&manager, &app, std::move(dbs)};
  table.add_async("get_watch_initial_assessment", std::bind_front(&get_watch_initial_assessment, s));
  table.add_async("start_watch", std::bind_front(&start_watch, s));
  table.add_async("stop_watch", std::bind_front(&stop_watch, s));
  table.add_async("resume_watch", std::bind_front(&resume_watch, s));
  table.add_async("remove_watch", std::bind_front(&remove_watch, s));
  table.add_async("pause_watches_for_profile", std::bind_front(&pause_watches_for_profile, s));
  table.add_async("get_watches", std::bind_front(&get_watches, s));
  table.add_async("clear_unseen_diff", std::bind_front(&clear_unseen_diff, s));
}

}  // namespace quorvane::commands::watch
