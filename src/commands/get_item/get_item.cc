/*
 * Reads one item by key through the service that the call's profile resolves to, and records the
 * read in the history. The handler reads the arguments first, then builds the call context, then
 * awaits the read, and the first failure ends the call with its error. A key that matches nothing
 * is still a successful read: it is recorded and answers null.
 */
#include "src/commands/get_item/get_item.h"

#include <chrono>

#include "src/commands/history/recorder.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::get_item {

// Keys are read in this order and the first bad one gives the error; those read with `opt` may be
// absent.
common::Result<GetItemArgs> read_get_item_args(const lib::Invocation& inv) {
  GetItemArgs a;
  a.table_name = QV_TRY(inv.arg<std::string>("tableName"));
  a.key = QV_TRY(inv.arg<common::json::Value>("key"));
  a.projection_expression = QV_TRY(inv.opt<std::string>("projectionExpression"));
  a.expression_attribute_names = QV_TRY(inv.opt<common::json::Value>("expressionAttributeNames"));
  a.profile = QV_TRY(inv.opt<std::string>("profile"));
  return a;
}

boost::asio::awaitable<common::Result<common::json::OrderedValue>> get_item(
    const CallContext& ctx, GetItemArgs a) {
  auto resolve_task = ctx.resolve(a.profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};
  // Started after the profile is resolved, so the recorded duration covers the read alone.
  const auto started = std::chrono::steady_clock::now();
  // The table name is not moved, because the history entry below still needs it.
  auto task = svc->get_item(a.table_name, std::move(a.key), std::move(a.projection_expression),
                            std::move(a.expression_attribute_names));
  auto got = co_await std::move(task);
  if (!got) co_return common::Err{got.error()};

  history::RecordedOperation op;
  op.profile = a.profile.value_or("default");
  op.table_name = a.table_name;
  op.operation_type = history::kOpGetItem;
  op.is_read = true;
  op.duration_ms = millis_since(started);
  op.consumed_rcu = got->consumed_capacity;
  ctx.record(op);
  co_return got->item ? common::json::OrderedValue(*got->item) : common::json::OrderedValue(nullptr);
}

void register_commands(lib::CommandTable& table) {
  table.add_async("get_item", [](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
    auto args = read_get_item_args(inv);
    if (!args) co_return common::Err{args.error()};
    auto ctx = CallContext::from(inv, true);
    if (!ctx) co_return common::Err{ctx.error()};
    // `get_item` takes the context by reference; it stays valid because it lives in this
    // coroutine, which waits here.
    auto r = co_await get_item(*ctx, std::move(*args));
    if (!r) co_return common::Err{r.error()};
    co_return std::move(*r);
  });
}

}  // namespace quorvane::commands::get_item
