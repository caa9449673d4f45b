/*
 * Turns a synchronous command body into an async handler that runs on the runtime's blocking pool,
 * and fetches arguments that may hold any JSON type. Registration captures the handle and the
 * body; each call then moves its invocation into a coroutine that awaits the pool task.
 */
#include "src/commands/storage/command_support.h"

#include <utility>

#include "src/lib/runtime.h"

namespace quorvane::commands::storage {

namespace {

// `body` and `inv` are taken by value so that they live in the coroutine frame; the pool lambda
// only refers to them, and the frame stays until the await is over.
boost::asio::awaitable<lib::CommandResult> run_on_pool(const lib::AppHandle& app, BlockingCommand body,
                                                       lib::Invocation inv) {
  lib::Runtime& runtime = inv.runtime();
  // Named first: GCC 12 frees a temporary awaited task built from a lambda twice.
  auto task = runtime.run_blocking([&app, &body, &inv] { return body(app, inv); });
  co_return co_await std::move(task);
}

}  // namespace

lib::AsyncHandler on_blocking_pool(const lib::AppHandle& app, BlockingCommand body) {
  // `app` is captured by reference, so the handle must outlive the handler. Each call copies
  // `body`, which keeps the handler reusable.
  return [&app, body = std::move(body)](lib::Invocation inv) {
    return run_on_pool(app, body, std::move(inv));
  };
}

common::Result<common::json::Value> any_arg(const lib::Invocation& inv, std::string_view key) {
  const auto& args = inv.args();
  auto it = args.find(std::string(key));
  if (it == args.end()) {
    return common::Err{lib::invalid_args_text(key, inv.command(),
                                              lib::missing_key_text(inv.command(), key))};
  }
  return *it;
}

}  // namespace quorvane::commands::storage
