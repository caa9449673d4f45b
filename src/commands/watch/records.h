// The watch records: the configuration the user interface sends (`WatchConfig`), the
// in-memory record of one watch (`WatchState`) in the registry (`WatchManager`), the result
// of comparing two polls (`DiffResult`), the two command replies (`WatchInfo`,
// `InitialAssessment`) and the four event payloads. Watches live only in memory and end with
// the program.
//
// Every reply and payload is written as one compact JSON object with all its members in
// declaration order, an absent value as null. A `WatchConfig` is read from an object (exact
// names, unknown ones skipped, null as absent) or an array of its eleven values.
//
// Thread safety: the records are plain values. The registry's one mutex guards every
// `WatchState`; `with_lock` is the only way to reach them, and it must never be held across
// a wait, a query or a profile's resolution. A `CancelToken` may be used from any thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/json/write_nulls.h"
#include "common/result.h"
#include "src/commands/history/replay_params.h"

namespace quorvane::commands::watch {

using common::json::Value;
using history::ReplayParams;

// ---- Enumerations -----------------------------------------------------------------------

enum class WatchIntent : std::uint8_t { NewItems, Modifications, Both };
constexpr std::array<std::string_view, 3> json_enum_names(WatchIntent) {
  return {"newItems", "modifications", "both"};
}

enum class WatchStatus : std::uint8_t { Active, Paused, Stopped };
constexpr std::array<std::string_view, 3> json_enum_names(WatchStatus) {
  return {"active", "paused", "stopped"};
}

enum class ReliabilityLevel : std::uint8_t { Reliable, Conditional, Unreliable };
constexpr std::array<std::string_view, 3> json_enum_names(ReliabilityLevel) {
  return {"reliable", "conditional", "unreliable"};
}

// ---- Status-change reasons and event names ----------------------------------------------

inline constexpr std::string_view kReasonStarted = "started";
inline constexpr std::string_view kReasonResumed = "resumed";
inline constexpr std::string_view kReasonUserStopped = "user_stopped";
inline constexpr std::string_view kReasonProfileSwitch = "profile_switch";
inline constexpr std::string_view kReasonDurationLimit = "duration_limit";
inline constexpr std::string_view kReasonRcuLimit = "rcu_limit";
inline constexpr std::string_view kReasonConsecutiveErrors = "consecutive_errors";

inline constexpr std::string_view kEventPollComplete = "watch-poll-complete";
inline constexpr std::string_view kEventDiff = "watch-diff";
inline constexpr std::string_view kEventError = "watch-error";
inline constexpr std::string_view kEventStatusChanged = "watch-status-changed";

inline constexpr std::string_view kWatchNotFound = "Watch '{}' not found";

// ---- Configuration ----------------------------------------------------------------------

struct WatchConfig {
  std::string table_name;
  ReplayParams replay_params;
  std::uint32_t interval_seconds = 0;
  std::string description;
  std::uint32_t max_duration_minutes = 0;
  std::optional<double> max_rcu_budget;
  std::string pk_name;
  std::optional<std::string> sk_name;
  WatchIntent watch_intent = WatchIntent::Both;
  std::optional<std::int32_t> watch_limit;
  bool force_start = false;

  bool operator==(const WatchConfig&) const = default;

  static constexpr std::string_view json_name = "WatchConfig";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using C = WatchConfig;
    return common::json::fields(field("tableName", &C::table_name), field("replayParams", &C::replay_params),
                           field("intervalSeconds", &C::interval_seconds), field("description", &C::description),
                           field("maxDurationMinutes", &C::max_duration_minutes),
                           field("maxRcuBudget", &C::max_rcu_budget), field("pkName", &C::pk_name),
                           field("skName", &C::sk_name), field("watchIntent", &C::watch_intent),
                           field("watchLimit", &C::watch_limit), field("forceStart", &C::force_start));
  }
};

// ---- Comparison of two polls ------------------------------------------------------------

// Composite key -> lowercase hexadecimal SHA-256 of the item's canonical text.
using HashMap = std::unordered_map<std::string, std::string>;

struct DiffResult {
  std::vector<Value> new_items;
  std::vector<Value> changed_items;
  std::vector<std::string> removed_keys;
  std::uint64_t total_changes = 0;

  bool operator==(const DiffResult&) const = default;
};

struct DiffSummary {
  std::uint64_t new_count = 0;
  std::uint64_t changed_count = 0;
  std::uint64_t removed_count = 0;
  std::uint64_t total_changes = 0;

  static DiffSummary of(const DiffResult& d);

