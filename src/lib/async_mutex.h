// A mutex for coroutines on the runtime: `lock` waits without blocking a thread while
// another coroutine holds it, and waiters get it in the order they asked (first come,
// first served).
//
//   AsyncMutex mu;
//   {
//     auto locking = mu.lock();
//     auto held = co_await std::move(locking);   // released when `held` goes out of scope
//     ... copy or compare the guarded value ...
//   }
//
// It uses no I/O object of the runtime, so a service may own one and outlive the runtime's
// io_context (as in tests, where the runtime goes first). A waiter resumes on its own
// executor. Never hold it across a wait, a probe or a call into another lock.
//
// Thread safety: any thread may lock; a guard may be released on any thread.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::lib {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ != nullptr) m_->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    auto ex = co_await boost::asio::this_coro::executor;
    auto acquire = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this, ex](auto handler) { enqueue(Waiter{ex, Handler(std::move(handler))}); }, boost::asio::use_awaitable);
    co_await std::move(acquire);
    co_return Guard(this);
  }

 private:
  using Handler = boost::asio::any_completion_handler<void()>;
  struct Waiter {
    boost::asio::any_io_executor executor;
    Handler handler;
  };

  void enqueue(Waiter w) {
    std::unique_lock lock(mu_);
    if (locked_) {
      waiters_.push_back(std::move(w));
      return;
    }
    locked_ = true;
    lock.unlock();
    resume(std::move(w));
  }

  // Hands the lock straight to the next waiter, so no late comer can overtake it.
  void unlock() {
    std::unique_lock lock(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    resume(std::move(next));
  }

  // Posted to the waiter's own executor, never run inline: the waiter may be inside its own
  // initiation.
  static void resume(Waiter w) {
    boost::asio::post(w.executor, [h = std::move(w.handler)]() mutable { std::move(h)(); });
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace quorvane::lib
