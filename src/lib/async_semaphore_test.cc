/*
 * Checks the permit limit twice: with twenty coroutines that compete on a runtime while the
 * highest number inside is tracked, and with non-waiting calls made straight from the test thread.
 */
#include "src/lib/async_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <boost/asio/steady_timer.hpp>

#include "src/lib/runtime.h"

namespace quorvane::lib {
namespace {

TEST(AsyncSemaphoreTest, NoMoreThanThePermitsAtOnce) {
  Runtime rt(Runtime::Options{3, 1});
  AsyncSemaphore sem(rt.executor(), 5);
  std::atomic<int> inside{0}, peak{0}, finished{0};
  std::promise<void> all_done;
  constexpr int kTasks = 20;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      co_await sem.acquire();
      int now = ++inside;
      int seen = peak.load();
      // Raises peak to now unless another thread stored a higher value. A failed exchange reloads
      // seen, so the loop ends once seen is at least now.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Waiting while the permit is held gives other coroutines time to enter, which the lower
      // bound on peak relies on.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
      co_await t.async_wait(asio::use_awaitable);
      --inside;
      sem.release();
      // Just the task that brings the count to 20 sets the promise, as a second set_value would
      // throw.
      if (++finished == kTasks) all_done.set_value();
    });
  }
  auto f = all_done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LE(peak.load(), 5);
  EXPECT_GE(peak.load(), 2);  // they did overlap
}

TEST(AsyncSemaphoreTest, TryAcquireFailsWhenAllPermitsAreTaken) {
  Runtime rt(Runtime::Options{1, 1});
  AsyncSemaphore sem(rt.executor(), 2);
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_FALSE(sem.try_acquire());
  sem.release();
  EXPECT_TRUE(sem.try_acquire());
}

}  // namespace
}  // namespace quorvane::lib
