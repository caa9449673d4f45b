// The handler of a table-reading command whose work is one call on its context: it reads
// the arguments first (nothing runs or is recorded when they are unreadable), then builds
// the call's context from the services it was registered with and answers the call's value.
//
//   table.add_async("get_item", context_handler(services, &read_get_item_args, &get_item));
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "src/commands/call_context.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands {

// `read(inv)` gives the argument record or an error; `run(ctx, args)` is awaited for the
// reply or an error.
template <class Read, class Run>
lib::AsyncHandler context_handler(const CallContext& services, Read read, Run run) {
  return [services, read, run](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
    auto args = read(inv);
    if (!args) co_return common::Err{args.error()};
    auto ctx = CallContext::from(services, inv, /*records=*/true);
    if (!ctx) co_return common::Err{ctx.error()};
    auto r = co_await run(*ctx, std::move(*args));
    if (!r) co_return common::Err{r.error()};
    co_return std::move(*r);
  };
}

}  // namespace quorvane::commands
