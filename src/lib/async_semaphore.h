// A counting semaphore for coroutines on the runtime: `acquire` waits without blocking a
// thread while all permits are taken. Built on a channel of capacity N, where a message in
// the channel is a permit in use.
//
//   AsyncSemaphore limit(runtime.executor(), 5);
//   co_await limit.acquire();
//   ... at most five coroutines here at once ...
//   limit.release();
//
// Thread safety: any thread may acquire and release.
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quorvane::lib {

class AsyncSemaphore {
 public:
  template <class Executor>
  AsyncSemaphore(Executor ex, std::size_t permits) : in_use_(ex, permits) {}

  boost::asio::awaitable<void> acquire() {
    co_await in_use_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
  }
  bool try_acquire() { return in_use_.try_send(boost::system::error_code{}); }
  // Gives back one permit taken by `acquire` or a successful `try_acquire`.
  void release() {
    in_use_.try_receive([](boost::system::error_code) {});
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> in_use_;
};

}  // namespace quorvane::lib
