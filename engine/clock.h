// Clock: the time source of a store. SystemClock reads the wall clock and has no state,
// so one instance may be shared by any number of threads.
#pragma once

#include <cstdint>

namespace tessaloy {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the Unix epoch; 0 when the wall clock reads before the epoch.
  virtual std::uint64_t now_unix_secs() const = 0;
  // Seconds since the Unix epoch with the fraction kept; 0.0 before the epoch.
  virtual double now_unix_secs_f64() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_unix_secs() const override;
  double now_unix_secs_f64() const override;
};

}  // namespace tessaloy
