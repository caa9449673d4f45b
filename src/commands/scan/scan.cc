/*
 * Runs one scan page and answers it as JSON, leaving a log line and a history entry behind. The
 * shared streaming code reads the arguments, fetches the page and shapes the reply. The history
 * entry is prepared before the outcome is looked at, so a refused scan and a finished one are both
 * recorded.
 */
#include "src/commands/scan/scan.h"

#include <chrono>

#include "src/commands/context_handler.h"
#include "src/commands/history/recorder.h"
#include "src/commands/streaming/paged.h"

namespace quorvane::commands::scan {

common::Result<ScanTableArgs> read_scan_table_args(const lib::Invocation& inv) {
  return streaming::read_page_args(inv, streaming::StreamKind::Scan);
}

boost::asio::awaitable<common::Result<common::json::OrderedValue>> scan_table(
    const CallContext& ctx, ScanTableArgs a) {
  auto read_task = streaming::read_single_page(ctx, a);
  auto read = co_await std::move(read_task);
  // No history entry exists yet at this point, so a failure here leaves no trace, unlike a refused
  // page below.
  if (!read) co_return common::Err{read.error()};
  auto& page = read->page;
  const std::uint64_t duration = read->duration_ms;

  auto op = streaming::recorded_read(a, a.limit, duration);

  if (!page) {
    ctx.record(op);  // a refused scan: no capacity, no counts
    co_return common::Err{page.error()};
  }
  write_stdout_line(dynamo::fill(
      kScanLine, {a.table_name, std::to_string(page->count), std::to_string(page->scanned_count),
                  std::to_string(duration)}));
  op.count_page(page->consumed_capacity, page->count, page->scanned_count);
  ctx.record(op);
  co_return streaming::page_reply(*page);
}

void register_commands(lib::CommandTable& table, const CallContext& services) {
  table.add_async("scan_table", context_handler(services, &read_scan_table_args, &scan_table));
}

}  // namespace quorvane::commands::scan
