/*
 * Turns failed reads of tool arguments into protocol errors and looks up shared member
 * descriptions. A value that is not an object gets its text from arguments_not_an_object, and that
 * text, like the record reader's own, then passes through invalid_parameters.
 */
#include "src/mcp/args.h"

#include <array>

#include "common/json/unexpected.h"
#include "common/json/value_reader.h"
#include "src/dynamo/service.h"

namespace quorvane::mcp::data {

// For the array ["s","t"] read as TableArg this gives "invalid type: sequence, expected struct
// TableArg".
std::string arguments_not_an_object(const Value& arguments, std::string_view record_name) {
  return common::json::invalid_type_text(common::json::ValueReader::unexpected_of(arguments),
                                         "struct " + std::string(record_name));
}

std::string_view common_input_doc(std::string_view name) {
  // The size must follow the rows: too small does not compile, too large adds entries with an
  // empty name.
  static constexpr std::array<MemberDoc, 13> docs{{
      {"source", kSourceIdDescription},
      {"table", "The table's name (from list_tables)."},
      {"keyConditionExpression", "DynamoDB key condition expression, e.g. `pk = :p AND sk > :s`."},
      {"expressionAttributeValues", R"(Plain-JSON values for the expression's placeholders, e.g. {":p":"user#1"}.)"},
      {"expressionAttributeNames", R"(Attribute names for the expression's `#name` placeholders, e.g. {"#s":"status"}.)"},
      {"filterExpression", "DynamoDB filter expression applied to the items read (they still count against the "
                           "read)."},
      {"maxItems", "Maximum items to return in this page; the server's cap applies when omitted."},
      {"exclusiveStartKey", kStartKeyDescription},
      {"key", kKeyDescription},
      {"keys", kKeysDescription},
      {"projectionExpression", "DynamoDB projection expression naming the attributes to return; omit for all."},
      {"updateExpression", "DynamoDB update expression, e.g. `SET v = :v REMOVE old`."},
      {"operations", "The writes, in order: each a put of a full item or a delete by key."},
  }};
  // Names match exactly, and one not listed, such as "index", gives an empty view.
  for (const MemberDoc& d : docs) {
    if (d.name == name) return d.description;
  }
  return {};
}

RpcError invalid_parameters(std::string_view reader_text) {
  return RpcError{kInvalidParams, dynamo::fill(kDeserializeFailed, {reader_text})};
}

}  // namespace quorvane::mcp::data
