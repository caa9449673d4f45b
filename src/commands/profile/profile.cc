/*
 * Registers two handlers of one shape: each hands its file read to the blocking pool, awaits the
 * result, then answers with either the reader's error or the profiles as JSON.
 */
#include "src/commands/profile/profile.h"

#include "src/aws/profile.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::profile {

void register_commands(lib::CommandTable& table) {
  table.add_async("list_aws_profiles", [](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
    // The closure captures nothing, so it holds no reference into the suspended coroutine.
    auto names = co_await inv.runtime().run_blocking([] { return aws::profile::list_aws_profiles(); });
    if (!names) co_return common::Err{names.error()};
    co_return lib::ReplyJson(*names);
  });
  table.add_async(
      "list_aws_profiles_detailed", [](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
        auto profiles = co_await inv.runtime().run_blocking([] { return aws::profile::list_profiles_detailed(); });
        if (!profiles) co_return common::Err{profiles.error()};
        co_return aws::profile::detailed_reply(*profiles);
      });
}

}  // namespace quorvane::commands::profile
