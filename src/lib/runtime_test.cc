/*
 * Exercises the runtime from outside: each test spawns coroutines and, where a result is expected,
 * carries it back to the test thread through a promise and future. Together they check which
 * threads the work runs on, how exceptions travel, that Asio timers and channels work on the same
 * executor, and what remains after stop.
 */
#include "src/lib/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quorvane::lib {
namespace {

template <class T>
T wait(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

TEST(RuntimeTest, BlockingWorkHopsToThePoolAndBack) {
  Runtime rt(Runtime::Options{2, 2});
  // Each flag starts at the opposite of the expected answer, so one that is never written fails
  // the test.
  struct Seen {
    bool started_on_worker = false;
    bool ran_on_worker = true;
    bool resumed_on_worker = false;
    int value = 0;
  };
  std::promise<Seen> done;
  auto fut = done.get_future();
  rt.spawn([&]() -> asio::awaitable<void> {
    Seen s;
    s.started_on_worker = rt.on_worker_thread();
    s.value = co_await rt.run_blocking([&] {
      s.ran_on_worker = rt.on_worker_thread();
      return 41 + 1;
    });
    s.resumed_on_worker = rt.on_worker_thread();
    done.set_value(s);
  });
  Seen s = wait(fut);
  EXPECT_TRUE(s.started_on_worker);
  EXPECT_FALSE(s.ran_on_worker);
  EXPECT_TRUE(s.resumed_on_worker);
  EXPECT_EQ(s.value, 42);
}

TEST(RuntimeTest, AnExceptionFromBlockingWorkArrivesBackOnTheRuntime) {
  Runtime rt(Runtime::Options{1, 1});
  std::promise<std::pair<std::string, bool>> done;
  auto fut = done.get_future();
  rt.spawn([&]() -> asio::awaitable<void> {
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      done.set_value({"no exception", false});
    } catch (const std::exception& e) {
      // The thread is checked inside the handler, because the exception must be rethrown after the
      // hop back to the worker and not on the pool thread.
      done.set_value({e.what(), rt.on_worker_thread()});
    }
  });
  auto [what, on_worker] = wait(fut);
  EXPECT_EQ(what, "disk gone");
  EXPECT_TRUE(on_worker);
}

TEST(RuntimeTest, TimersAndChannelsComeFromTheSameRuntime) {
  Runtime rt;
  using Chan = asio::experimental::channel<void(boost::system::error_code, int)>;
  std::promise<int> done;
  auto fut = done.get_future();
  // Room for two messages lets the send finish even if the receiver is not waiting yet; both
  // coroutines share ownership of the channel.
  auto ch = std::make_shared<Chan>(rt.executor(), 2);
  rt.spawn([&, ch]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
    co_await ch->async_send(boost::system::error_code{}, 5, asio::use_awaitable);
  });
  rt.spawn([&, ch]() -> asio::awaitable<void> {
    int v = co_await ch->async_receive(asio::use_awaitable);
    done.set_value(v);
  });
  EXPECT_EQ(wait(fut), 5);
}

TEST(RuntimeTest, StopIsIdempotentAndDropsLaterTasks) {
  Runtime rt;
  rt.stop();
  rt.stop();
  bool ran = false;
  // The workers have been joined by now, so nothing drives the context and the coroutine body does
  // not start.
  rt.spawn([&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvane::lib
