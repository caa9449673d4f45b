#include "src/commands/query/query.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "src/commands/history/recorder.h"
#include "src/commands/streaming/paged.h"

namespace quorvane::commands::query {

namespace {

std::optional<std::int32_t> i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

common::Result<QueryArgs> read_query_args(const lib::Invocation& inv, bool index) {
  QueryArgs a;
  a.table_name = QV_TRY(inv.arg<std::string>("tableName"));
  if (index) a.index_name = QV_TRY(inv.arg<std::string>("indexName"));
  a.key_condition_expression = QV_TRY(inv.arg<std::string>("keyConditionExpression"));
  a.expression_attribute_values = QV_TRY(inv.opt<common::json::Value>("expressionAttributeValues"));
  a.expression_attribute_names = QV_TRY(inv.opt<common::json::Value>("expressionAttributeNames"));
  a.filter_expression = QV_TRY(inv.opt<std::string>("filterExpression"));
  a.projection_expression = QV_TRY(inv.opt<std::string>("projectionExpression"));
  a.limit = QV_TRY(inv.opt<std::int32_t>("limit"));
  a.exclusive_start_key = QV_TRY(inv.opt<common::json::Value>("exclusiveStartKey"));
  a.scan_index_forward = QV_TRY(inv.opt<bool>("scanIndexForward"));
  a.profile = QV_TRY(inv.opt<std::string>("profile"));
  return a;
}

boost::asio::awaitable<common::Result<common::json::OrderedValue>> run_query(
    const CallContext& ctx, QueryArgs a) {
  auto resolve_task = ctx.resolve(a.profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};

  dynamo::QueryArgs q;
  q.table = a.table_name;
  q.key_condition_expression = a.key_condition_expression;
  q.expression_attribute_values = a.expression_attribute_values;
  q.expression_attribute_names = a.expression_attribute_names;
  q.filter_expression = a.filter_expression;
  q.projection_expression = a.projection_expression;
  q.limit = a.limit;
  if (a.exclusive_start_key) q.exclusive_start_key = dynamo::StartKey::plain(*a.exclusive_start_key);
  q.scan_index_forward = a.scan_index_forward;

  const auto started = std::chrono::steady_clock::now();
  auto task = a.index_name ? svc->query_index(*a.index_name, std::move(q)) : svc->query_table(std::move(q));
  auto page = co_await std::move(task);
  if (!page) co_return common::Err{page.error()};
  const std::uint64_t duration = millis_since(started);

  write_stdout_line(dynamo::fill(
      kQueryLine, {a.table_name, a.index_name ? std::string_view(*a.index_name) : kNoIndex,
                   std::to_string(page->count), std::to_string(page->scanned_count),
                   std::to_string(duration)}));

  history::RecordedOperation op;
  op.profile = a.profile.value_or("default");
  op.table_name = a.table_name;
  op.operation_type = a.index_name ? history::kOpQueryIndex : history::kOpQuery;
  op.is_read = true;
  op.duration_ms = duration;
  op.consumed_rcu = page->consumed_capacity;
  op.item_count = i32(page->count);
  op.scanned_count = i32(page->scanned_count);
  history::ReplayParams replay;
  replay.index_name = a.index_name;
  replay.key_condition_expression = a.key_condition_expression;
  replay.filter_expression = a.filter_expression;
  replay.projection_expression = a.projection_expression;
  replay.expression_attribute_values = a.expression_attribute_values;
  replay.expression_attribute_names = a.expression_attribute_names;
  replay.limit = a.limit;
  replay.scan_index_forward = a.scan_index_forward;
  op.replay_params = std::move(replay);
  ctx.record(op);
  co_return streaming::page_reply(*page);
}

namespace {

lib::AsyncHandler query_handler(bool index) {
  return [index](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
    auto args = read_query_args(inv, index);
    if (!args) co_return common::Err{args.error()};
    auto ctx = CallContext::from(inv, true);
    if (!ctx) co_return common::Err{ctx.error()};
    auto r = co_await run_query(*ctx, std::move(*args));
    if (!r) co_return common::Err{r.error()};
    co_return std::move(*r);
  };
}

}  // namespace

void register_commands(lib::CommandTable& table) {
  table.add_async("query_table", query_handler(false));
  table.add_async("query_index", query_handler(true));
}

}  // namespace quorvane::commands::query
