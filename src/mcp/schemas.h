// The two JSON Schema documents (2020-12) every assistant tool publishes: the input schema
// of its argument record and the output schema of its result record, in their published
// form (no top-level "title" or "description"; nested definitions keep theirs). Built once
// per process at first use and shared read-only afterwards.
//
//   for (const auto& tool : mcp::schemas::tool_documents()) register(tool.name, *tool.input, *tool.output);
//
// Thread safety: the documents are built under the language's one-time initialisation and
// never change; any thread may read them.
#pragma once

#include <span>
#include <string_view>

#include "src/mcp/record_schema.h"

namespace quorvane::mcp::schemas {

using data::Schema;

struct ToolDocuments {
  std::string_view name;
  const Schema* input;
  const Schema* output;
};

// The fourteen tools in registration order: server_info, get_source_context, list_tables,
// describe_table, query, scan, get_item, batch_get_item, run_saved_query, put_item,
// update_item, delete_item, batch_write_item, list_sources.
std::span<const ToolDocuments> tool_documents();

// The documents of one tool by its exact name, or nullptr.
const ToolDocuments* find_tool(std::string_view name);

// The input schema of a tool without arguments: {"type": "object", "properties": {}}.
const Schema& empty_arguments_schema();

}  // namespace quorvane::mcp::schemas
