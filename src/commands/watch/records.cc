/*
 * Implements the behaviour behind the watch records: summaries and replies copied from a record,
 * cancellation, the end-of-task signal, and the registry's construction and ownership check. A
 * cancel token and a poll task each guard their own state with their own mutex, apart from the
 * registry's.
 */
#include "src/commands/watch/records.h"

#include "src/commands/watch/poll.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::watch {

// The total is copied from the comparison, not added up again here.
DiffSummary DiffSummary::of(const DiffResult& d) {
  return DiffSummary{d.new_items.size(), d.changed_items.size(), d.removed_keys.size(), d.total_changes};
}

// Reads the live record, so call it under the registry's lock; the reply is a copy that can be
// used after release. Hashes, token and task handle stay behind, and an unseen diff is reduced to
// its counts.
WatchInfo WatchState::to_info() const {
  WatchInfo w;
  w.id = id;
  w.table_name = config.table_name;
  w.profile = profile;
  w.status = status;
  w.description = config.description;
  w.started_at = started_at;
  w.stopped_at = stopped_at;
  w.last_poll_at = last_poll_at;
  w.consumed_rcu = consumed_rcu;
  w.poll_count = poll_count;
  w.interval_seconds = config.interval_seconds;
  w.max_duration_minutes = config.max_duration_minutes;
  w.max_rcu_budget = config.max_rcu_budget;
  w.watch_intent = config.watch_intent;
  w.reliability = reliability;
  w.has_unseen_diff = unseen_diff.has_value();
  if (unseen_diff) w.unseen_diff_summary = DiffSummary::of(*unseen_diff);
  w.consecutive_failures = consecutive_failures;
  w.pk_name = config.pk_name;
  w.sk_name = config.sk_name;
  w.replay_params = config.replay_params;
  return w;
}

// ---- CancelToken ------------------------------------------------------------------------

void CancelToken::cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  // Wakes run with the token's mutex held, in registration order. A wake must therefore not call
  // back into this token or destroy a registration, or it would deadlock.
  for (auto& [id, wake] : wakers_) wake();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

// Registering on an already cancelled token does not call the wake, so a waiter must check
// cancelled() after registering. The registration keeps a raw pointer, so the token must outlive
// it.
CancelToken::Registration CancelToken::on_cancel(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_id_++;
  wakers_.emplace(id, std::move(wake));
  return Registration(this, id);
}

CancelToken::Registration::~Registration() {
  if (token_ == nullptr) return;
  // Waits for a running cancel() to finish, so the wake's captures may be freed once this returns.
  std::lock_guard lock(token_->mu_);
  token_->wakers_.erase(id_);
}

// ---- PollTask ---------------------------------------------------------------------------

void PollTask::mark_finished() const {
  std::lock_guard lock(state_->mu);
  state_->finished = true;
  state_->cv.notify_all();
}

bool PollTask::finished() const {
  std::lock_guard lock(state_->mu);
  return state_->finished;
}

bool PollTask::wait_finished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The predicate makes an already finished task return at once and ignores spurious wake-ups.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->finished; });
}

// ---- WatchManager -----------------------------------------------------------------------

WatchManager::WatchManager() : WatchManager(std::make_shared<const PollDeps>()) {}

WatchManager::WatchManager(std::shared_ptr<const PollDeps> deps) : deps_(std::move(deps)) {}

std::shared_ptr<WatchManager> WatchManager::create() { return std::make_shared<WatchManager>(); }

// ---- Small functions --------------------------------------------------------------------

std::uint64_t epoch_ms_of(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A negative count cast to unsigned would become a huge time in the future.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_epoch_ms() { return epoch_ms_of(std::chrono::system_clock::now()); }

std::string watch_not_found(const std::string& watch_id) { return dynamo::fill(kWatchNotFound, {watch_id}); }

// The answer holds only while the caller keeps the lock.
common::Status ensure_watch_owned(const WatchMap& watches, const std::string& watch_id,
                                  const std::string& profile) {
  auto it = watches.find(watch_id);
  if (it == watches.end() || it->second.profile != profile) return common::Err{watch_not_found(watch_id)};
  return {};
}

}  // namespace quorvane::commands::watch
