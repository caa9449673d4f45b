// Bounded retries with jittered exponential backoff, for throttling, 5xx and transport
// failures (SdkError::is_retryable). Attempt n (from 0) waits a random time in
// [0, min(max_delay, base_delay * 2^n)] before the next one ("full jitter"). An optional
// deadline bounds the whole call, waits included. Stateless; thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "common/result.h"
#include "src/aws/error.h"

namespace quorvane::aws::retry {

struct Policy {
  int max_attempts = 3;
  std::chrono::milliseconds base_delay{50};
  std::chrono::milliseconds max_delay{20000};
  std::optional<std::chrono::milliseconds> deadline;  // whole call, all attempts
};

inline std::chrono::milliseconds backoff(int attempt, const Policy& p) {
  using std::chrono::milliseconds;
  long long cap = p.base_delay.count();
  for (int i = 0; i < attempt && cap < p.max_delay.count(); ++i) cap *= 2;
  cap = std::min<long long>(cap, p.max_delay.count());
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<long long> dist(0, std::max<long long>(cap, 0));
  return milliseconds(dist(rng));
}

// `attempt(budget)` makes one attempt whose total time-out must not exceed `budget`.
template <class T, class F>
common::Result<T, error::SdkError> run(const Policy& policy, std::chrono::milliseconds per_attempt,
                                       F&& attempt) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto remaining = [&]() -> std::optional<std::chrono::milliseconds> {
    if (!policy.deadline) return std::nullopt;
    return *policy.deadline -
           std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
  };
  const int attempts = std::max(1, policy.max_attempts);
  for (int n = 0;; ++n) {
    auto budget = per_attempt;
    if (auto left = remaining()) {
      if (left->count() <= 0) return common::Err{error::SdkError::timeout()};
      budget = std::min(budget, *left);
    }
    common::Result<T, error::SdkError> r = attempt(budget);
    if (r.ok() || !r.error().is_retryable() || n + 1 >= attempts) return r;
    auto wait = backoff(n, policy);
    if (auto left = remaining()) {
      if (wait >= *left) return r;  // no time left for another attempt
    }
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace quorvane::aws::retry
