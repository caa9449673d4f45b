// What the scan and query commands share, paged or streamed: their arguments, the page
// request built from them, the replay parameters they record, and the page reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/call_context.h"
#include "src/commands/history/recorder.h"
#include "src/commands/history/replay_params.h"
#include "src/dynamo/service.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::streaming {

enum class StreamKind { Scan, QueryTable, QueryIndex };

// A scan or query of one table or index, without its paging.
struct ReadRequest {
  StreamKind kind = StreamKind::Scan;
  std::string table_name;
  std::optional<std::string> index_name;  // required for QueryIndex; a scan may name one
  std::string key_condition_expression;   // queries only
  std::optional<std::string> filter_expression;
  std::optional<std::string> projection_expression;
  std::optional<common::json::Value> expression_attribute_values;
  std::optional<common::json::Value> expression_attribute_names;
  std::optional<bool> scan_index_forward;  // queries only
  std::optional<std::string> profile;
};

// Reads tableName, then indexName (required for QueryIndex; optional for a scan when
// `scan_takes_index`), then the expressions in the order the commands list them:
// a scan's filterExpression, expressionAttributeValues, expressionAttributeNames,
// projectionExpression; a query's keyConditionExpression, expressionAttributeValues,
// expressionAttributeNames, filterExpression, projectionExpression. The first failing
// argument's text on failure. The paging, scanIndexForward and profile are the caller's.
common::Result<ReadRequest> read_request_head(const lib::Invocation& inv, StreamKind kind,
                                              bool scan_takes_index = false);

// The arguments of a single-page scan or query: a ReadRequest with its page's limit and start.
struct PageArgs : ReadRequest {
  std::optional<std::int32_t> limit;
  std::optional<common::json::Value> exclusive_start_key;  // plain JSON
};

// Reads a single-page command's limit, exclusiveStartKey, (a query's) scanIndexForward and
// profile, in that order, into `a`.
common::Status read_page_tail(const lib::Invocation& inv, PageArgs& a);

// A single-page command's arguments: read_request_head for `kind`, then read_page_tail.
common::Result<PageArgs> read_page_args(const lib::Invocation& inv, StreamKind kind);

// A page read and how long the read took, in milliseconds.
struct TimedPage {
  common::Result<dynamo::ReadPage> page;
  std::uint64_t duration_ms = 0;
};

// Resolves the profile of `a` (its failure text on failure) and reads its one page, timed.
boost::asio::awaitable<common::Result<TimedPage>> read_single_page(const CallContext& ctx, const PageArgs& a);

// One page of `r` of at most `limit` items from `start`.
boost::asio::awaitable<common::Result<dynamo::ReadPage>> read_page(
    const dynamo::DynamoService& svc, const ReadRequest& r, std::optional<std::int32_t> limit,
    std::optional<dynamo::StartKey> start);

// What the history keeps to run `r` again with `limit`: a scan without key condition and
// direction.
history::ReplayParams replay_params(const ReadRequest& r, std::optional<std::int32_t> limit);

// The history's operation type: "scan", "query" or "queryIndex".
std::string_view history_type(StreamKind kind);

// The profile the history records: the one given, else "" for scans and "default" for
// queries.
std::string recorded_profile(const ReadRequest& r);

// The history's record of reading `r` (with `limit` to run it again) in `duration_ms`, before
// its capacity and counts are known.
history::RecordedOperation recorded_read(const ReadRequest& r, std::optional<std::int32_t> limit,
                                         std::uint64_t duration_ms);

// {items, count, scannedCount, lastEvaluatedKey (plain JSON or null), consumedCapacity
// (capacity units or null)}.
common::json::OrderedValue page_reply(const dynamo::ReadPage& page);

}  // namespace quorvane::commands::streaming
