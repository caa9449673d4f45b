// The table schema file: one DescribeTable output (with or without its "Table" wrapper) or
// an array of them. load_schemas reads and checks it in a fixed order and hands back the
// tables in file order together with the parsed document, from which the importer builds
// each CreateTable request. Plain functions; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/create_table/request.h"

namespace tessaloy::import::schema {

struct TableSchema {
  std::string table_name;
  // Table name, key schema, attribute definitions and global indexes as the file gives
  // them; the rest absent.
  actions::create_table::CreateTableRequest request;

  // The attribute names of the key schema, in file order.
  std::vector<std::string> key_attribute_names() const;
};

struct LoadedSchemas {
  std::vector<TableSchema> schemas;
  common::json::Value document;
};

common::Result<LoadedSchemas> load_schemas(const std::filesystem::path& path);

common::Result<TableSchema> parse_describe_table_response(const common::json::Value& object);
common::Result<types::KeySchemaElement> parse_key_schema_element(const common::json::Value& element);
common::Result<types::AttributeDefinition> parse_attribute_definition(const common::json::Value& element);
common::Result<types::GlobalSecondaryIndex> parse_gsi(const common::json::Value& element);
common::Result<types::Projection> parse_projection(const common::json::Value& projection);

// A table description as DescribeTable writes it for an on-demand table, made readable as a
// CreateTable request: "BillingMode" taken from "BillingModeSummary" when absent, and a
// "ProvisionedThroughput" whose read and write units are both 0 (the table's and each
// global index's) removed. Other members are left as they are.
common::json::Value as_create_table_value(common::json::Value table);

}  // namespace tessaloy::import::schema
