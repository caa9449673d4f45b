/*
 * Runs the three stream commands: stream_handler reads the arguments, finds the channel and builds
 * the call's context, then run_stream reads pages in a loop and sends them as events. The typed
 * key of one page becomes the start of the next, and running totals feed the loop's condition, the
 * "complete" event, the log line and the history entry. Failures before run_stream reach only the
 * command's reply; inside it they go to the channel as well. Once the profile is resolved, a
 * stream that ends without a failed page, even an empty one, is recorded.
 */
#include "src/commands/streaming/streaming.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/json/writer.h"
#include "src/aws/serialization.h"
#include "src/commands/history/recorder.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::streaming {

namespace {

namespace ser = aws::serialization;
using Clock = std::chrono::steady_clock;

std::string text(const OrderedValue& v) { return common::json::to_string(v); }

// Saturates instead of wrapping: a total limit of 5000000000 becomes 2147483647 in the history
// entry.
std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Only the upper bound needs a check, as the input is unsigned. The result is always set; it is
// optional to fit the history's count fields.
std::optional<std::int32_t> count_i32(std::uint64_t v) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<std::map<std::string, AttributeValue>> build_expression_attribute_values(
    const std::optional<Value>& values) {
  // Absent and non-object input both give nullopt, which a caller can tell from the empty map that
  // {} gives.
  if (!values || !values->is_object()) return std::nullopt;
  std::map<std::string, AttributeValue> out;
  for (auto it = values->begin(); it != values->end(); ++it) {
    out.emplace(it.key(), ser::plain_to_attribute_value(it.value()));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> build_expression_attribute_names(
    const std::optional<Value>& names) {
  if (!names || !names->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = names->begin(); it != names->end(); ++it) {
    // Members that are not strings are dropped without an error: {"#a": "alpha", "#n": 3} gives
    // just "#a".
    if (it.value().is_string()) out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

std::vector<Value> item_list_to_json(const std::vector<Item>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(ser::item_to_json(item));
  return out;
}

OrderedValue page_received_event(const std::vector<Value>& items, std::int64_t count,
                                 std::int64_t scanned_count, std::optional<double> consumed,
                                 std::uint64_t page_number, bool has_more) {
  OrderedValue e = OrderedValue::object();
  e["type"] = "pageReceived";
  OrderedValue list = OrderedValue::array();
  for (const Value& item : items) list.push_back(OrderedValue(item));
  e["items"] = std::move(list);
  e["count"] = count;
  e["scannedCount"] = scanned_count;
  // A page without a reported capacity shows null, not 0, so a reader can tell unknown from free.
  e["consumedCapacity"] = consumed ? OrderedValue(*consumed) : OrderedValue(nullptr);
  e["pageNumber"] = page_number;
  e["hasMore"] = has_more;
  return e;
}

OrderedValue complete_event(std::uint64_t total_items, std::uint64_t total_scanned,
                            double total_rcu, double avg_page_ms, double avg_page_rcu,
                            std::uint64_t duration_ms) {
  // Entries that are pairs starting with a string make this list an object rather than an array.
  return OrderedValue{{"type", "complete"},          {"totalItems", total_items},
                      {"totalScanned", total_scanned}, {"totalRcu", total_rcu},
                      {"avgPageMs", avg_page_ms},      {"avgPageRcu", avg_page_rcu},
                      {"durationMs", duration_ms}};
}

OrderedValue error_event(const std::string& message) {
  OrderedValue e = OrderedValue::object();
  e["type"] = "error";
  e["message"] = message;
  return e;
}

common::Result<StreamRequest> read_stream_request(const lib::Invocation& inv, StreamKind kind) {
  StreamRequest r;
  // Assigns the ReadRequest part only. The flag makes a streamed scan accept an indexName, which
  // the single-page arguments ignore.
  static_cast<ReadRequest&>(r) = QV_TRY(read_request_head(inv, kind, /*scan_takes_index=*/true));
  if (kind != StreamKind::Scan) r.scan_index_forward = QV_TRY(inv.opt<bool>("scanIndexForward"));
  // Neither number is range-checked here: a page size of 0 goes to the data source as the limit,
  // and a total limit of 0 or less ends the stream before its first page.
  r.page_size = QV_TRY(inv.arg<std::int32_t>("pageSize"));
  r.total_limit = QV_TRY(inv.arg<std::int64_t>("totalLimit"));
  r.profile = QV_TRY(inv.opt<std::string>("profile"));
  return r;
}

// The request is taken by value and lives in the coroutine's frame, but `ctx` and `channel` are
// references and must stay alive until the task is done.
boost::asio::awaitable<common::Status> run_stream(const CallContext& ctx, StreamRequest r,
                                                  lib::Channel& channel) {
  // Taken before the profile is resolved, so durationMs includes that wait; the page times summed
  // below do not.
  const auto started = Clock::now();
  auto resolve_task = ctx.resolve(r.profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) {
    // The page waits on its channel, so it hears of the failure there too.
    channel.send(text(error_event(svc.error())));
    channel.close();
    co_return common::Err{svc.error()};
  }

  std::uint64_t pages = 0, total_items = 0, total_scanned = 0, page_ms_sum = 0;
  double total_rcu = 0;
  // Separates a reported capacity of 0 from none reported, which total_rcu alone cannot do.
  bool rcu_reported = false;
  std::optional<dynamo::StartKey> start;
  // Compared as signed numbers: as an unsigned value a total limit of -1 would be huge and the
  // loop would run.
  while (static_cast<std::int64_t>(total_items) < r.total_limit) {
    const std::int64_t missing = r.total_limit - static_cast<std::int64_t>(total_items);
    // With a page size of 50 and a total of 120 the limits are 50, 50 and min(50, 20) = 20. The
    // smaller of the two never exceeds the 32-bit page size, so the narrowing loses nothing.
    const std::int32_t limit = clamp_i32(std::min<std::int64_t>(r.page_size, missing));
    const auto page_started = Clock::now();
    auto page_task = read_page(*svc, r, limit, start);
    auto page = co_await std::move(page_task);
    if (!page) {
      channel.send(text(error_event(page.error())));
      channel.close();
      co_return common::Err{page.error()};
    }
    page_ms_sum += millis_since(page_started);
    ++pages;
    // Counts the items received, not the page's own count. A page may be empty and still have a
    // key, as when a filter drops all it scanned; the loop then goes on.
    total_items += page->items.size();
    // A negative count would turn into a huge number in the unsigned sum, so it is taken as 0.
    total_scanned += static_cast<std::uint64_t>(std::max<std::int64_t>(page->scanned_count, 0));
    if (page->consumed_capacity) {
      total_rcu += *page->consumed_capacity;
      rcu_reported = true;
    }
    const bool reached = static_cast<std::int64_t>(total_items) >= r.total_limit;
    const bool has_key = page->last_evaluated_key_typed.has_value();
    // hasMore is false once the total is reached, even if the source still has a key, because no
    // further page will be asked for.
    const bool sent = channel.send(text(page_received_event(
        page->items, page->count, page->scanned_count, page->consumed_capacity, pages,
        has_key && !reached)));
    // A lost channel is not a failure: the loop ends, but the summary, log line and history entry
    // below still follow. The totals already include the page just tried.
    if (!sent) {
      write_stdout_line(r.kind == StreamKind::Scan ? kScanChannelDropped : kQueryChannelDropped);
      break;
    }
    if (!has_key) break;
    // The key is moved out of the page, which is fine only because the page is not used again. If
    // the total is reached, the loop's condition ends the stream before this key is used.
    start = dynamo::StartKey::typed(std::move(*page->last_evaluated_key_typed));
  }

  const std::uint64_t duration = millis_since(started);
  // With no page read, both averages are 0.0 instead of a division by zero.
  const double avg_ms = pages ? static_cast<double>(page_ms_sum) / static_cast<double>(pages) : 0.0;
  const double avg_rcu = pages ? total_rcu / static_cast<double>(pages) : 0.0;
  // Also runs after a lost channel, so the result of the send is not looked at.
  channel.send(text(complete_event(total_items, total_scanned, total_rcu, avg_ms, avg_rcu, duration)));
  channel.close();

  const std::string pages_s = std::to_string(pages), items_s = std::to_string(total_items),
                    duration_s = std::to_string(duration);
  switch (r.kind) {
    case StreamKind::Scan:
      write_stdout_line(dynamo::fill(kScanStreamLine, {r.table_name, pages_s, items_s,
                                                       std::to_string(total_scanned), duration_s}));
      break;
    case StreamKind::QueryTable:
      write_stdout_line(dynamo::fill(kQueryStreamLine, {r.table_name, pages_s, items_s, duration_s}));
      break;
    case StreamKind::QueryIndex:
      write_stdout_line(dynamo::fill(kQueryIndexStreamLine, {r.table_name, r.index_name.value_or(""),
                                                             pages_s, items_s, duration_s}));
      break;
  }

  // The history replays a stream with the total it asked for.
  auto op = recorded_read(r, clamp_i32(r.total_limit), duration);
  // Left unset when no page reported a capacity, although the "complete" event then shows totalRcu
  // as 0.
  if (rcu_reported) op.consumed_rcu = total_rcu;
  op.item_count = count_i32(total_items);
  op.scanned_count = count_i32(total_scanned);
  ctx.record(op);
  co_return common::Status{};
}

namespace {

lib::AsyncHandler stream_handler(const CallContext& services, StreamKind kind) {
  // `services` and `kind` live in the closure, not in the coroutine's frame, so the stored handler
  // must outlive the calls it starts. The invocation is a parameter and is kept by the frame.
  return [services, kind](lib::Invocation inv) -> boost::asio::awaitable<lib::CommandResult> {
    // Arguments are checked before the channel is looked up, so a missing argument is answered by
    // the reply alone and the channel hears nothing.
    auto request = read_stream_request(inv, kind);
    if (!request) co_return common::Err{request.error()};
    auto channel = inv.channel("onEvent");
    if (!channel) co_return common::Err{channel.error()};
    auto ctx = CallContext::from(services, inv, /*records=*/true);
    if (!ctx) co_return common::Err{ctx.error()};
    // The context and channel that run_stream refers to are locals of this frame, which stays
    // suspended until the stream is done.
    auto task = run_stream(*ctx, std::move(*request), **channel);
    auto done = co_await std::move(task);
    if (!done) co_return common::Err{done.error()};
    co_return lib::ReplyJson(nullptr);
  };
}

}  // namespace

void register_commands(lib::CommandTable& table, const CallContext& services) {
  table.add_async("scan_table_stream", stream_handler(services, StreamKind::Scan));
  table.add_async("query_table_stream", stream_handler(services, StreamKind::QueryTable));
  table.add_async("query_index_stream", stream_handler(services, StreamKind::QueryIndex));
}

}  // namespace quorvane::commands::streaming
