/*
 * Brackets one reading of each kind between two std::time calls, which holds only while the wall
 * clock isn't set back.
 */
#include "engine/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tessaloy {
namespace {

TEST(SystemClock, ReadsTheWallClockInSecondsAndFractions) {
  SystemClock clock;
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t secs = clock.now_unix_secs();
  const double f = clock.now_unix_secs_f64();
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_GE(f, static_cast<double>(before));
  // The fraction may pass `after` itself: with after = 100, 100.7 passes and 101.0 fails.
  EXPECT_LT(f, static_cast<double>(after + 1));
}

}  // namespace
}  // namespace tessaloy
