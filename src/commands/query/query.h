// query_table and query_index: one page of a key-condition query on a table or index.
//
//   query_table {tableName, keyConditionExpression, expressionAttributeValues?,
//                expressionAttributeNames?, filterExpression?, projectionExpression?, limit?,
//                exclusiveStartKey?, scanIndexForward?, profile?}
//   query_index {... as query_table, indexName}
//     -> {items, count, scannedCount, lastEvaluatedKey, consumedCapacity}
//
// A successful query writes "[query] table={} index={} count={} scanned={} duration={}ms"
// ("none" for the table itself) to standard output and records one "query" or
// "queryIndex" history entry (profile "default" when none was given); a failed one records
// nothing.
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

namespace quorvane::commands::query {

inline constexpr std::string_view kQueryLine =
    "[query] table={} index={} count={} scanned={} duration={}ms";
inline constexpr std::string_view kNoIndex = "none";

using QueryArgs = streaming::PageArgs;

common::Result<QueryArgs> read_query_args(const lib::Invocation& inv, bool index);

boost::asio::awaitable<common::Result<common::json::OrderedValue>> run_query(
    const CallContext& ctx, QueryArgs args);

void register_commands(lib::CommandTable& table, const CallContext& services);

}  // namespace quorvane::commands::query
