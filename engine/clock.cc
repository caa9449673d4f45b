/*
 * Both readings share one helper that holds the system clock at or above the epoch, then convert
 * its nanosecond count.
 */
#include "engine/clock.h"

#include <chrono>

namespace tessaloy {

namespace {
std::chrono::nanoseconds since_epoch() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  // Unclamped, a negative count would wrap to a huge value in now_unix_secs's unsigned cast.
  return ns.count() < 0 ? std::chrono::nanoseconds(0) : ns;
}
}  // namespace

std::uint64_t SystemClock::now_unix_secs() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch()).count());
}

double SystemClock::now_unix_secs_f64() const {
  return static_cast<double>(since_epoch().count()) / 1e9;
}

}  // namespace tessaloy
