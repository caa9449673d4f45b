// IdempotencyCache: the client-token memory of TransactWriteItems. A successful run under a
// token is remembered for 600 seconds with the request's fingerprint and its response; a
// repeat with the same fingerprint gets that response back, another fingerprint is refused.
//
// A token is claimed before its transaction runs and released after it: a second caller
// with the same token waits for the first one's outcome instead of running the transaction
// a second time; when the first run failed, the waiter runs it itself. Expired entries are
// purged on every claim in order of their age (amortised constant work), so a client that
// sends a fresh token with every call holds at most 600 seconds' worth of entries.
//
// Thread-safe: one mutex guards the map; it is never held while a transaction runs. An
// exception that escapes while the mutex is held poisons the cache: every later claim is
// refused with "Lock poisoned: ...", and storing is skipped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/actions/transact_write_items/records.h"
#include "engine/errors/error.h"

namespace tessaloy::actions::transact_write_items {

// The longest token accepted, in bytes.
inline constexpr std::size_t kMaxClientRequestTokenLength = 36;
// How long a stored response answers repeats.
inline constexpr std::chrono::seconds kIdempotencyWindow{600};

// The refusal of a token longer than kMaxClientRequestTokenLength bytes, or nothing.
std::optional<errors::TessaloyError> check_client_request_token(const std::string& token);

class IdempotencyCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  // `now` is the monotonic time source (tests pass their own).
  explicit IdempotencyCache(Now now = [] { return std::chrono::steady_clock::now(); });

  // What a claim decided: answer with `hit` or `error`, or (`run`) run the transaction and
  // then call release() with its outcome.
  struct Claim {
    std::optional<TransactWriteItemsResponse> hit;
    std::optional<errors::TessaloyError> error;
    bool run = false;
  };
  // Blocks while another caller holds the same token.
  Claim claim(const std::string& token, std::uint64_t request_hash);
  // Ends a claim that said `run`: stores the response of a successful run, or (nullptr)
  // frees the token so that a repeat runs again. Never throws.
  void release(const std::string& token, const TransactWriteItemsResponse* response) noexcept;

  // Observers for tests and diagnostics.
  std::size_t size() const;
  std::size_t waiting() const;

 private:
  struct Entry {
    bool in_progress = true;
    std::uint64_t request_hash = 0;
    TimePoint stored_at{};
    TransactWriteItemsResponse response;
  };
  void purge(TimePoint now);

  Now now_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool poisoned_ = false;
  std::size_t waiting_ = 0;
  std::unordered_map<std::string, Entry> entries_;
  // Stored entries in the order they were stored (time, token); a pair whose entry was
  // replaced or removed since is skipped when it comes up.
  std::deque<std::pair<TimePoint, std::string>> by_age_;
};

}  // namespace tessaloy::actions::transact_write_items
