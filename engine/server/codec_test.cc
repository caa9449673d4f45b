#include "engine/server/codec.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaloy::server {
namespace {

using errors::ErrorKind;

struct ReaderFailureCase {
  std::string failure;
  std::string body;
  ErrorKind kind;
  std::string message;
};

constexpr auto V = ErrorKind::Validation;
constexpr auto S = ErrorKind::Serialization;

TEST(ReaderFailureMapping, ClassifiesAndRewordsFailureTexts) {
  // A body whose byte 39 (column 40) is chosen per case.
  auto body_with = [](char c) {
    std::string b(60, ' ');
    b[39] = c;
    return b;
  };
  const std::vector<ReaderFailureCase> cases = {
      {"VALIDATION:The parameter 'TableName' is required but was not present in the request at line 1 column 2",
       "{}", V, "The parameter 'TableName' is required but was not present in the request"},
      {"VALIDATION:TableName must be at least 3 characters long and at most 255 characters long", "", V,
       "TableName must be at least 3 characters long and at most 255 characters long"},
      {"missing field `ShardIterator` at line 1 column 2", "{}", V, "missing field `ShardIterator` at line 1 column 2"},
      {"unknown variant `X`, expected `HASH` or `RANGE` at line 1 column 9", "", V,
       "unknown variant `X`, expected `HASH` or `RANGE` at line 1 column 9"},
      {"invalid type: null, expected a string at line 1 column 20", "", V,
       "invalid type: null, expected a string at line 1 column 20"},
      {"empty AttributeValue object at line 3 column 7", "", V,
       "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      {"VALIDATION:Supplied AttributeValue has more than one datatypes set, must contain exactly one of the "
       "supported datatypes at line 1 column 30",
       "", V,
       "Supplied AttributeValue has more than one datatypes set, must contain exactly one of the supported "
       "datatypes"},
      {"Supplied AttributeValue is empty, must contain exactly one of the supported datatypes at line 1 column 9",
       "", V, "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      // A quoted request text counts too.
      {"invalid type: string \"missing field\", expected u32 at line 1 column 5", "", V,
       "invalid type: string \"missing field\", expected u32 at line 1 column 5"},
      {"invalid type: boolean `true`, expected a string at line 1 column 18", "", S,
       "TRUE_VALUE cannot be converted to String"},
      {"invalid type: boolean `false`, expected a string at line 1 column 18", "", S,
       "FALSE_VALUE cannot be converted to String"},
      {"invalid type: floating point `1.5`, expected a string at line 1 column 18", "", S,
       "DECIMAL_VALUE cannot be converted to String"},
      {"invalid type: integer `5`, expected a string at line 1 column 18", "", S,
       "NUMBER_VALUE cannot be converted to String"},
      {"invalid type: sequence, expected a string at line 1 column 18", "", S,
       "Unrecognized collection type class java.lang.String"},
      {"invalid type: map, expected a string at line 1 column 18", "", S,
       "Start of structure or map found where not expected"},
      {"invalid type: map, expected a sequence at line 1 column 3", "", S,
       "Start of structure or map found where not expected"},
      {"invalid type: integer `1`, expected a sequence at line 1 column 3", "", S, "Unexpected field type"},
      {"invalid type: string \"x\", expected a boolean at line 1 column 3", "", S,
       "Unexpected token received from parser"},
      {"invalid type: floating point `1.5`, expected a boolean", "", S,
       "DECIMAL_VALUE cannot be converted to Boolean"},
      {"invalid type: integer `1`, expected a boolean", "", S, "NUMBER_VALUE cannot be converted to Boolean"},
      {"invalid type: sequence, expected a boolean", "", S, "Unrecognized collection type class java.lang.Boolean"},
      {"invalid type: map, expected a boolean", "", S, "Start of structure or map found where not expected"},
      {"invalid type: string \"10\", expected i64 at line 1 column 9", "", S,
       "STRING_VALUE cannot be converted to Long"},
      {"invalid type: boolean `true`, expected u64", "", S, "TRUE_VALUE cannot be converted to Long"},
      {"invalid type: boolean `false`, expected i64", "", S, "FALSE_VALUE cannot be converted to Long"},
      {"invalid type: sequence, expected i64", "", S, "Unrecognized collection type class java.lang.Long"},
      {"invalid type: map, expected u64", "", S, "Start of structure or map found where not expected"},
      {"invalid type: sequence, expected struct KeySchemaElement at line 1 column 4", "", S,
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.KeySchemaElement"},
      {"invalid type: sequence, expected struct KeySchemaElementRaw at line 1 column 4", "", S,
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.KeySchemaElement"},
      {"invalid type: sequence, expected struct Unlisted at line 1 column 4", "", S, "sequence"},
      {"invalid type: map, expected struct Unlisted", "", S, "Start of structure or map found where not expected"},
      {"invalid type: integer `3`, expected struct Tag", "", S, "Unexpected field type"},
      {"invalid type: boolean `true`, expected a map", "", S, "Unexpected field type"},
      {"invalid type: sequence, expected a map at line 1 column 9", "", S, "sequence"},
      // An integer member given a decimal: the found description.
      {"invalid type: floating point `2.5`, expected u32 at line 1 column 12", "", S, "floating point `2.5`"},
      {"invalid type: no separator here", "", S, "invalid type: no separator here"},
      {"invalid length 1, expected struct AttributeDefinition with 2 elements at line 1 column 30", "", S,
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeDefinition"},
      {"invalid length 0, expected struct Other with 2 elements at line 1 column 3", "", S,
       "Start of structure or map found where not expected"},
      {"expected string for S at line 1 column 40", body_with('7'), S, "NUMBER_VALUE cannot be converted to String"},
      {"expected string for S at line 1 column 40", body_with('-'), S, "NUMBER_VALUE cannot be converted to String"},
      {"expected string for N at line 1 column 40", body_with('f'), S, "FALSE_VALUE cannot be converted to String"},
      {"expected string for B at line 1 column 40", body_with('}'), S, "TRUE_VALUE cannot be converted to String"},
      {"expected string for S at line 1 column 0", body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      {"expected string for S at line 1 column 61", body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      {"expected string for S at line 1 column +40", body_with('7'), S, "NUMBER_VALUE cannot be converted to String"},
      {"expected string for S at line 1 column -40", body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      {"expected string for S at line 1 column 99999999999999999999999", body_with('7'), S,
       "TRUE_VALUE cannot be converted to String"},
      // The column counts in the whole body; the line is not used.
      {"expected value at line 3 column 5", "{\n\n1234", S, "NUMBER_VALUE cannot be converted to String"},
      {"expected array for L at line 1 column 20", "", S, "expected array for L at line 1 column 20"},
      {"invalid value: integer `5000000000`, expected u32 at line 1 column 20", "", S,
       "invalid value: integer `5000000000`, expected u32 at line 1 column 20"},
      {"", "", S, ""},
  };
  for (const auto& c : cases) {
    auto e = map_reader_failure(c.failure, c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.failure;
    EXPECT_EQ(e.message(), c.message) << c.failure;
  }
}

TEST(ReaderFailureMapping, PositionRemovalNeedsColumnAfterTheLastAtLine) {
  EXPECT_EQ(strip_json_error_position("bad at line 1 column 2"), "bad");
  EXPECT_EQ(strip_json_error_position(" at line 1 column 2"), "");
  EXPECT_EQ(strip_json_error_position("a at line x at line 4 column 9"), "a at line x");
  EXPECT_EQ(strip_json_error_position("bad at line 1"), "bad at line 1");
  EXPECT_EQ(strip_json_error_position("no position"), "no position");
}

TEST(ReaderFailureMapping, ClassTableTakesExactNamesAndRawVariants) {
  EXPECT_EQ(map_struct_to_dynamo_class("CreateGsiAction"),
            "com.amazonaws.dynamodb.v20120810.CreateGlobalSecondaryIndexAction");
  EXPECT_EQ(map_struct_to_dynamo_class("TagRaw"), "com.amazonaws.dynamodb.v20120810.Tag");
  EXPECT_FALSE(map_struct_to_dynamo_class("tag"));
  EXPECT_FALSE(map_struct_to_dynamo_class("TagRawRaw"));
  EXPECT_FALSE(map_struct_to_dynamo_class("Raw"));
}

// Records read with the project's reader, to check the mapping on the texts it produces.
struct KeySchemaElement {
  std::string attribute_name;
  std::string key_type;
  static constexpr std::string_view json_name = "KeySchemaElement";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("AttributeName", &KeySchemaElement::attribute_name),
                           common::json::field("KeyType", &KeySchemaElement::key_type));
  }
};

struct ProbeRequest {
  std::string table_name;
  std::optional<bool> consistent_read;
  std::optional<int64_t> limit;
  std::optional<std::vector<KeySchemaElement>> key_schema;
  std::optional<std::vector<std::string>> attributes_to_get;
  static constexpr std::string_view json_name = "ProbeRequest";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableName", &ProbeRequest::table_name),
                           common::json::field("ConsistentRead", &ProbeRequest::consistent_read),
                           common::json::field("Limit", &ProbeRequest::limit),
                           common::json::field("KeySchema", &ProbeRequest::key_schema),
                           common::json::field("AttributesToGet", &ProbeRequest::attributes_to_get));
  }
};

TEST(Deserialize, MapsTheReaderOwnFailures) {
  struct Wire {
    std::string body;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Wire> cases = {
      {R"({})", V, "missing field `TableName` at line 1 column 2"},
      {R"({"TableName":true})", S, "TRUE_VALUE cannot be converted to String"},
      {R"({"TableName":"t","ConsistentRead":"yes"})", S, "Unexpected token received from parser"},
      {R"({"TableName":"t","Limit":"10"})", S, "STRING_VALUE cannot be converted to Long"},
      {R"({"TableName":"t","Limit":2.5})", S, "floating point `2.5`"},
      {R"({"TableName":"t","KeySchema":{}})", S, "Start of structure or map found where not expected"},
      {R"({"TableName":"t","KeySchema":[5]})", S, "Unexpected field type"},
      {R"({"TableName":"t","KeySchema":[["a"]]})", S,
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.KeySchemaElement"},
      {R"({"TableName":"t","AttributesToGet":[1]})", S, "NUMBER_VALUE cannot be converted to String"},
      {R"({"TableName":null})", V, "invalid type: null, expected a string at line 1 column 17"},
      // A record given as a too-short array, with a name outside the class table.
      {R"([])", S, "Start of structure or map found where not expected"},
  };
  for (const auto& c : cases) {
    auto r = deserialize<ProbeRequest>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind(), c.kind) << c.body;
    EXPECT_EQ(r.error().message(), c.message) << c.body;
  }
  auto ok = deserialize<ProbeRequest>(R"({"TableName":"t","Limit":3})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->table_name, "t");
  EXPECT_EQ(ok->limit, 3);
}

TEST(Serialize, WritesCompactJsonWithoutAbsentMembers) {
  ProbeRequest r;
  r.table_name = "t";
  r.key_schema = std::vector<KeySchemaElement>{{"pk", "HASH"}};
  auto body = serialize(r);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"TableName":"t","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})");
}

}  // namespace
}  // namespace tessaloy::server
