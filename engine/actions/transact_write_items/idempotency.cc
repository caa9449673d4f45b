/*
 * Keeps one map entry per token, which is either a marker for a running transaction or a stored
 * response. claim() places the marker and release() turns it into a stored response or erases it,
 * then wakes the waiters. Stored entries are also queued by age, so purge() can expire them from
 * the front.
 */
#include "engine/actions/transact_write_items/idempotency.h"

namespace tessaloy::actions::transact_write_items {

namespace {
constexpr std::string_view kTokenTooLong =
    "1 validation error detected: Value '{}' at 'clientRequestToken' failed to satisfy "
    "constraint: Member must have length less than or equal to {}";
constexpr std::string_view kIdempotentMismatch = "An error occurred (IdempotentParameterMismatchException)";

std::string fill(std::string_view tmpl, const std::string& a, const std::string& b) {
  std::string out(tmpl);
  out.replace(out.find("{}"), 2, a);
  out.replace(out.find("{}"), 2, b);
  return out;
}
}  // namespace

std::optional<errors::TessaloyError> check_client_request_token(const std::string& token) {
  if (token.size() <= kMaxClientRequestTokenLength) return std::nullopt;
  return errors::TessaloyError::validation(
      fill(kTokenTooLong, token, std::to_string(kMaxClientRequestTokenLength)));
}

IdempotencyCache::IdempotencyCache(Now now) : now_(std::move(now)) {}

void IdempotencyCache::purge(TimePoint now) {
  // The queue is in time order, so the first pair younger than the window ends the loop. An age of
  // exactly 600 s counts as expired.
  while (!by_age_.empty() && now - by_age_.front().first >= kIdempotencyWindow) {
    auto it = entries_.find(by_age_.front().second);
    // The time must match too, so that an old pair cannot remove a newer entry under the same
    // token.
    if (it != entries_.end() && !it->second.in_progress && it->second.stored_at == by_age_.front().first)
      entries_.erase(it);
    by_age_.pop_front();
  }
}

IdempotencyCache::Claim IdempotencyCache::claim(const std::string& token, std::uint64_t request_hash) {
  std::unique_lock<std::mutex> lock(mutex_);
  Claim out;
  try {
    for (;;) {
      if (poisoned_) {
        out.error = errors::TessaloyError::internal_server_error(errors::kLockPoisonedMessage);
        return out;
      }
      purge(now_());
      auto it = entries_.find(token);
      if (it == entries_.end()) {
        Entry marker;
        marker.request_hash = request_hash;
        entries_.emplace(token, std::move(marker));
        out.run = true;
        return out;
      }
      if (it->second.in_progress) {
        ++waiting_;
        // Waiting gives up the mutex, so the holder can release. Afterwards the loop looks
        // everything up again, because the entry may have been erased or the cache poisoned.
        released_.wait(lock);
        --waiting_;
        continue;
      }
      if (it->second.request_hash == request_hash) {
        out.hit = it->second.response;
      } else {
        out.error = errors::TessaloyError::idempotent_parameter_mismatch(std::string(kIdempotentMismatch));
      }
      return out;
    }
  } catch (...) {
    poisoned_ = true;
    released_.notify_all();
    throw;
  }
}

void IdempotencyCache::release(const std::string& token, const TransactWriteItemsResponse* response) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      auto it = entries_.find(token);
      if (it != entries_.end() && it->second.in_progress) {
        if (response && !poisoned_) {
          const TimePoint now = now_();
          by_age_.emplace_back(now, token);
          it->second.response = *response;
          it->second.stored_at = now;
          // Cleared last, so a copy that throws cannot leave a half-filled entry that looks
          // finished.
          it->second.in_progress = false;
        } else {
          entries_.erase(it);
        }
      }
    } catch (...) {
      // Storing failed half-way: the token's marker cannot be trusted any more.
      poisoned_ = true;
    }
  }
  // Waiters for all tokens share this condition variable; waking just one could pick a thread
  // waiting for another token.
  released_.notify_all();
}

std::size_t IdempotencyCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::size_t IdempotencyCache::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace tessaloy::actions::transact_write_items
