// The argument records of the assistant tools, read from a tool call's arguments object
// before the tool does anything else.
//
//   auto args = data::QueryArgs::from_tool_call(call);
//   if (!args) co_return common::Err{args.error()};  // -32602, the body does not run
//
// Reading follows the record reader (common/json/record.h) over the parsed arguments: members
// in ascending byte order of their names, matched exactly; unknown members skipped whatever
// their values; the first value of the wrong kind ends the reading; then the first required
// member missing, in declaration order. A JSON null counts as absent for an optional member
// (but not for `params`). Value members take any JSON value; whether it is an object is the
// tool's check. A `BatchWriteOp` is also read from the array [operation, item].
//
// Failures answer the JSON-RPC invalid-parameters error, "failed to deserialize parameters: {}"
// with the reader's text (which names no position).
//
// Thread safety: plain records and pure functions.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "src/mcp/record_schema.h"
#include "src/mcp/rpc_error.h"

namespace quorvane::mcp::data {

using common::json::field;
using common::json::usize;
using common::json::Value;

inline constexpr std::string_view kDeserializeFailed = "failed to deserialize parameters: {}";

// What a tool call hands its argument reader: the arguments object as the client sent it,
// or none.
struct ToolCallContext {
  std::optional<Value> arguments;
};

// Takes the arguments out of the call (none reads as {}) and reads the record `T`.
template <common::json::Record T>
common::Result<T, RpcError> read_tool_arguments(ToolCallContext& call);

// The member descriptions the schemas carry.
inline constexpr std::string_view kIndexDescription = "Optional GSI/LSI name; omit to query the base table.";
inline constexpr std::string_view kStartKeyDescription =
    "Pagination token from a previous result's `lastEvaluatedKey`. Omit for the\n"
    "first page; pass it back to fetch the next page, which starts right after\n"
    "the last item returned.";
inline constexpr std::string_view kKeyExampleDescription = R"(Plain-JSON key object, e.g. {"pk":"user#1"}.)";
inline constexpr std::string_view kKeysDescription = "Plain-JSON key objects.";
inline constexpr std::string_view kSourceIdDescription = "The source id (from list_sources).";
inline constexpr std::string_view kSavedQueryTableDescription = "The table the saved query belongs to.";
inline constexpr std::string_view kSavedQueryDescription =
    "The saved query's id (from get_source_context), or its name when that is\n"
    "unique within the table.";
inline constexpr std::string_view kParamsDescription =
    "A value for every blank listed in the saved query's `params`. Use \"\" to leave\n"
    "a blank empty (an empty sort-key blank widens the query).";
inline constexpr std::string_view kSavedQueryMaxItemsDescription =
    "Maximum items to return; defaults to the saved query's limit and never exceeds\n"
    "the server's cap.";
inline constexpr std::string_view kContinueDescription = "Continue from a previous call's `lastEvaluatedKey`.";
inline constexpr std::string_view kItemDescription = "Plain-JSON item object.";
inline constexpr std::string_view kKeyDescription = "Plain-JSON key object.";
inline constexpr std::string_view kOperationDescription = R"("put" or "delete".)";
inline constexpr std::string_view kOperationItemDescription = "Full item (for put) or key (for delete), plain JSON.";

// Every argument record reads itself from a tool call the same way.
template <class Derived>
struct ToolArguments {
  static common::Result<Derived, RpcError> from_tool_call(ToolCallContext& call) {
    return read_tool_arguments<Derived>(call);
  }
};

// list_tables
struct SourceOnlyArg : ToolArguments<SourceOnlyArg> {
  std::string source;

  static constexpr std::string_view json_name = "SourceOnlyArg";
  static constexpr auto json_fields() { return common::json::fields(field("source", &SourceOnlyArg::source)); }
};

// get_source_context: the same member, with a description in the schema.
struct SourceArg : ToolArguments<SourceArg> {
  std::string source;

  static constexpr std::string_view json_name = "SourceArg";
  static constexpr auto json_docs() { return std::array{MemberDoc{"source", kSourceIdDescription}}; }
  static constexpr auto json_fields() { return common::json::fields(field("source", &SourceArg::source)); }
};

// describe_table
struct TableArg : ToolArguments<TableArg> {
  std::string source;
  std::string table;

