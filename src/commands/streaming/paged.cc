/*
 * Turns a command's invocation into a scan or query request, fetches one page of it, and shapes
 * the outcome for the reply and the history. A single-page command goes from read_page_args to
 * read_single_page, which resolves the profile and awaits read_page. Streams share
 * read_request_head, read_page and recorded_read but loop over the pages themselves. The
 * StreamKind stored by the head steers the later steps, so it must be set before the tail is read
 * or a page is requested. No state is kept between calls.
 */
#include "src/commands/streaming/paged.h"

#include <chrono>

#include "src/commands/history/recorder.h"

namespace quorvane::commands::streaming {

// QV_TRY leaves at the first argument that fails, so the order of the reads decides which error
// the caller sees when several are wrong.
common::Result<ReadRequest> read_request_head(const lib::Invocation& inv, StreamKind kind,
                                              bool scan_takes_index) {
  using common::json::Value;
  ReadRequest r;
  r.kind = kind;
  r.table_name = QV_TRY(inv.arg<std::string>("tableName"));
  if (kind == StreamKind::Scan) {
    // Without scan_takes_index an indexName passed to a scan is not even looked at; read_page_args
    // leaves the flag off, the stream commands turn it on.
    if (scan_takes_index) r.index_name = QV_TRY(inv.opt<std::string>("indexName"));
    r.filter_expression = QV_TRY(inv.opt<std::string>("filterExpression"));
    r.expression_attribute_values = QV_TRY(inv.opt<Value>("expressionAttributeValues"));
    r.expression_attribute_names = QV_TRY(inv.opt<Value>("expressionAttributeNames"));
    r.projection_expression = QV_TRY(inv.opt<std::string>("projectionExpression"));
    return r;
  }
  // Here indexName is read with arg, not opt, so a query on an index fails before its key
  // condition is looked at.
  if (kind == StreamKind::QueryIndex) r.index_name = QV_TRY(inv.arg<std::string>("indexName"));
  r.key_condition_expression = QV_TRY(inv.arg<std::string>("keyConditionExpression"));
  r.expression_attribute_values = QV_TRY(inv.opt<Value>("expressionAttributeValues"));
  r.expression_attribute_names = QV_TRY(inv.opt<Value>("expressionAttributeNames"));
  r.filter_expression = QV_TRY(inv.opt<std::string>("filterExpression"));
  r.projection_expression = QV_TRY(inv.opt<std::string>("projectionExpression"));
  return r;
}

namespace {

// The members a scan's and a query's request share.
template <class Args>
Args request_of(const ReadRequest& r, std::optional<std::int32_t> limit, std::optional<dynamo::StartKey> start) {
  // Works for both argument types because they name these members alike; what only one kind has is
  // added by read_page afterwards.
  Args a;
  a.table = r.table_name;
  a.filter_expression = r.filter_expression;
  a.expression_attribute_values = r.expression_attribute_values;
  a.expression_attribute_names = r.expression_attribute_names;
  a.projection_expression = r.projection_expression;
  a.limit = limit;
  a.exclusive_start_key = std::move(start);
  return a;
}

}  // namespace

// A coroutine that holds `svc` and `r` by reference, so both must outlive the await. `start` is
// taken by value and moved on into the request.
boost::asio::awaitable<common::Result<dynamo::ReadPage>> read_page(
    const dynamo::DynamoService& svc, const ReadRequest& r, std::optional<std::int32_t> limit,
    std::optional<dynamo::StartKey> start) {
  if (r.kind == StreamKind::Scan) {
    auto a = request_of<dynamo::ScanArgs>(r, limit, std::move(start));
    a.index_name = r.index_name;
    auto task = svc.scan(std::move(a));
    co_return co_await std::move(task);
  }
  auto a = request_of<dynamo::QueryArgs>(r, limit, std::move(start));
  a.key_condition_expression = r.key_condition_expression;
  a.scan_index_forward = r.scan_index_forward;
  std::optional<std::string> index;
  // The optional passed to svc.query tells the two query kinds apart: it stays unset for a table
  // query and is set for an index query even if no name is present.
  if (r.kind == StreamKind::QueryIndex) index = r.index_name.value_or(std::string());
  auto task = svc.query(std::move(index), std::move(a));
  co_return co_await std::move(task);
}

common::Status read_page_tail(const lib::Invocation& inv, PageArgs& a) {
  a.limit = QV_TRY(inv.opt<std::int32_t>("limit"));
  a.exclusive_start_key = QV_TRY(inv.opt<common::json::Value>("exclusiveStartKey"));
  // Relies on a.kind being set already. On a fresh PageArgs it is still Scan, and a query's
  // direction would be skipped.
  if (a.kind != StreamKind::Scan) a.scan_index_forward = QV_TRY(inv.opt<bool>("scanIndexForward"));
  a.profile = QV_TRY(inv.opt<std::string>("profile"));
  return common::Status{};
}

common::Result<PageArgs> read_page_args(const lib::Invocation& inv, StreamKind kind) {
  PageArgs a;
  // Assigns only the ReadRequest part of `a`, which brings in the kind the tail depends on; the
  // page's own limit and start key are filled by the tail.
  static_cast<ReadRequest&>(a) = QV_TRY(read_request_head(inv, kind));
  QV_TRY(read_page_tail(inv, a));
  return a;
}

// Failures come on two levels: an unresolved profile fails the outer Result, while a failed page
// is returned inside TimedPage, so its duration is still available to the caller.
boost::asio::awaitable<common::Result<TimedPage>> read_single_page(const CallContext& ctx, const PageArgs& a) {
  auto resolve_task = ctx.resolve(a.profile);
  auto svc = co_await std::move(resolve_task);
  if (!svc) co_return common::Err{svc.error()};

  std::optional<dynamo::StartKey> start;
  // A single-page caller hands its key back as plain JSON, hence plain(); run_stream uses typed()
  // with the key it got from the page before.
  if (a.exclusive_start_key) start = dynamo::StartKey::plain(*a.exclusive_start_key);
  // The clock starts after the profile is resolved, so the duration covers the page read alone.
  const auto started = std::chrono::steady_clock::now();
  auto task = read_page(*svc, a, a.limit, std::move(start));
  auto page = co_await std::move(task);
  co_return TimedPage{std::move(page), millis_since(started)};
}

// The start key has no place in the replay parameters: a replay begins at the start of the table
// or index.
history::ReplayParams replay_params(const ReadRequest& r, std::optional<std::int32_t> limit) {
  const bool query = r.kind != StreamKind::Scan;
  return {.index_name = r.index_name,
          .key_condition_expression = query ? std::optional(r.key_condition_expression) : std::nullopt,
          .filter_expression = r.filter_expression,
          .projection_expression = r.projection_expression,
          .expression_attribute_values = r.expression_attribute_values,
          .expression_attribute_names = r.expression_attribute_names,
          .limit = limit,
          .scan_index_forward = query ? r.scan_index_forward : std::nullopt};
}

std::string_view history_type(StreamKind kind) {
  switch (kind) {
    case StreamKind::Scan:
      return history::kOpScan;
    case StreamKind::QueryTable:
      return history::kOpQuery;
    case StreamKind::QueryIndex:
      return history::kOpQueryIndex;
  }
  // Reached only by a value outside the three enumerators; a new kind needs its own case or it is
  // recorded as a scan.
  return history::kOpScan;
}

std::string recorded_profile(const ReadRequest& r) {
  if (r.profile) return *r.profile;
  return r.kind == StreamKind::Scan ? std::string() : std::string("default");
}

history::RecordedOperation recorded_read(const ReadRequest& r, std::optional<std::int32_t> limit,
                                         std::uint64_t duration_ms) {
  // The capacity and counts stay unset here; run_stream fills them in from its totals before it
  // records the operation.
  auto op = history::RecordedOperation::read(recorded_profile(r), r.table_name, history_type(r.kind), duration_ms);
  op.replay_params = replay_params(r, limit);
  return op;
}

common::json::OrderedValue page_reply(const dynamo::ReadPage& page) {
  using common::json::OrderedValue;
  OrderedValue out = OrderedValue::object();
  OrderedValue items = OrderedValue::array();
  for (const auto& item : page.items) items.push_back(OrderedValue(item));
  out["items"] = std::move(items);
  out["count"] = page.count;
  out["scannedCount"] = page.scanned_count;
  // Absent values are written as null rather than left out, so the reply has the same members for
  // any page.
  out["lastEvaluatedKey"] =
      page.last_evaluated_key ? OrderedValue(*page.last_evaluated_key) : OrderedValue(nullptr);
  out["consumedCapacity"] =
      page.consumed_capacity ? OrderedValue(*page.consumed_capacity) : OrderedValue(nullptr);
  return out;
}

}  // namespace quorvane::commands::streaming
