// Streamed scans and queries: scan_table_stream, query_table_stream and query_index_stream
// read a table (or index) page by page and send each page over the call's `onEvent`
// channel as a `StreamPageEvent`, tagged by "type":
//   "pageReceived" {items, count, scannedCount, consumedCapacity, pageNumber, hasMore}
//   "complete"     {totalItems, totalScanned, totalRcu, avgPageMs, avgPageRcu, durationMs}
//   "error"        {message}
// Nothing follows "complete" or "error"; the channel is then ended.
//
// Each page asks for min(pageSize, totalLimit - items sent) items and starts at the typed
// LastEvaluatedKey of the page before (never its plain JSON form, which would bend binary
// and long numeric keys). The stream stops at the last page, at totalLimit, or when the
// channel is gone; then it sends "complete", writes its "[scan_stream]" / "[query_stream]"
// line to standard output and records one history entry. A failed page sends "error" with
// the data source's text, records nothing, and the command fails with the same text.
//
// Also the conversions the watch query shares: expression values and names from plain
// JSON, and typed items to plain JSON.
//
// Thread safety: the commands run as tasks on the runtime; the helpers are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"
#include "src/commands/call_context.h"
#include "src/commands/streaming/paged.h"
#include "src/lib/dispatcher.h"
#include "src/lib/shell_host.h"

namespace quorvane::commands::streaming {

using common::json::OrderedValue;
using common::json::Value;
using tessaloy::types::AttributeValue;
using tessaloy::types::Item;

inline constexpr std::string_view kScanChannelDropped = "[scan_stream] Channel dropped, stopping scan";
inline constexpr std::string_view kQueryChannelDropped =
    "[query_stream] Channel dropped, stopping query";
inline constexpr std::string_view kScanStreamLine =
    "[scan_stream] table={} pages={} total_items={} total_scanned={} duration={}ms";
inline constexpr std::string_view kQueryStreamLine =
    "[query_stream] table={} index=none pages={} total_items={} duration={}ms";
inline constexpr std::string_view kQueryIndexStreamLine =
    "[query_stream] table={} index={} pages={} total_items={} duration={}ms";

// An object: each member by the plain-JSON value rule (an empty object gives an empty map).
// Absent or anything else: nothing. Never fails.
std::optional<std::map<std::string, AttributeValue>> build_expression_attribute_values(
    const std::optional<Value>& values);
// An object: its string members only. Absent or anything else: nothing. Never fails.
std::optional<std::map<std::string, std::string>> build_expression_attribute_names(
    const std::optional<Value>& names);
// The same items in the same order, each a plain JSON object with sorted member names.
std::vector<Value> item_list_to_json(const std::vector<Item>& items);

// A scan or query read page by page, up to `total_limit` items in all.
struct StreamRequest : ReadRequest {
  std::int32_t page_size = 0;
  std::int64_t total_limit = 0;
};

// Reads the arguments of the stream command `kind` from the invocation, in the order the
// command lists them.
common::Result<StreamRequest> read_stream_request(const lib::Invocation& inv, StreamKind kind);

// Runs one stream to its end over `channel` and answers the failure text of a failed page
// (or of the profile's resolution, which is also sent as "error").
boost::asio::awaitable<common::Status> run_stream(const CallContext& ctx, StreamRequest request,
                                                  lib::Channel& channel);

// The messages.
OrderedValue page_received_event(const std::vector<Value>& items, std::int64_t count,
                                 std::int64_t scanned_count, std::optional<double> consumed,
                                 std::uint64_t page_number, bool has_more);
OrderedValue complete_event(std::uint64_t total_items, std::uint64_t total_scanned,
                            double total_rcu, double avg_page_ms, double avg_page_rcu,
                            std::uint64_t duration_ms);
OrderedValue error_event(const std::string& message);

void register_commands(lib::CommandTable& table, const CallContext& services);

}  // namespace quorvane::commands::streaming
