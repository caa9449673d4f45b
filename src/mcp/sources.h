// What an assistant sees of a source: the provenance tag every tool result about one source
// carries (`SourceTag`), one exposed source in the source list (`SourceInfo`), and a
// source's context with its visible annotated tables and saved queries (`SourceContext`).
//
//   SourceTag tag = tag_for(resolved.source, resolved.policy, args.table);
//   SourceContext view = source_context_view(resolved.context, state.saved_queries(id),
//                                            resolved.policy.expose_all_tables);
//   common::json::Value result = data::to_json(std::move(view));
//
// Records are output records: written as JSON values (data::to_json) with their schemas
// made from the same declarations (data::root_document), never read back. Everything here
// copies and arranges values the caller read for the current call; nothing is kept.
//
// Thread safety: pure functions and plain records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "src/dynamo/connection_policy.h"
#include "src/dynamo/context_store.h"
#include "src/dynamo/onetable.h"
#include "src/dynamo/saved_query.h"
#include "src/mcp/record_schema.h"

namespace quorvane::mcp::sources {

using common::json::field;
using data::MemberDoc;

// `SourceTag`'s and `SourceInfo`'s identity of a source.
inline constexpr std::string_view kLocalIdentity = "local";
inline constexpr std::string_view kRemoteIdentity = "remote";

struct SourceTag {
  std::string source;
  std::string identity;
  std::string access;                // "readOnly" or "readWrite"
  std::optional<std::string> table;  // absent in a result about no single table

  bool operator==(const SourceTag&) const = default;
  static constexpr std::string_view json_name = "SourceTag";
  static constexpr std::string_view json_description = "A provenance tag attached to every tool result.";
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &SourceTag::source), field("identity", &SourceTag::identity),
                           field("access", &SourceTag::access), field("table", &SourceTag::table));
  }
};

// "local" for "localdb:" and a database id (exact bytes), "remote" for every other id.
std::string identity_of(std::string_view source_id);
// "readOnly" or "readWrite", as the policy stores it.
std::string access_text(dynamo::Access access);

// The tag of a result about `source_id`; `table` when the result is about one table.
SourceTag tag_for(const std::string& source_id, const dynamo::connection_policy::ConnectionPolicy& policy,
                  std::optional<std::string> table);

// One exposed source in the source list.
struct SourceInfo {
  std::string id;
  std::string identity;
  std::string access;
  std::uint64_t table_count = 0;
  std::string instructions;

  bool operator==(const SourceInfo&) const = default;
  static constexpr std::string_view json_name = "SourceInfo";
  static constexpr std::string_view json_description = "One exposed source, as surfaced by `list_sources`.";
  static constexpr auto json_docs() {
    return std::array{
        MemberDoc{"identity", R"("local" (sandbox) or "remote" (real data).)"},
        MemberDoc{"access", R"("readOnly" or "readWrite".)"},
        MemberDoc{"tableCount", "The number of tables of the source you can see (as list_tables lists them)."},
        MemberDoc{"instructions", "Per-connection instructions (may be empty)."},
    };
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("id", &SourceInfo::id), field("identity", &SourceInfo::identity),
                           field("access", &SourceInfo::access), field("tableCount", &SourceInfo::table_count),
                           field("instructions", &SourceInfo::instructions));
  }
};

// The source-listing result: a tool's result must be an object, so the list is one member.
struct SourceListOutput {
  std::vector<SourceInfo> sources;

  bool operator==(const SourceListOutput&) const = default;
  static constexpr std::string_view json_name = "SourceListOutput";
  static constexpr std::string_view json_description =
      "The exposed sources, wrapped in an object because a tool's result must be one.";
  static constexpr auto json_fields() { return common::json::fields(field("sources", &SourceListOutput::sources)); }
};

// The sort-key condition of a saved query; `value2` only for "between".
struct SortKeyView {
  std::string op;
  std::string value;
  std::optional<std::string> value2;