  static constexpr std::string_view json_name = "TableArg";
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &TableArg::source), field("table", &TableArg::table));
  }
};

struct QueryArgs : ToolArguments<QueryArgs> {
  std::string source;
  std::string table;
  std::optional<std::string> index;
  std::string key_condition_expression;
  std::optional<Value> expression_attribute_values;
  std::optional<Value> expression_attribute_names;
  std::optional<std::string> filter_expression;
  std::optional<usize> max_items;
  std::optional<Value> exclusive_start_key;

  static constexpr std::string_view json_name = "QueryArgs";
  static constexpr auto json_docs() {
    return std::array{MemberDoc{"index", kIndexDescription}, MemberDoc{"exclusiveStartKey", kStartKeyDescription}};
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &QueryArgs::source), field("table", &QueryArgs::table),
                           field("index", &QueryArgs::index),
                           field("keyConditionExpression", &QueryArgs::key_condition_expression),
                           field("expressionAttributeValues", &QueryArgs::expression_attribute_values),
                           field("expressionAttributeNames", &QueryArgs::expression_attribute_names),
                           field("filterExpression", &QueryArgs::filter_expression),
                           field("maxItems", &QueryArgs::max_items),
                           field("exclusiveStartKey", &QueryArgs::exclusive_start_key));
  }
};

struct ScanArgs : ToolArguments<ScanArgs> {
  std::string source;
  std::string table;
  std::optional<std::string> filter_expression;
  std::optional<Value> expression_attribute_values;
  std::optional<Value> expression_attribute_names;
  std::optional<usize> max_items;
  std::optional<Value> exclusive_start_key;

  static constexpr std::string_view json_name = "ScanArgs";
  static constexpr auto json_docs() { return std::array{MemberDoc{"exclusiveStartKey", kStartKeyDescription}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &ScanArgs::source), field("table", &ScanArgs::table),
                           field("filterExpression", &ScanArgs::filter_expression),
                           field("expressionAttributeValues", &ScanArgs::expression_attribute_values),
                           field("expressionAttributeNames", &ScanArgs::expression_attribute_names),
                           field("maxItems", &ScanArgs::max_items),
                           field("exclusiveStartKey", &ScanArgs::exclusive_start_key));
  }
};

struct GetItemArgs : ToolArguments<GetItemArgs> {
  std::string source;
  std::string table;
  Value key;
  std::optional<std::string> projection_expression;

  static constexpr std::string_view json_name = "GetItemArgs";
  static constexpr auto json_docs() { return std::array{MemberDoc{"key", kKeyExampleDescription}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &GetItemArgs::source), field("table", &GetItemArgs::table),
                           field("key", &GetItemArgs::key),
                           field("projectionExpression", &GetItemArgs::projection_expression));
  }
};

struct BatchGetArgs : ToolArguments<BatchGetArgs> {
  std::string source;
  std::string table;
  std::vector<Value> keys;
  std::optional<std::string> projection_expression;

  static constexpr std::string_view json_name = "BatchGetArgs";
  static constexpr auto json_docs() { return std::array{MemberDoc{"keys", kKeysDescription}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &BatchGetArgs::source), field("table", &BatchGetArgs::table),
                           field("keys", &BatchGetArgs::keys),
                           field("projectionExpression", &BatchGetArgs::projection_expression));
  }
};

struct RunSavedQueryArgs : ToolArguments<RunSavedQueryArgs> {
  std::string source;
  std::string table;
  std::string query;
  std::map<std::string, std::string> params;  // empty when not given
  std::optional<usize> max_items;
  std::optional<Value> exclusive_start_key;

  static constexpr std::string_view json_name = "RunSavedQueryArgs";
  static constexpr auto json_docs() {
    return std::array{MemberDoc{"source", kSourceIdDescription},
                      MemberDoc{"table", kSavedQueryTableDescription},
                      MemberDoc{"query", kSavedQueryDescription},
                      MemberDoc{"params", kParamsDescription},
                      MemberDoc{"maxItems", kSavedQueryMaxItemsDescription},
                      MemberDoc{"exclusiveStartKey", kContinueDescription}};
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &RunSavedQueryArgs::source), field("table", &RunSavedQueryArgs::table),
                           field("query", &RunSavedQueryArgs::query),
                           field("params", &RunSavedQueryArgs::params).or_default(),
                           field("maxItems", &RunSavedQueryArgs::max_items),
                           field("exclusiveStartKey", &RunSavedQueryArgs::exclusive_start_key));
  }
};

