// The item read tools: query, scan, run_saved_query, get_item and batch_get_item. Each sends
// what it reads through the resolved source's service and caps item lists by the tool
// server's settings, read afresh on every call.
#include <utility>

#include "src/mcp/tools.h"
#include "src/mcp/visibility.h"

namespace quorvane::mcp::tools {

namespace {

RpcError invalid(std::string message) { return RpcError{kInvalidParams, std::move(message)}; }
RpcError internal(std::string message) { return RpcError{kInternalError, std::move(message)}; }

std::optional<dynamo::StartKey> start_key(std::optional<common::json::Value> key) {
  if (!key) return std::nullopt;
  return dynamo::StartKey::plain(std::move(*key));
}

// A call's own item count, as both the request's Limit and the item cap, so the two agree.
std::optional<std::uint64_t> call_limit(const std::optional<common::json::usize>& max_items) {
  if (!max_items) return std::nullopt;
  return static_cast<std::uint64_t>(request_limit(max_items->v));
}

// The request members the query and scan tools share, taken from the tool's arguments, with
// the call's own item count as the request's Limit.
template <class Request, class ToolArgs>
Request request_of(ToolArgs& args, std::optional<std::uint64_t> limit) {
  Request request;
  request.table = args.table;
  request.expression_attribute_values = std::move(args.expression_attribute_values);
  request.expression_attribute_names = std::move(args.expression_attribute_names);
  request.filter_expression = std::move(args.filter_expression);
  request.exclusive_start_key = start_key(std::move(args.exclusive_start_key));
  if (limit) request.limit = static_cast<std::int32_t>(*limit);
  return request;
}

// The key attributes of a read's position on `table` (and `index`), from its description.
boost::asio::awaitable<common::Result<std::vector<std::string>>> position_keys(const dynamo::DynamoService& service,
                                                                               std::string table,
                                                                               std::optional<std::string> index) {
  auto describing = service.describe_table_raw(table);
  auto described = co_await std::move(describing);
  if (!described) co_return common::Err{std::move(described).error()};
  co_return data::position_key_names(*described, index);
}

// The ItemsOut of one page read from `table` (through `index`) of the resolved source. A page
// the caps cut continues after its last item kept, whose key is what the data source would
// have answered had its read stopped there.
// (Arguments by value, but for the source, which the caller holds: the coroutine starts only
// when awaited, after any temporary argument is gone.)
boost::asio::awaitable<common::Result<data::ItemsOut, RpcError>> page_out(const state::ResolvedSource& source,
                                                                          std::string table,
                                                                          std::optional<std::string> index,
                                                                          dynamo::ReadPage page, data::Caps caps) {
  data::ItemsOut out = data::items_page(sources::tag_for(source.source, source.policy, table), std::move(page.items),
                                        std::move(page.last_evaluated_key), caps);
  if (out.truncated && !out.last_evaluated_key && !out.items.empty()) {
    auto looking = position_keys(source.service, table, index);
    auto names = co_await std::move(looking);
    if (!names) co_return common::Err{internal(std::move(names).error())};
    out.last_evaluated_key = data::key_of(out.items.back(), *names);
  }
  co_return out;
}

// The ItemsOut of the page `reading` reads, as page_out shapes it; the data source's failure
// as an internal error.
boost::asio::awaitable<common::Result<data::ItemsOut, RpcError>> read_out(
    const state::ResolvedSource& source, std::string table, std::optional<std::string> index,
    boost::asio::awaitable<common::Result<dynamo::ReadPage>> reading, data::Caps caps) {
  auto page = co_await std::move(reading);
  if (!page) co_return common::Err{internal(std::move(page).error())};
  auto shaping = page_out(source, std::move(table), std::move(index), std::move(*page), caps);
  co_return co_await std::move(shaping);
}

}  // namespace

namespace {

// The query and scan tools: the page `read` asks of the resolved source's service, given the
// request built from the tool's arguments (and the arguments, for what only it sends).
template <class Request, class ToolArgs, class Read>
Answer<data::ItemsOut> page_tool(McpAppState state, ToolArgs args, std::optional<std::string> index, Read read) {
  auto resolving = visibility::resolve_visible_source(state, args.source, args.table);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{invalid(std::move(source).error())};

  auto limit = call_limit(args.max_items);
  auto request = request_of<Request>(args, limit);
  auto shaping = read_out(*source, args.table, std::move(index), read(source->service, std::move(request), args),
                          data::caps_for(state.mcp_config(), limit));
  co_return co_await std::move(shaping);
}

}  // namespace

Answer<data::ItemsOut> query(McpAppState state, data::QueryArgs args) {
  auto index = args.index;
  return page_tool<dynamo::QueryArgs>(
      std::move(state), std::move(args), std::move(index),
      [](const dynamo::DynamoService& service, dynamo::QueryArgs request, data::QueryArgs& a) {
        request.key_condition_expression = std::move(a.key_condition_expression);
        return service.query(a.index, std::move(request));
      });
}

Answer<data::ItemsOut> scan(McpAppState state, data::ScanArgs args) {
  return page_tool<dynamo::ScanArgs>(std::move(state), std::move(args), std::nullopt,
                                     [](const dynamo::DynamoService& service, dynamo::ScanArgs request,
                                        data::ScanArgs&) { return service.scan(std::move(request)); });
}

Answer<data::ItemsOut> run_saved_query(McpAppState state, data::RunSavedQueryArgs args) {
  auto resolving = visibility::resolve_visible_source(state, args.source, args.table);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{invalid(std::move(source).error())};

  auto saved = state.saved_queries(args.source);
  auto stored = saved.find(args.table);
  auto chosen = find_saved_query(stored == saved.end() ? std::vector<dynamo::saved_query::SavedQuery>{}
                                                       : stored->second,
                                 args.query, args.table);
  if (!chosen) co_return common::Err{invalid(std::move(chosen).error())};

  auto describing = source->service.describe_table_raw(args.table);
  auto described = co_await std::move(describing);
  if (!described) co_return common::Err{internal(std::move(described).error())};
  auto keys = dynamo::saved_query::index_keys_from_describe(*described, chosen->index_name);
  if (!keys) co_return common::Err{invalid(std::move(keys).error())};
  dynamo::saved_query::ParamValues values(args.params.begin(), args.params.end());
  auto resolved = dynamo::saved_query::resolve_saved_query(*chosen, *keys, values);
  if (!resolved) co_return common::Err{invalid(dynamo::fill(kSavedQueryFailed, {chosen->name, resolved.error()}))};

  auto config = state.mcp_config();
  std::uint64_t requested = args.max_items ? args.max_items->v : chosen->query_limit;
  auto limit = request_limit(std::min(requested, config.max_items_or_default()));
  dynamo::QueryArgs request{.table = args.table,
                            .key_condition_expression = std::move(resolved->key_condition_expression),
                            .expression_attribute_values = std::move(resolved->expression_attribute_values),
                            .expression_attribute_names = std::move(resolved->expression_attribute_names),
                            .limit = limit,
                            .exclusive_start_key = start_key(std::move(args.exclusive_start_key))};
  auto shaping = read_out(*source, args.table, resolved->index_name,
                          source->service.query(resolved->index_name, std::move(request)),
                          data::Caps{static_cast<std::uint64_t>(limit), config.max_bytes_or_default()});
  co_return co_await std::move(shaping);
}

Answer<data::ItemOut> get_item(McpAppState state, data::GetItemArgs args) {
  auto resolving = visibility::resolve_visible_source(state, args.source, args.table);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{invalid(std::move(source).error())};
  auto reading = source->service.get_item(args.table, std::move(args.key), std::move(args.projection_expression));
  auto read = co_await std::move(reading);
  if (!read) co_return common::Err{internal(std::move(read).error())};
  co_return data::ItemOut{sources::tag_for(args.source, source->policy, args.table), std::move(read->item)};
}

Answer<data::ItemsOut> batch_get_item(McpAppState state, data::BatchGetArgs args) {
  auto resolving = visibility::resolve_visible_source(state, args.source, args.table);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{invalid(std::move(source).error())};
  auto reading =
      source->service.batch_get_item(args.table, std::move(args.keys), std::move(args.projection_expression));
  auto read = co_await std::move(reading);
  if (!read) co_return common::Err{internal(std::move(read).error())};

  auto caps = data::caps_for(state.mcp_config(), std::nullopt);
  auto capped = data::cap_items_sized(std::move(read->items), caps.max_items, caps.max_bytes);
  data::ItemsOut out{.tag = sources::tag_for(args.source, source->policy, args.table),
                     .items = std::move(capped.items)};
  out.count = out.items.size();
  // Keys the data source still left unread make the answer as partial as a cut one; both
  // are listed, so that the assistant can ask for them again.
  out.truncated = capped.truncated || !read->unprocessed_keys.empty();
  if (out.truncated) {
    std::vector<data::Value> keys;
    if (!capped.dropped.empty()) {
      auto looking = position_keys(source->service, args.table, std::nullopt);
      auto names = co_await std::move(looking);
      if (!names) co_return common::Err{internal(std::move(names).error())};
      for (const data::Value& item : capped.dropped) keys.push_back(data::key_of(item, *names));
    }
    for (data::Value& key : read->unprocessed_keys) keys.push_back(std::move(key));
    out.unprocessed_keys = std::move(keys);
  }
  co_return out;
}

}  // namespace quorvane::mcp::tools
