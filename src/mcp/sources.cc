/*
 * Turns a source's policy, stored context and saved queries into the records an assistant
 * receives. The tag combines an identity derived from the id's prefix with the policy's access
 * name. The context view filters tables by visibility, then converts and orders their saved
 * queries. Every function builds its result from its arguments alone, so calls share no state.
 */
#include "src/mcp/sources.h"

#include <algorithm>
#include <utility>

#include "src/dynamo/resolve.h"
#include "src/mcp/visibility.h"

namespace quorvane::mcp::sources {

namespace {

constexpr std::string_view kBetween = "between";

}  // namespace

std::string identity_of(std::string_view source_id) {
  // The match is on exact bytes at the start of the id, so a different case or a missing part of
  // the prefix gives the remote identity.
  return std::string(source_id.starts_with(dynamo::kLocalDbPrefix) ? kLocalIdentity : kRemoteIdentity);
}

std::string access_text(dynamo::Access access) {
  // The enumerator's number is the index into the name list, so the names must stay in the enum's
  // numeric order.
  return std::string(json_enum_names(access)[static_cast<size_t>(access)]);
}

SourceTag tag_for(const std::string& source_id, const dynamo::connection_policy::ConnectionPolicy& policy,
                  std::optional<std::string> table) {
  return SourceTag{source_id, identity_of(source_id), access_text(policy.access), std::move(table)};
}

SavedQueryView saved_query_view(const std::string& table, const dynamo::saved_query::SavedQuery& query) {
  SavedQueryView view;
  view.id = query.id;
  view.name = query.name;
  view.description = query.description;
  view.table = table;
  view.index = query.index_name;
  view.partition_key = query.partition_key_value;
  const bool between = query.sort_key_operator == kBetween;
  // A between query with only its upper bound set still has a condition; any other query
  // needs its own value.
  if (!query.sort_key_value.empty() || (between && !query.sort_key_value2.empty())) {
    SortKeyView sort_key{query.sort_key_operator, query.sort_key_value, std::nullopt};
    // An empty upper bound is still set here, so it is written as "" while other operators have no
    // value2 at all.
    if (between) sort_key.value2 = query.sort_key_value2;
    view.sort_key = std::move(sort_key);
  }
  view.limit = query.query_limit;
  view.params = query.params;
  return view;
}

SourceContext source_context_view(
    const dynamo::context_store::ConnectionContext& context,
    const std::map<std::string, std::vector<dynamo::saved_query::SavedQuery>>& saved_queries,
    bool expose_all_tables) {
  SourceContext out;
  // The annotations are a map by table name, so the summaries come out in byte order.
  for (const auto& [table, annotation] : context.annotations) {
    if (!expose_all_tables && !annotation.exposed) continue;
    out.annotated_tables.push_back(TableSummary{table, annotation.description, annotation.indexes});
  }
  for (const auto& [table, queries] : saved_queries) {
    if (!visibility::is_visible(table, context, expose_all_tables)) continue;
    // Marks where this table's queries begin, so the sort below reorders only them and leaves the
    // tables in map order. With three queries already listed, sorting starts at index 3.
    const size_t first = out.saved_queries.size();
    for (const auto& query : queries) out.saved_queries.push_back(saved_query_view(table, query));
    std::stable_sort(out.saved_queries.begin() + static_cast<std::ptrdiff_t>(first), out.saved_queries.end(),
                     [](const SavedQueryView& a, const SavedQueryView& b) { return a.name < b.name; });
  }
  out.instructions = context.instructions;
  out.onetable = context.onetable;
  return out;
}

}  // namespace quorvane::mcp::sources
