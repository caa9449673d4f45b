// The source, context and table tools, and what the other tools share.
#include "src/mcp/tools.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "src/dynamo/connection_policy.h"
#include "src/lib/app_data_dir.h"
#include "src/mcp/visibility.h"

namespace quorvane::mcp::tools {

std::int32_t request_limit(std::uint64_t requested) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // Clamps while the count is still 64 bits wide. Narrowing first would turn 4294967296 into 0,
  // where the clamp gives 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(requested, 1, kLargest));
}

common::Result<dynamo::saved_query::SavedQuery> find_saved_query(
    const std::vector<dynamo::saved_query::SavedQuery>& queries, const std::string& query, const std::string& table) {
  // The whole list is searched by id before any name is looked at, so an id wins even over an
  // earlier query that has the same text as its name.
  for (const auto& q : queries) {
    if (q.id == query) return q;
  }
  // Holds pointers into `queries`, which are good only for the length of this call; the result is
  // copied out.
  std::vector<const dynamo::saved_query::SavedQuery*> named;
  for (const auto& q : queries) {
    if (q.name == query) named.push_back(&q);
  }
  if (named.size() == 1) return *named.front();
  std::string list;
  if (named.empty()) {
    for (const auto& q : queries) {
      if (!list.empty()) list += ", ";
      list += q.name + " (" + q.id + ")";
    }
    // The arguments follow the order of the placeholders: query, then table here, but table, then
    // query in the ambiguous message below.
    return common::Err{dynamo::fill(kUnknownSavedQuery, {query, table, list})};
  }
  // Lists ids without names, since every entry here has the same name.
  for (const auto* q : named) {
    if (!list.empty()) list += ", ";
    list += q->id;
  }
  return common::Err{dynamo::fill(kAmbiguousSavedQuery, {table, query, list})};
}

Answer<data::ServerInfoOutput> server_info(McpAppState) {
  co_return data::ServerInfoOutput{.version = lib::kAppVersion};
}

Answer<sources::SourceListOutput> list_sources(McpAppState state) {
  sources::SourceListOutput out;
  auto ids = dynamo::connection_policy::exposed_connection_ids(state.policies());
  // One source after the other: a source's listing is awaited before the next. The count is
  // what list_tables would list; when the source cannot be listed, its visible annotations.
  for (const std::string& id : ids) {
    // Policy and context come from the state and not from the resolved source, because the source
    // still gets its row when resolving fails.
    auto policy = state.policy(id);
    auto context = state.context(id);
    // Empty means that no listing was obtained, which is different from a listing with 0 visible
    // tables.
    std::optional<std::uint64_t> listed;
    auto resolving = state::resolve_source(state, id);
    auto source = co_await std::move(resolving);
    if (source) {
      auto listing = source->service.list_tables();
      auto names = co_await std::move(listing);
      // A failed listing is not returned as an error, so one unreachable source doesn't cost the
      // caller the others.
      if (names) listed = visibility::visible_tables(*names, context, policy.expose_all_tables).size();
    }
    std::uint64_t count = 0;
    if (listed) {
      count = *listed;
    } else if (!policy.expose_all_tables) {
      // Adds 1 for each visible annotation. This branch is skipped when all tables are exposed,
      // where the count stays 0 without a listing.
      for (const auto& [name, annotation] : context.annotations) count += visibility::is_visible(name, context, false);
    }
    out.sources.push_back(sources::SourceInfo{id, sources::identity_of(id), sources::access_text(policy.access),
                                              count, context.instructions});
  }
  co_return out;
}

Answer<sources::SourceContext> get_source_context(McpAppState state, data::SourceArg args) {
  auto resolving = state::resolve_source(state, args.source);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{RpcError{kInvalidParams, std::move(source).error()}};
  co_return sources::source_context_view(source->context, state.saved_queries(args.source),
                                         source->policy.expose_all_tables);
}

Answer<data::ListTablesOut> list_tables(McpAppState state, data::SourceOnlyArg args) {
  auto resolving = state::resolve_source(state, args.source);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{RpcError{kInvalidParams, std::move(source).error()}};
  auto listing = source->service.list_tables();
  auto names = co_await std::move(listing);
  // By now the source has been resolved, so a failure is the data source's own and gets the
  // internal code, not the invalid-parameters one.
  if (!names) co_return common::Err{RpcError{kInternalError, std::move(names).error()}};

  data::ListTablesOut out{.tag = sources::tag_for(args.source, source->policy, std::nullopt)};
  for (auto& name : visibility::visible_tables(*names, source->context, source->policy.expose_all_tables)) {
    auto annotation = source->context.annotations.find(name);
    // A table can be visible without an annotation when the source exposes all its tables; it is
    // then listed with an empty description.
    std::string description =
        annotation == source->context.annotations.end() ? std::string() : annotation->second.description;
    // The name is moved last, because the lookup above still needs it.
    out.tables.push_back(data::TableEntry{std::move(name), std::move(description)});
  }
  co_return out;
}

Answer<data::DescribeTableOut> describe_table(McpAppState state, data::TableArg args) {
  // Checks the table's visibility along with the source, so a hidden table is refused before the
  // data source is asked to describe it.
  auto resolving = visibility::resolve_visible_source(state, args.source, args.table);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{RpcError{kInvalidParams, std::move(source).error()}};
  auto describing = source->service.describe_table_raw(args.table);
  auto described = co_await std::move(describing);
  if (!described) co_return common::Err{RpcError{kInternalError, std::move(described).error()}};

  data::DescribeTableOut out{.tag = sources::tag_for(args.source, source->policy, args.table),
                             .schema = data::table_output_to_json(*described)};
  // The annotation counts whatever its `exposed` flag: the table is visible by now.
  if (auto annotation = source->context.annotations.find(args.table);
      annotation != source->context.annotations.end()) {
    // Without an annotation, both fields keep their default values.
    out.index_purposes = annotation->second.indexes;
    out.description = annotation->second.description;
  }
  co_return out;
}

}  // namespace quorvane::mcp::tools
