#include "src/commands/scan/scan.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "src/commands/history/recorder.h"
#include "src/commands/streaming/paged.h"

namespace quorvane::commands::scan {

namespace {

std::optional<std::int32_t> i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

common::Result<ScanTableArgs> read_scan_table_args(const lib::Invocation& inv) {
  ScanTableArgs a;
  a.table_name = QV_TRY(inv.arg<std::string>("tableName"));
  a.filter_expression = QV_TRY(inv.opt<std::string>("filterExpression"));
  a.expression_attribute_values = QV_TRY(inv.opt<common::json::Value>("expressionAttributeValues"));
  a.expression_attribute_names = QV_TRY(inv.opt<common::json::Value>("expressionAttributeNames"));
  a.projection_expression = QV_TRY(inv.opt<std::string>("projectionExpression"));
  a.limit = QV_TRY(inv.opt<std::int32_t>("limit"));
  a.exclusive_start_key = QV_TRY(inv.opt<common::json::Value>("exclusiveStartKey"));
  a.profile = QV_TRY(inv.opt<std::string>("profile"));
  return a;
}

boost::asio::awaitable<common::Result<common::json::OrderedValue>> scan_table(
    const CallContext& ctx, ScanTableArgs a) {
  auto resolve_task = ctx.resolve(a.profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};

  dynamo::ScanArgs s;
  s.table = a.table_name;
  s.filter_expression = a.filter_expression;
  s.expression_attribute_values = a.expression_attribute_values;
  s.expression_attribute_names = a.expression_attribute_names;
  s.projection_expression = a.projection_expression;
  s.limit = a.limit;
  if (a.exclusive_start_key) s.exclusive_start_key = dynamo::StartKey::plain(*a.exclusive_start_key);

  const auto started = std::chrono::steady_clock::now();
  auto task = svc->scan(std::move(s));
  auto page = co_await std::move(task);
  const std::uint64_t duration = millis_since(started);

  history::RecordedOperation op;
  op.profile = a.profile.value_or(std::string());
  op.table_name = a.table_name;
  op.operation_type = history::kOpScan;
  op.is_read = true;
  op.duration_ms = duration;
  history::ReplayParams replay;
  replay.filter_expression = a.filter_expression;
  replay.projection_expression = a.projection_expression;
  replay.expression_attribute_values = a.expression_attribute_values;
  replay.expression_attribute_names = a.expression_attribute_names;
  replay.limit = a.limit;
  op.replay_params = std::move(replay);

  if (!page) {
    ctx.record(op);  // a refused scan: no capacity, no counts
    co_return common::Err{page.error()};
  }
  write_stdout_line(dynamo::fill(
      kScanLine, {a.table_name, std::to_string(page->count), std::to_string(page->scanned_count),
                  std::to_string(duration)}));
  op.consumed_rcu = page->consumed_capacity;
  op.item_count = i32(page->count);
  op.scanned_count = i32(page->scanned_count);
  ctx.record(op);
  co_return streaming::page_reply(*page);
}

void register_commands(lib::CommandTable& table) {
  table.add_async("scan_table", [](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
    auto args = read_scan_table_args(inv);
    if (!args) co_return common::Err{args.error()};
    auto ctx = CallContext::from(inv, true);
    if (!ctx) co_return common::Err{ctx.error()};
    auto r = co_await scan_table(*ctx, std::move(*args));
    if (!r) co_return common::Err{r.error()};
    co_return std::move(*r);
  });
}

}  // namespace quorvane::commands::scan
