/*
 * Runs one page read for both commands, which differ only in the stream kind their arguments are
 * read with. Data goes from the parsed arguments through the streaming helpers to a page, then to
 * the output line, the history entry and the reply, in that order.
 */
#include "src/commands/query/query.h"

#include <chrono>

#include "src/commands/context_handler.h"
#include "src/commands/history/recorder.h"
#include "src/commands/streaming/paged.h"

namespace quorvane::commands::query {

common::Result<QueryArgs> read_query_args(const lib::Invocation& inv, bool index) {
  return streaming::read_page_args(inv, index ? streaming::StreamKind::QueryIndex : streaming::StreamKind::QueryTable);
}

boost::asio::awaitable<common::Result<common::json::OrderedValue>> run_query(
    const CallContext& ctx, QueryArgs a) {
  // Arguments are passed on without a move because the output line and the history entry still
  // need them after the read.
  auto read_task = streaming::read_single_page(ctx, a);
  auto read = co_await std::move(read_task);
  if (!read) co_return common::Err{read.error()};
  auto& page = read->page;
  // The outer result can succeed while the page inside it holds an error, so both are checked
  // before anything is logged.
  if (!page) co_return common::Err{page.error()};
  const std::uint64_t duration = read->duration_ms;

  write_stdout_line(dynamo::fill(
      kQueryLine, {a.table_name, a.index_name ? std::string_view(*a.index_name) : kNoIndex,
                   std::to_string(page->count), std::to_string(page->scanned_count),
                   std::to_string(duration)}));

  auto op = streaming::recorded_read(a, a.limit, duration);
  op.count_page(page->consumed_capacity, page->count, page->scanned_count);
  ctx.record(op);
  co_return streaming::page_reply(*page);
}

namespace {

auto query_args(bool index) {
  // The flag is captured by value because this closure outlives the call that made it.
  return [index](const lib::Invocation& inv) { return read_query_args(inv, index); };
}

}  // namespace

void register_commands(lib::CommandTable& table, const CallContext& services) {
  table.add_async("query_table", context_handler(services, query_args(false), &run_query));
  table.add_async("query_index", context_handler(services, query_args(true), &run_query));
}

}  // namespace quorvane::commands::query
