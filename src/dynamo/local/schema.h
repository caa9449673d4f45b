// Conversions between the cloud client's table description (the DynamoDB DescribeTable
// JSON) and the engine's typed CreateTable request, for cloning a table into a local
// database: key schema, attribute definitions and secondary indexes are kept; billing is
// always on demand and nothing else of the description (capacity, streams, encryption,
// class, protection, tags) reaches the new table.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/create_table/request.h"
#include "engine/types/definitions.h"

namespace quorvane::dynamo::local::schema {

inline constexpr std::string_view kSourceTableNoName = "source table has no name";
inline constexpr std::string_view kPayPerRequest = "PAY_PER_REQUEST";

// `table` is the TableDescription object (the "Table" member of DescribeTable's answer).
common::Result<tessaloy::actions::create_table::CreateTableRequest> aws_table_to_create_request(
    const common::json::Value& table);

// `projection` is an index's Projection object, or nullptr when it has none.
tessaloy::types::Projection unmap_projection(const common::json::Value* projection);

}  // namespace quorvane::dynamo::local::schema
