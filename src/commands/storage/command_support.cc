#include "src/commands/storage/command_support.h"

#include <utility>

#include "src/lib/runtime.h"

namespace quorvane::commands::storage {

namespace {

boost::asio::awaitable<lib::CommandResult> run_on_pool(BlockingCommand body, lib::Invocation inv) {
  lib::Runtime& runtime = inv.runtime();
  // Named first: GCC 12 frees a temporary awaited task built from a lambda twice.
  auto task = runtime.run_blocking([&body, &inv] { return body(inv); });
  co_return co_await std::move(task);
}

}  // namespace

lib::AsyncHandler on_blocking_pool(BlockingCommand body) {
  return [body = std::move(body)](lib::Invocation inv) {
    return run_on_pool(body, std::move(inv));
  };
}

common::Result<const lib::AppHandle*> app_of(const lib::Invocation& inv) {
  lib::AppHandle* app = QV_TRY(inv.service<lib::AppHandle>());
  return static_cast<const lib::AppHandle*>(app);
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