struct PutItemArgs : ToolArguments<PutItemArgs> {
  std::string source;
  std::string table;
  Value item;

  static constexpr std::string_view json_name = "PutItemArgs";
  static constexpr auto json_docs() { return std::array{MemberDoc{"item", kItemDescription}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &PutItemArgs::source), field("table", &PutItemArgs::table),
                           field("item", &PutItemArgs::item));
  }
};

struct UpdateItemArgs : ToolArguments<UpdateItemArgs> {
  std::string source;
  std::string table;
  Value key;
  std::string update_expression;
  std::optional<Value> expression_attribute_values;
  std::optional<Value> expression_attribute_names;

  static constexpr std::string_view json_name = "UpdateItemArgs";
  static constexpr auto json_docs() { return std::array{MemberDoc{"key", kKeyDescription}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &UpdateItemArgs::source), field("table", &UpdateItemArgs::table),
                           field("key", &UpdateItemArgs::key),
                           field("updateExpression", &UpdateItemArgs::update_expression),
                           field("expressionAttributeValues", &UpdateItemArgs::expression_attribute_values),
                           field("expressionAttributeNames", &UpdateItemArgs::expression_attribute_names));
  }
};

struct DeleteItemArgs : ToolArguments<DeleteItemArgs> {
  std::string source;
  std::string table;
  Value key;

  static constexpr std::string_view json_name = "DeleteItemArgs";
  static constexpr auto json_docs() { return std::array{MemberDoc{"key", kKeyDescription}}; }
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &DeleteItemArgs::source), field("table", &DeleteItemArgs::table),
                           field("key", &DeleteItemArgs::key));
  }
};

// One write of a batch; `operation` is not checked here (the batch tool decides).
struct BatchWriteOp {
  std::string operation;
  Value item;

  bool operator==(const BatchWriteOp&) const = default;
  static constexpr std::string_view json_name = "BatchWriteOp";
  static constexpr std::string_view json_description = "A single operation in a batch write request.";
  static constexpr auto json_docs() {
    return std::array{MemberDoc{"operation", kOperationDescription}, MemberDoc{"item", kOperationItemDescription}};
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("operation", &BatchWriteOp::operation), field("item", &BatchWriteOp::item));
  }
};

struct BatchWriteArgs : ToolArguments<BatchWriteArgs> {
  std::string source;
  std::string table;
  std::vector<BatchWriteOp> operations;

  static constexpr std::string_view json_name = "BatchWriteArgs";
  static constexpr std::string_view json_description = "Args for the batch_write_item MCP tool.";
  static constexpr auto json_fields() {
    return common::json::fields(field("source", &BatchWriteArgs::source), field("table", &BatchWriteArgs::table),
                           field("operations", &BatchWriteArgs::operations));
  }
};

// ---- the reader ----

// The reader's text for arguments that are neither an object nor absent (the protocol sends
// an object; anything else is read as nothing of the record).
std::string arguments_not_an_object(const Value& arguments, std::string_view record_name);
RpcError invalid_parameters(std::string_view reader_text);

template <common::json::Record T>
common::Result<T, RpcError> read_tool_arguments(ToolCallContext& call) {
  Value arguments = call.arguments ? std::move(*call.arguments) : Value::object();
  call.arguments.reset();
  if (arguments.is_null()) arguments = Value::object();
  // The record reader also takes a record as an array of its members; a tool's arguments
  // are an object only.
  if (!arguments.is_object()) return common::Err{invalid_parameters(arguments_not_an_object(arguments, T::json_name))};
  auto record = common::json::from_value<T>(arguments);
  if (!record) return common::Err{invalid_parameters(record.error().message())};
  return std::move(record).value();
}

}  // namespace quorvane::mcp::data
