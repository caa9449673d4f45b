/*
 * Starts and stops the threads behind the runtime. The work guard keeps io_.run() from returning
 * while there is nothing to do, until stop drops the guard and stops the context. Destruction ends
 * the workers first, then the blocking pool.
 */
#include "src/lib/runtime.h"

#include <algorithm>

namespace quorvane::lib {

Runtime::Runtime(Options options)
    : io_(static_cast<int>(std::max<std::size_t>(options.io_threads, 1))),
      guard_(asio::make_work_guard(io_)),
      blocking_(std::max<std::size_t>(options.blocking_threads, 1)) {
  // A request for zero threads becomes one, since without a worker no spawned task would run.
  const std::size_t n = std::max<std::size_t>(options.io_threads, 1);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
  for (const auto& t : workers_) worker_ids_.push_back(t.get_id());
}

Runtime::~Runtime() {
  stop();
  blocking_.stop();
  blocking_.join();
}

bool Runtime::on_worker_thread() const {
  const auto me = std::this_thread::get_id();
  return std::find(worker_ids_.begin(), worker_ids_.end(), me) != worker_ids_.end();
}

std::vector<std::thread::id> Runtime::worker_ids() const { return worker_ids_; }

void Runtime::stop() {
  // The exchange lets only the first caller go on, so the threads are joined once.
  if (stopped_.exchange(true)) return;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // stopping from inside a task: the thread ends after this call returns
      } else {
        t.join();
      }
    }
  }
}

}  // namespace quorvane::lib
