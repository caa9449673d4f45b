/*
 * Pairs each tool name with the schema documents of its argument and result records. The two
 * templates build a document when its record type is first asked for and keep it for the life of
 * the process; the table of tools holds pointers to these, not copies. Listing and lookup both go
 * through that one table, so the first call of either builds the whole set.
 */
#include "src/mcp/schemas.h"

#include <array>
#include <string>

#include "src/mcp/args.h"
#include "src/mcp/data.h"
#include "src/mcp/sources.h"

namespace quorvane::mcp::schemas {

namespace {

using data::Direction;

template <class T>
const Schema& input_of() {
  static const Schema document = dynamo::json_schema::published(data::root_document<T, Direction::Input>());
  return document;
}

template <class T>
const Schema& output_of() {
  // There is one static per record type, so query, scan, batch_get_item and run_saved_query all
  // point to the same ItemsOut document.
  static const Schema document = dynamo::json_schema::published(data::root_document<T, Direction::Output>());
  return document;
}

const std::array<ToolDocuments, 14>& all_tools() {
  // The size must follow the rows: with fewer than 14, the remaining entries would hold null
  // documents.
  static const std::array<ToolDocuments, 14> tools{{
      {"server_info", &empty_arguments_schema(), &output_of<data::ServerInfoOutput>()},
      {"get_source_context", &input_of<data::SourceArg>(), &output_of<sources::SourceContext>()},
      {"list_tables", &input_of<data::SourceOnlyArg>(), &output_of<data::ListTablesOut>()},
      {"describe_table", &input_of<data::TableArg>(), &output_of<data::DescribeTableOut>()},
      {"query", &input_of<data::QueryArgs>(), &output_of<data::ItemsOut>()},
      {"scan", &input_of<data::ScanArgs>(), &output_of<data::ItemsOut>()},
      {"get_item", &input_of<data::GetItemArgs>(), &output_of<data::ItemOut>()},
      {"batch_get_item", &input_of<data::BatchGetArgs>(), &output_of<data::ItemsOut>()},
      {"run_saved_query", &input_of<data::RunSavedQueryArgs>(), &output_of<data::ItemsOut>()},
      {"put_item", &input_of<data::PutItemArgs>(), &output_of<data::WriteOut>()},
      {"update_item", &input_of<data::UpdateItemArgs>(), &output_of<data::WriteOut>()},
      {"delete_item", &input_of<data::DeleteItemArgs>(), &output_of<data::WriteOut>()},
      {"batch_write_item", &input_of<data::BatchWriteArgs>(), &output_of<data::BatchWriteOut>()},
      {"list_sources", &empty_arguments_schema(), &output_of<sources::SourceListOutput>()},
  }};
  return tools;
}

}  // namespace

std::span<const ToolDocuments> tool_documents() { return all_tools(); }

const ToolDocuments* find_tool(std::string_view name) {
  for (const ToolDocuments& tool : all_tools()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

const Schema& empty_arguments_schema() {
  // Built by hand and not through published(), so it has no "$schema" member.
  static const Schema schema = [] {
    Schema s = Schema::object();
    s["type"] = "object";
    s["properties"] = Schema::object();
    return s;
  }();
  return schema;
}

}  // namespace quorvane::mcp::schemas
