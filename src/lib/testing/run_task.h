// Test helper: runs one coroutine on the runtime and waits for its value, failing the test
// (rather than hanging it) when no value comes within `limit`.
#pragma once

#include <chrono>
#include <future>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "src/lib/runtime.h"

namespace quorvane::lib::testing {

template <class T>
T run_task(Runtime& rt, boost::asio::awaitable<T> task, std::chrono::seconds limit) {
  std::promise<T> done;
  auto fut = done.get_future();
  rt.spawn([&]() -> boost::asio::awaitable<void> { done.set_value(co_await std::move(task)); });
  EXPECT_EQ(fut.wait_for(limit), std::future_status::ready);
  return fut.get();
}

}  // namespace quorvane::lib::testing
