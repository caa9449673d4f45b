// Which tables of a source an assistant may see: a table is visible when the source's policy
// exposes all tables, or when the source's context holds an annotation for exactly that name
// (byte for byte) whose `exposed` flag is true. Whether the table exists is not checked.
//
//   auto source = co_await mcp::visibility::resolve_visible_source(state, args.source, args.table);
//   auto names = visible_tables(co_await source->service.list_tables(), source->context,
//                               source->policy.expose_all_tables);
//
// Thread safety: pure functions; the resolution reads the store through the state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/aws/client_options.h"
#include "src/dynamo/context_store.h"
#include "src/mcp/state.h"

namespace quorvane::mcp::visibility {

inline constexpr std::string_view kTableNotAvailable = "Table '{}' is not available on source '{}'.";

// The visibility rule for one table name.
bool is_visible(const std::string& table, const dynamo::context_store::ConnectionContext& context,
                bool expose_all_tables);

// The visible names among the source's, ascending by their bytes; duplicates are kept and an
// annotated table the source does not list is not added.
std::vector<std::string> visible_tables(const std::vector<std::string>& table_names,
                                        const dynamo::context_store::ConnectionContext& context,
                                        bool expose_all_tables);

// `state::resolve_source`, whose failures come back unchanged, then the table must be
// visible: kTableNotAvailable with the table and the source id otherwise.
boost::asio::awaitable<common::Result<state::ResolvedSource>> resolve_visible_source(
    state::McpAppState state, std::string source_id, std::string table,
    aws::client::ClientOptions client_options = {});

}  // namespace quorvane::mcp::visibility
