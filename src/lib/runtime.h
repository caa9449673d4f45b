// The process-wide asynchronous runtime: one io_context driven by a small pool of worker
// threads (commands, servers, watches, the detector, the update loop and the start-up task
// run there as C++20 coroutines), and one blocking-task pool for engine calls, mapping runs
// and file work. Timers, cancellation and channels are Boost.Asio's own.
//
//   runtime.spawn([]() -> asio::awaitable<void> { ...; co_return; });
//   auto rows = co_await runtime.run_blocking([&] { return db.scan(...); });
//
// Thread safety: every member may be called from any thread. `run_blocking` must be awaited
// from a coroutine running on the runtime; it resumes the caller on its own executor.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::lib {

namespace asio = boost::asio;

class Runtime {
 public:
  struct Options {
    std::size_t io_threads = 2;
    std::size_t blocking_threads = 4;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();  // stops the io_context, drains the blocking pool, joins every thread

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using Executor = asio::io_context::executor_type;
  using BlockingExecutor = asio::thread_pool::executor_type;

  Executor executor() { return io_.get_executor(); }
  BlockingExecutor blocking_executor() { return blocking_.get_executor(); }

  // Starts `make()`'s coroutine on the runtime and keeps no handle to it. An exception
  // escaping the coroutine is swallowed: tasks report their failures as values.
  template <class MakeAwaitable>
  void spawn(MakeAwaitable make) {
    asio::co_spawn(executor(), std::move(make), [](std::exception_ptr) {});
  }

  // Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor
  // with f's value. An exception thrown by `f` is rethrown in the awaiting coroutine, after
  // the hop back, never on the pool thread.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(blocking_executor(), asio::use_awaitable));
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
      try {
        f();
      } catch (...) {
        failure = std::current_exception();
      }
      co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
      if (failure) std::rethrow_exception(failure);
      co_return;
    } else {
      std::optional<R> value;
      try {
        value.emplace(f());
      } catch (...) {
        failure = std::current_exception();
      }
      co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*value);
    }
  }

  // True on one of the io_context's worker threads.
  bool on_worker_thread() const;
  std::vector<std::thread::id> worker_ids() const;

  // Stops the io_context and joins its workers; idempotent. Pending tasks are dropped.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<Executor> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> worker_ids_;
  std::atomic<bool> stopped_{false};
};

}  // namespace quorvane::lib
