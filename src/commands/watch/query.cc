/*
 * Runs one page of a watch's query against whichever source the profile resolves to and reduces
 * either kind of reply to the same result. The coroutine resolves the service first, then checks
 * the key condition and picks the item limit. A local service is queried directly on the
 * coroutine. For other sources the request JSON is built first, then sent and read inside a
 * blocking job, whose bare failure causes are wrapped with the table's name once the coroutine
 * resumes.
 */
#include "src/commands/watch/query.h"

#include <chrono>
#include <exception>

#include "src/aws/client.h"
#include "src/aws/guidance.h"
#include "src/commands/call_context.h"
#include "src/commands/streaming/streaming.h"
#include "src/dynamo/resolve.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::watch {

namespace {

using Clock = std::chrono::steady_clock;
using Client = aws::client::DynamoClient;

// Puts the cause into the table's message before the guidance formatting, so the formatter sees
// both. Table "orders" with cause "timeout" gives it "Failed to query table 'orders': timeout".
std::string query_failed(const std::string& table, std::string_view cause) {
  return aws::error::format_user_friendly_error(dynamo::fill(kWatchQueryFailed, {table, cause}));
}

// Dereferences the key condition unchecked, so the caller must have ruled out an empty one. Other
// optional settings become members only when present; an absent one is left out of the request,
// not sent as null.
Value cloud_request(const std::string& table, const ReplayParams& p, const std::optional<std::int32_t>& limit) {
  Value request = {{"TableName", table},
                   {"KeyConditionExpression", *p.key_condition_expression},
                   {"ReturnConsumedCapacity", "TOTAL"}};
  if (p.index_name) request["IndexName"] = *p.index_name;
  if (auto values = streaming::build_expression_attribute_values(p.expression_attribute_values)) {
    Value typed = Value::object();
    for (const auto& [name, v] : *values) typed[name] = v.to_json_value();
    request["ExpressionAttributeValues"] = std::move(typed);
  }
  if (auto names = streaming::build_expression_attribute_names(p.expression_attribute_names)) {
    request["ExpressionAttributeNames"] = *names;
  }
  if (p.filter_expression) request["FilterExpression"] = *p.filter_expression;
  if (p.projection_expression) request["ProjectionExpression"] = *p.projection_expression;
  if (limit) request["Limit"] = *limit;
  if (p.scan_index_forward) request["ScanIndexForward"] = *p.scan_index_forward;
  return request;
}

// The blocking part of a cloud poll: one request, its reply read. Failure texts are the
// causes, before the table's text goes around them.
common::Result<WatchQueryResult> cloud_query(const Client& client, const Value& request) {
  // The clock starts inside the blocking job, so time spent waiting for a worker is not counted,
  // and it is read again before the items are parsed.
  const auto started = Clock::now();
  auto reply = client.query(request);
  if (!reply) return common::Err{reply.error().display()};
  WatchQueryResult out;
  out.duration_ms = millis_since(started);
  std::vector<tessaloy::types::Item> typed;
  if (auto it = reply->find("Items"); it != reply->end() && it->is_array()) {
    typed.reserve(it->size());
    for (const auto& e : *it) {
      auto item = tessaloy::types::item_from_json(e);
      // One item that can't be read fails the whole page, so a caller never compares a partial
      // list as if it were complete.
      if (!item) return common::Err{"unreadable reply: " + item.error()};
      typed.push_back(std::move(item).value());
    }
  }
  out.items = streaming::item_list_to_json(typed);
  if (auto it = reply->find("ConsumedCapacity"); it != reply->end() && it->is_object()) {
    if (auto units = it->find("CapacityUnits"); units != it->end() && units->is_number()) {
      out.consumed_rcu = units->get<double>();
    }
  }
  // A null key counts as no key, the same as a missing one.
  if (auto it = reply->find("LastEvaluatedKey"); it != reply->end() && !it->is_null()) out.has_more = true;
  return out;
}

}  // namespace

boost::asio::awaitable<common::Result<WatchQueryResult>> execute_watch_query(
    lib::Runtime& runtime, std::optional<std::int32_t> watch_limit, const dynamo::DbManager& db_manager,
    std::optional<std::string> profile, std::string table_name, ReplayParams replay,
    aws::client::ClientOptions client_options) {
  auto resolve_task = dynamo::resolve_service_with_manager(runtime, std::nullopt, db_manager, std::move(profile),
                                                   std::move(client_options));
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};
  // Checked before either branch, since both dereference the expression. Resolution errors come
  // first when both problems exist.
  if (!replay.key_condition_expression) co_return common::Err{std::string(kMissingKeyCondition)};
  // Presence decides, not value: a watch limit of 50 beats a replay limit of 100, and with no
  // watch limit the 100 applies. With neither, no limit is sent.
  const std::optional<std::int32_t> limit = watch_limit ? watch_limit : replay.limit;

  if (svc->is_local()) {
    dynamo::QueryArgs q;
    q.table = table_name;
    q.key_condition_expression = *replay.key_condition_expression;
    q.expression_attribute_values = replay.expression_attribute_values;
    q.expression_attribute_names = replay.expression_attribute_names;
    q.filter_expression = replay.filter_expression;
    q.projection_expression = replay.projection_expression;
    q.limit = limit;
    q.scan_index_forward = replay.scan_index_forward;
    const auto started = Clock::now();
    auto task = svc->query(replay.index_name, std::move(q));
    auto page = co_await std::move(task);
    // Local errors go back as they are, without the table's message around them.
    if (!page) co_return common::Err{page.error()};
    WatchQueryResult out;
    out.items = std::move(page->items);
    // The engine's figures are estimates nobody is charged for: a local watch never uses up
    // a budget.
    out.consumed_rcu = 0;
    out.duration_ms = millis_since(started);
    // The engine may report the key in either of two forms; one is enough to mean more results.
    out.has_more = page->last_evaluated_key.has_value() || page->last_evaluated_key_typed.has_value();
    co_return out;
  }

  auto client = svc->aws_client(dynamo::DynamoOp::Query);
  if (!client) co_return common::Err{client.error()};
  Value request = cloud_request(table_name, replay, limit);
  // Stays empty only if the job throws, which keeps an exception apart from a failure that the
  // query itself returned.
  std::optional<common::Result<WatchQueryResult>> outcome;
  std::string failure;
  try {
    // The job owns its copy of the client handle and the moved request, so it doesn't depend on
    // this frame's locals while it runs on another thread.
    auto job = runtime.run_blocking(
        [c = *client, request = std::move(request)] { return cloud_query(*c, request); });
    outcome.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!outcome) co_return common::Err{query_failed(table_name, failure)};
  if (!*outcome) co_return common::Err{query_failed(table_name, outcome->error())};
  co_return std::move(*outcome);
}

}  // namespace quorvane::commands::watch
