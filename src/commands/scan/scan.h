// scan_table: one page of a scan.
//
//   scan_table {tableName, filterExpression?, expressionAttributeValues?,
//               expressionAttributeNames?, projectionExpression?, limit?, exclusiveStartKey?,
//               profile?}
//     -> {items, count, scannedCount, lastEvaluatedKey, consumedCapacity}
//
// Writes "[scan] table={} index=none count={} scanned={} duration={}ms" to standard output
// and records a "scan" history entry (profile "" when none was given), for a scan the data
// source refused too (then without capacity and counts). A profile that cannot be resolved
// records nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/call_context.h"
#include "src/commands/streaming/paged.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::scan {

inline constexpr std::string_view kScanLine =
    "[scan] table={} index=none count={} scanned={} duration={}ms";

using ScanTableArgs = streaming::PageArgs;

common::Result<ScanTableArgs> read_scan_table_args(const lib::Invocation& inv);

boost::asio::awaitable<common::Result<common::json::OrderedValue>> scan_table(
    const CallContext& ctx, ScanTableArgs args);

void register_commands(lib::CommandTable& table, const CallContext& services);

}  // namespace quorvane::commands::scan
