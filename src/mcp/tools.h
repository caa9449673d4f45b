// The bodies of the assistant tools. Each takes the session's application state and the
// call's argument record and yields its result record or a failure: invalid parameters
// (-32602) when the source, table or saved query can't be used by the caller, internal error
// (-32603) with the data source's text unchanged when the data source fails. The handler
// answers either failure as a tool result flagged `isError` with the text, which the model
// reads; the code stays inside.
//
// Every data operation goes through the resolved source's `DynamoService`, whose guard checks
// the assistant policy again. No body writes history, adds capacity or emits an event.
//
// Thread safety: the bodies share nothing but the state, which they only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/dynamo/saved_query.h"
#include "src/mcp/args.h"
#include "src/mcp/data.h"
#include "src/mcp/rpc_error.h"
#include "src/mcp/sources.h"
#include "src/mcp/state.h"

namespace quorvane::mcp::tools {

template <class T>
using Answer = boost::asio::awaitable<common::Result<T, RpcError>>;
using state::McpAppState;

inline constexpr std::string_view kUnknownSavedQuery = "Unknown saved query '{}' on table '{}'. Available: [{}]";
inline constexpr std::string_view kAmbiguousSavedQuery =
    "Several saved queries on table '{}' are named '{}'; pass one of these ids instead: [{}]";
inline constexpr std::string_view kSavedQueryFailed = "Saved query '{}': {}";

// A call's item count as a request Limit: DynamoDB takes a signed 32-bit count of at least
// 1, so 0 runs as 1 and anything larger than the largest such count as that count.
std::int32_t request_limit(std::uint64_t requested);

// The saved query a call names: the first with that id, else the only one with that name.
common::Result<dynamo::saved_query::SavedQuery> find_saved_query(
    const std::vector<dynamo::saved_query::SavedQuery>& queries, const std::string& query, const std::string& table);

Answer<data::ServerInfoOutput> server_info(McpAppState state);
Answer<sources::SourceListOutput> list_sources(McpAppState state);
Answer<sources::SourceContext> get_source_context(McpAppState state, data::SourceArg args);
Answer<data::ListTablesOut> list_tables(McpAppState state, data::SourceOnlyArg args);
Answer<data::DescribeTableOut> describe_table(McpAppState state, data::TableArg args);

Answer<data::ItemsOut> query(McpAppState state, data::QueryArgs args);
Answer<data::ItemsOut> scan(McpAppState state, data::ScanArgs args);
Answer<data::ItemsOut> run_saved_query(McpAppState state, data::RunSavedQueryArgs args);

Answer<data::ItemOut> get_item(McpAppState state, data::GetItemArgs args);
Answer<data::ItemsOut> batch_get_item(McpAppState state, data::BatchGetArgs args);

Answer<data::WriteOut> put_item(McpAppState state, data::PutItemArgs args);
Answer<data::WriteOut> update_item(McpAppState state, data::UpdateItemArgs args);
Answer<data::WriteOut> delete_item(McpAppState state, data::DeleteItemArgs args);
Answer<data::BatchWriteOut> batch_write_item(McpAppState state, data::BatchWriteArgs args);

}  // namespace quorvane::mcp::tools