  static constexpr std::string_view json_name = "DiffSummary";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using S = DiffSummary;
    return common::json::fields(field("newCount", &S::new_count), field("changedCount", &S::changed_count),
                           field("removedCount", &S::removed_count), field("totalChanges", &S::total_changes));
  }
};

// ---- Replies ----------------------------------------------------------------------------

struct WatchInfo {
  std::string id;
  std::string table_name;
  std::string profile;
  WatchStatus status = WatchStatus::Active;
  std::string description;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> stopped_at;
  std::optional<std::uint64_t> last_poll_at;
  double consumed_rcu = 0;
  std::uint32_t poll_count = 0;
  std::uint32_t interval_seconds = 0;
  std::uint32_t max_duration_minutes = 0;
  std::optional<double> max_rcu_budget;
  WatchIntent watch_intent = WatchIntent::Both;
  ReliabilityLevel reliability = ReliabilityLevel::Reliable;
  bool has_unseen_diff = false;
  std::optional<DiffSummary> unseen_diff_summary;
  std::uint32_t consecutive_failures = 0;
  std::string pk_name;
  std::optional<std::string> sk_name;
  ReplayParams replay_params;

  static constexpr std::string_view json_name = "WatchInfo";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using W = WatchInfo;
    return common::json::fields(
        field("id", &W::id), field("tableName", &W::table_name), field("profile", &W::profile),
        field("status", &W::status), field("description", &W::description), field("startedAt", &W::started_at),
        field("stoppedAt", &W::stopped_at), field("lastPollAt", &W::last_poll_at),
        field("consumedRcu", &W::consumed_rcu), field("pollCount", &W::poll_count),
        field("intervalSeconds", &W::interval_seconds), field("maxDurationMinutes", &W::max_duration_minutes),
        field("maxRcuBudget", &W::max_rcu_budget), field("watchIntent", &W::watch_intent),
        field("reliability", &W::reliability), field("hasUnseenDiff", &W::has_unseen_diff),
        field("unseenDiffSummary", &W::unseen_diff_summary),
        field("consecutiveFailures", &W::consecutive_failures), field("pkName", &W::pk_name),
        field("skName", &W::sk_name), field("replayParams", &W::replay_params));
  }
};

struct InitialAssessment {
  std::uint64_t item_count = 0;
  bool has_more = false;
  double estimated_rcu_per_poll = 0;
  ReliabilityLevel reliability_level = ReliabilityLevel::Reliable;
  std::string reliability_reason;

  static constexpr std::string_view json_name = "InitialAssessment";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using A = InitialAssessment;
    return common::json::fields(field("itemCount", &A::item_count), field("hasMore", &A::has_more),
                           field("estimatedRcuPerPoll", &A::estimated_rcu_per_poll),
                           field("reliabilityLevel", &A::reliability_level),
                           field("reliabilityReason", &A::reliability_reason));
  }
};

// ---- Event payloads ---------------------------------------------------------------------

struct WatchDiffEvent {
  std::string watch_id;
  std::string table_name;
  std::string profile;
  std::vector<Value> new_items;
  std::vector<Value> changed_items;
  std::vector<std::string> removed_keys;
  std::uint64_t total_changes = 0;
  std::uint32_t poll_number = 0;
  double consumed_rcu = 0;
  double total_consumed_rcu = 0;

  static constexpr std::string_view json_name = "WatchDiffEvent";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using E = WatchDiffEvent;
    return common::json::fields(field("watchId", &E::watch_id), field("tableName", &E::table_name),
                           field("profile", &E::profile), field("newItems", &E::new_items),
                           field("changedItems", &E::changed_items), field("removedKeys", &E::removed_keys),
                           field("totalChanges", &E::total_changes), field("pollNumber", &E::poll_number),
                           field("consumedRcu", &E::consumed_rcu),
                           field("totalConsumedRcu", &E::total_consumed_rcu));
  }
};

struct WatchPollCompleteEvent {
  std::string watch_id;
  std::uint32_t poll_number = 0;
  std::uint64_t item_count = 0;
  std::optional<double> consumed_rcu;
  double total_consumed_rcu = 0;
  std::uint64_t duration_ms = 0;
  bool has_more = false;
  ReliabilityLevel reliability = ReliabilityLevel::Reliable;

