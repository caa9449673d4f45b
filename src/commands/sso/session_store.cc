/*
 * Keeps one login session per profile, with each access made under the same mutex. The methods
 * pass a lambda to a shared helper, and lookups hand out copies, so callers hold nothing that
 * needs the lock.
 */
#include "src/commands/sso/session_store.h"

#include <system_error>

#include "src/aws/text.h"

namespace quorvane::commands::sso {

namespace {

// std::mutex cannot be left broken by a failed holder; a lock that the system refuses is
// reported in the same words.
constexpr std::string_view kLockFailed = "Failed to lock session store: {}";

// A void callable yields an empty success. Exceptions other than std::system_error pass through,
// after the guard has unlocked.
template <class F>
auto locked(std::mutex& mu, F&& f) -> common::Result<decltype(f())> {
  try {
    std::lock_guard lock(mu);
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::system_error& e) {
    return common::Err{aws::fill(kLockFailed, {e.what()})};
  }
}

}  // namespace

common::Status SsoSessionStore::insert(const std::string& profile, SsoLoginSession session) {
  return locked(mu_, [&] { sessions_.insert_or_assign(profile, std::move(session)); });
}

common::Result<std::optional<SsoLoginSession>> SsoSessionStore::get(const std::string& profile) const {
  return locked(mu_, [&]() -> std::optional<SsoLoginSession> {
    auto it = sessions_.find(profile);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
  });
}

// If a second insert replaced session A with B, a late removal carrying A's code leaves B alone. A
// refused lock is ignored and the session stays.
void SsoSessionStore::remove_if_device_code(const std::string& profile, const std::string& device_code) {
  (void)locked(mu_, [&] {
    auto it = sessions_.find(profile);
    if (it != sessions_.end() && it->second.device_code == device_code) sessions_.erase(it);
  });
}

}  // namespace quorvane::commands::sso