  bool operator==(const SortKeyView&) const = default;
  static constexpr std::string_view json_name = "SortKeyView";
  static constexpr auto json_docs() {
    return std::array{
        MemberDoc{"operator", "One of `=`, `<`, `<=`, `>`, `>=`, `begins_with`, `between`."},
        MemberDoc{"value2", "Upper bound, for `between`."},
    };
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("operator", &SortKeyView::op), field("value", &SortKeyView::value),
                           field("value2", &SortKeyView::value2));
  }
};

// A saved query as an assistant sees it; key values keep their `${name}` blanks.
struct SavedQueryView {
  std::string id;
  std::string name;
  std::string description;           // left out when empty
  std::string table;
  std::optional<std::string> index;  // written as null for the table's own key
  std::string partition_key;
  std::optional<SortKeyView> sort_key;
  std::uint32_t limit = 0;
  std::vector<dynamo::saved_query::SavedQueryParam> params;

  bool operator==(const SavedQueryView&) const = default;
  static constexpr std::string_view json_name = "SavedQueryView";
  static constexpr std::string_view json_description =
      "A saved query as the AI sees it: enough to pick it and fill its blanks\n"
      "(`${name}` in the key values), which `run_saved_query` turns into a key condition.";
  static constexpr auto json_docs() {
    return std::array{
        MemberDoc{"index", "`None` = the table's primary index."},
        MemberDoc{"partitionKey", "Partition key value; may contain `${name}` blanks."},
        MemberDoc{"sortKey", "Sort-key condition, when the saved query has one."},
        MemberDoc{"limit", "Default item limit when `maxItems` isn't given (still capped by the server)."},
        MemberDoc{"params", "Every blank to supply in `run_saved_query`'s `params`."},
    };
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("id", &SavedQueryView::id), field("name", &SavedQueryView::name),
                           field("description", &SavedQueryView::description).skip_if_empty(),
                           field("table", &SavedQueryView::table),
                           field("index", &SavedQueryView::index).write_null(),
                           field("partitionKey", &SavedQueryView::partition_key),
                           field("sortKey", &SavedQueryView::sort_key), field("limit", &SavedQueryView::limit),
                           field("params", &SavedQueryView::params));
  }
};

// One visible annotated table.
struct TableSummary {
  std::string table;
  std::string description;
  std::map<std::string, std::string> indexes;  // index name to purpose

  bool operator==(const TableSummary&) const = default;
  static constexpr std::string_view json_name = "TableSummary";
  static constexpr auto json_docs() { return std::array{MemberDoc{"indexes", "index_name -> purpose."}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("table", &TableSummary::table), field("description", &TableSummary::description),
                           field("indexes", &TableSummary::indexes));
  }
};

// The context an assistant gets for a source.
struct SourceContext {
  std::string instructions;
  std::optional<dynamo::onetable::OneTableModel> onetable;
  std::vector<SavedQueryView> saved_queries;
  std::vector<TableSummary> annotated_tables;

  bool operator==(const SourceContext&) const = default;
  static constexpr std::string_view json_name = "SourceContext";
  static constexpr std::string_view json_description =
      "The context the AI gets for a source: instructions, OneTable model, the saved\n"
      "queries it can run, and per-table annotation summaries; visible tables only.";
  static constexpr auto json_fields() {
    return common::json::fields(field("instructions", &SourceContext::instructions),
                           field("onetable", &SourceContext::onetable),
                           field("savedQueries", &SourceContext::saved_queries),
                           field("annotatedTables", &SourceContext::annotated_tables));
  }
};

// The view of one saved query stored under `table`.
SavedQueryView saved_query_view(const std::string& table, const dynamo::saved_query::SavedQuery& query);

// The source's context as an assistant sees it: the annotated tables and the saved queries
// of the visible tables only (every table when `expose_all_tables`), tables in ascending
// byte order, a table's saved queries by name (stored order among equal names); the whole
// data model when there is one.
SourceContext source_context_view(
    const dynamo::context_store::ConnectionContext& context,
    const std::map<std::string, std::vector<dynamo::saved_query::SavedQuery>>& saved_queries,
    bool expose_all_tables);

}  // namespace quorvane::mcp::sources