  static constexpr std::string_view json_name = "WatchPollCompleteEvent";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using E = WatchPollCompleteEvent;
    return common::json::fields(field("watchId", &E::watch_id), field("pollNumber", &E::poll_number),
                           field("itemCount", &E::item_count), field("consumedRcu", &E::consumed_rcu),
                           field("totalConsumedRcu", &E::total_consumed_rcu), field("durationMs", &E::duration_ms),
                           field("hasMore", &E::has_more), field("reliability", &E::reliability));
  }
};

struct WatchStatusEvent {
  std::string watch_id;
  WatchStatus status = WatchStatus::Active;
  std::optional<std::string> reason;

  static constexpr std::string_view json_name = "WatchStatusEvent";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using E = WatchStatusEvent;
    return common::json::fields(field("watchId", &E::watch_id), field("status", &E::status),
                           field("reason", &E::reason));
  }
};

struct WatchErrorEvent {
  std::string watch_id;
  std::string message;
  std::uint32_t consecutive_failures = 0;

  static constexpr std::string_view json_name = "WatchErrorEvent";
  static constexpr bool json_write_nulls = true;
  static constexpr auto json_fields() {
    using common::json::field;
    using E = WatchErrorEvent;
    return common::json::fields(field("watchId", &E::watch_id), field("message", &E::message),
                           field("consecutiveFailures", &E::consecutive_failures));
  }
};

// ---- Cancellation and the task handle ---------------------------------------------------

// Shared by a watch's record and its polling task. Cancelling it wakes every registered
// waiter; the task looks at it only while it waits for a tick.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const;

  // Calls `wake` at each cancellation while the returned registration lives (never under a
  // lock of the caller's; `wake` must not block).
  class Registration {
   public:
    Registration() = default;
    Registration(CancelToken* token, std::uint64_t id) : token_(token), id_(id) {}
    Registration(Registration&& o) noexcept : token_(o.token_), id_(o.id_) { o.token_ = nullptr; }
    Registration& operator=(Registration&&) = delete;
    ~Registration();

   private:
    CancelToken* token_ = nullptr;
    std::uint64_t id_ = 0;
  };
  Registration on_cancel(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

// The handle of one polling task. It is never used to abort the task; it tells whether the
// task has ended.
class PollTask {
 public:
  PollTask() : state_(std::make_shared<State>()) {}
  void mark_finished() const;
  bool finished() const;
  // True when the task ended within `timeout`.
  bool wait_finished(std::chrono::milliseconds timeout) const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
  };
  std::shared_ptr<State> state_;
};

// ---- The record and the registry --------------------------------------------------------

struct WatchState {
  WatchConfig config;
  std::string id;
  std::string profile;
  WatchStatus status = WatchStatus::Active;
  ReliabilityLevel reliability = ReliabilityLevel::Reliable;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> stopped_at;
  std::optional<std::uint64_t> last_poll_at;
  double consumed_rcu = 0;
  std::uint32_t poll_count = 0;
  std::uint32_t consecutive_failures = 0;
  HashMap previous_hashes;
  std::optional<DiffResult> unseen_diff;
  std::shared_ptr<CancelToken> cancel_token;
  std::optional<PollTask> poll_task;

  WatchInfo to_info() const;
};

using WatchMap = std::unordered_map<std::string, WatchState>;

struct PollDeps;

// The registry: one map from watch id to record under one mutex, shared by the managed
// service and every polling task. It also carries what the polling tasks wait and query
// with, so tests can run the tasks on a clock of their own.
class WatchManager : public std::enable_shared_from_this<WatchManager> {
 public:
  WatchManager();
  explicit WatchManager(std::shared_ptr<const PollDeps> deps);
  // The one empty registry of start-up.
  static std::shared_ptr<WatchManager> create();

  // Runs `f` on the map with the mutex held and gives its value.
  template <class F>
  auto with_lock(F&& f) {
    std::lock_guard lock(mu_);
    return f(watches_);
  }

  const PollDeps& deps() const { return *deps_; }

 private:
  std::mutex mu_;
  WatchMap watches_;
  std::shared_ptr<const PollDeps> deps_;
};

// ---- Small functions --------------------------------------------------------------------

// Milliseconds since the Unix epoch on the wall clock, rounded down; 0 before 1970.
std::uint64_t now_epoch_ms();
std::uint64_t epoch_ms_of(std::chrono::system_clock::time_point t);

// Succeeds only when `watches` (already locked) holds `watch_id` owned by exactly `profile`;
// a missing id and another profile's watch give the same "Watch '{}' not found".
common::Status ensure_watch_owned(const WatchMap& watches, const std::string& watch_id,
                                  const std::string& profile);
std::string watch_not_found(const std::string& watch_id);

}  // namespace quorvane::commands::watch
