/*
 * Decides which tables of a source may be shown, and hands out a resolved source only when the
 * table asked for passes that same rule. The list filter and the resolver both go through
 * is_visible, so with the same context and flag a name left out of a listing is also refused when
 * asked for directly.
 */
#include "src/mcp/visibility.h"

#include <algorithm>
#include <utility>

#include "src/dynamo/service.h"

namespace quorvane::mcp::visibility {

bool is_visible(const std::string& table, const dynamo::context_store::ConnectionContext& context,
                bool expose_all_tables) {
  if (expose_all_tables) return true;
  auto it = context.annotations.find(table);
  return it != context.annotations.end() && it->second.exposed;
}

std::vector<std::string> visible_tables(const std::vector<std::string>& table_names,
                                        const dynamo::context_store::ConnectionContext& context,
                                        bool expose_all_tables) {
  std::vector<std::string> out;
  for (const std::string& name : table_names) {
    if (is_visible(name, context, expose_all_tables)) out.push_back(name);
  }
  // std::string compares as unsigned bytes, a prefix before any longer name.
  std::sort(out.begin(), out.end());
  return out;
}

boost::asio::awaitable<common::Result<state::ResolvedSource>> resolve_visible_source(
    state::McpAppState state, std::string source_id, std::string table, aws::client::ClientOptions client_options) {
  // source_id is passed without a move because the refusal below still has to name it.
  auto resolving = state::resolve_source(std::move(state), source_id, std::move(client_options));
  auto source = co_await std::move(resolving);
  if (!source) co_return std::move(source);
  // The rule needs the context and policy of the resolved source, so it cannot run before the
  // co_await.
  if (!is_visible(table, source->context, source->policy.expose_all_tables)) {
    co_return common::Err{dynamo::fill(kTableNotAvailable, {table, source_id})};
  }
  co_return std::move(source);
}

}  // namespace quorvane::mcp::visibility
