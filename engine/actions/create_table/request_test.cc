/*
 * Checks how a CreateTable request is read from JSON text and from a parsed value, and how a
 * response is written. Both forms go through RawRequest and then the validation stage, so a
 * failure may come from either: reading failures from text carry a line and column, those from a
 * value do not, and validation failures start with "VALIDATION:" and have no position. The
 * expected texts therefore also pin the order of the steps: reading first, then validation, then
 * the check for trailing text. StreamSpecification is tested on its own as well, because it can be
 * read alone.
 */
#include "engine/actions/create_table/request.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaloy::actions::create_table {
namespace {

using common::json::Value;

// A request that passes both reading stages.
constexpr const char* kValid =
    R"({"TableName":"orders","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
    R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}]})";

// Returns the printed error, including its position or its "VALIDATION:" prefix. On an unexpected
// success the expectation fails and an empty string comes back, so error() is not called on a good
// result.
std::string text_failure(std::string_view text) {
  auto r = CreateTableRequest::deserialize(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().to_string();
}

// Same text, but parsed first, so the value overload is chosen. The text must be well-formed JSON,
// as syntax faults are not what this path reports.
std::string value_failure(std::string_view text) {
  auto r = CreateTableRequest::deserialize(Value::parse(text));
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().to_string();
}

TEST(CreateTableReading, ValidRequestBothForms) {
  auto from_text = CreateTableRequest::deserialize(std::string_view(kValid));
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(from_text->table_name, "orders");
  ASSERT_EQ(from_text->key_schema.size(), 1u);
  EXPECT_EQ(from_text->key_schema[0].attribute_name, "pk");
  EXPECT_FALSE(from_text->global_secondary_indexes);
  auto from_value = CreateTableRequest::deserialize(Value::parse(kValid));
  ASSERT_TRUE(from_value);
  // The defaulted comparison covers every member, the inherited settings included, so a member
  // read by only one of the two forms would show here.
  EXPECT_EQ(*from_text, *from_value);
}

// The snake_case names are accepted inside StreamSpecification. The last two members differ from
// known names only in letter case and are skipped without a look at their types: read as the real
// members, the text in "Enabled" and the array in "tableName" would both be refused.
TEST(CreateTableReading, TypedMembersPassThrough) {
  auto r = CreateTableRequest::deserialize(std::string_view(
      R"({"TableName":"orders","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
      R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],)"
      R"("StreamSpecification":{"stream_enabled":true,"stream_view_type":"KEYS_ONLY"},)"
      R"("SSESpecification":{"Enabled":true},"TableClass":"STANDARD","Tags":[{"Key":"k","Value":"v"}],)"
      R"("DeletionProtectionEnabled":true,"OnDemandThroughput":{"MaxReadRequestUnits":5},)"
      R"("SseSpecification":{"Enabled":"not read"},"tableName":[1,{"deep":[[[]]]}]})"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->stream_specification, (StreamSpecification{true, "KEYS_ONLY"}));
  ASSERT_TRUE(r->sse_specification);
  EXPECT_EQ(r->sse_specification->enabled, true);
  EXPECT_EQ(r->table_class, "STANDARD");
  ASSERT_TRUE(r->tags);
  EXPECT_EQ(r->tags->at(0).value, "v");
  EXPECT_EQ(r->deletion_protection_enabled, true);
  EXPECT_EQ(r->on_demand_throughput->max_read_request_units, 5);
}

// Names match exactly, so "SseSpecification" is an unknown member. The request succeeds and the
// setting stays absent, with no failure to tell the caller.
TEST(CreateTableReading, MisspelledSseMemberIsIgnored) {
  auto r = CreateTableRequest::deserialize(std::string_view(
      R"({"TableName":"orders","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
      R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"SseSpecification":{"Enabled":true}})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->sse_specification);
}

// The column is that of the last character consumed when the fault was found. In the first case
// the second "TableName" key ends at column 29, so the duplicate is reported before its value is
// read, and the earlier null counts as an occurrence. A repeat under the alias counts too and is
// reported by the main name, "StreamEnabled". The two "Unknown" cases show that a skipped member
// is still checked for syntax.
TEST(CreateTableReading, TextFailuresCarryThePosition) {
  const struct {
    const char* text;
    const char* failure;
  } cases[] = {
      {R"({"TableName":null,"TableName":"abc"})", "duplicate field `TableName` at line 1 column 29"},
      {R"({"TableName":"abc","DeletionProtectionEnabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 52"},
      {R"({"TableName":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"("orders")", "invalid type: string \"orders\", expected struct RawRequest at line 1 column 8"},
      {R"({"TableName":"abc","StreamSpecification":{}})",
       "missing field `StreamEnabled` at line 1 column 43"},
      {R"({"TableName":"abc","StreamSpecification":{"StreamEnabled":null}})",
       "invalid type: null, expected a boolean at line 1 column 62"},
      {R"({"TableName":"abc","StreamSpecification":{"StreamEnabled":true,"stream_enabled":false}})",
       "duplicate field `StreamEnabled` at line 1 column 79"},
      {R"({"TableName":"abc","StreamSpecification":[]})",
       "invalid length 0, expected struct StreamSpecification with 2 elements at line 1 column 43"},
      {R"({"TableName":"abc","Tags":[{"Key":"k"}]})", "missing field `Value` at line 1 column 38"},
      {R"({"TableName":"abc","Unknown":[1,2)", "EOF while parsing a list at line 1 column 33"},
      {R"({"TableName":"abc","Unknown":[1 2]})", "expected `,` or `]` at line 1 column 33"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_failure(c.text), c.failure) << c.text;
}

// Reading stops at the first faulty member, so the order of visiting decides which failure is
// seen. Text is read in the order written, a parsed object in the order of its names.
TEST(CreateTableReading, ValueFailuresCarryNoPositionAndFollowNameOrder) {
  EXPECT_EQ(value_failure(R"({"TableName":"abc","DeletionProtectionEnabled":"yes"})"),
            "invalid type: string \"yes\", expected a boolean");
  // By byte order of the names, DeletionProtectionEnabled comes before TableName; in the
  // text the faulty TableName comes first.
  constexpr const char* kTwoFaults = R"({"TableName":1,"Tags":5,"DeletionProtectionEnabled":"x"})";
  EXPECT_EQ(text_failure(kTwoFaults), "invalid type: integer `1`, expected a string at line 1 column 14");
  EXPECT_EQ(value_failure(kTwoFaults), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(value_failure("5"), "invalid type: integer `5`, expected struct RawRequest");
}

TEST(CreateTableReading, NullsAndRawMembers) {
  // TableName null is absent, and then the validation reports it.
  EXPECT_EQ(text_failure(R"({"TableName":null})"),
            "VALIDATION:The parameter 'TableName' is required but was not present in the request");
  // A KeySchema of the wrong JSON kind reads; the validation judges it.
  EXPECT_EQ(text_failure(R"({"TableName":"abc","KeySchema":"pk","AttributeDefinitions":[]})"),
            "VALIDATION:invalid type: string \"pk\", expected a sequence");
  // StreamSpecification null is no stream setting.
  std::string with_null_stream(kValid);
  // The position size() - 1 is just before the closing brace, so the new member lands inside the
  // object.
  with_null_stream.insert(with_null_stream.size() - 1, R"(,"StreamSpecification":null)");
  auto r = CreateTableRequest::deserialize(std::string_view(with_null_stream));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->stream_specification);
}

// An array is read in the order of the declared fields: the seven of RawRequest, then the six
// inherited settings, 13 in all. A null entry leaves its member absent, and entries missing at the
// end do the same, so three are enough for a valid request. The inner [true] is a
// StreamSpecification in the same form, with its optional second entry left out.
TEST(CreateTableReading, PositionalForm) {
  auto full = CreateTableRequest::deserialize(std::string_view(
      R"(["orders",[{"AttributeName":"pk","KeyType":"HASH"}],[{"AttributeName":"pk","AttributeType":"S"}],)"
      R"(null,null,"PAY_PER_REQUEST",null,[true],null,"STANDARD",null,false,null])"));
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->billing_mode, "PAY_PER_REQUEST");
  EXPECT_EQ(full->stream_specification, (StreamSpecification{true, std::nullopt}));
  EXPECT_EQ(full->deletion_protection_enabled, false);
  auto shorter = CreateTableRequest::deserialize(Value::parse(
      R"(["orders",[{"AttributeName":"pk","KeyType":"HASH"}],[{"AttributeName":"pk","AttributeType":"S"}]])"));
  ASSERT_TRUE(shorter) << shorter.error().to_string();
  EXPECT_FALSE(shorter->billing_mode);
  EXPECT_FALSE(CreateTableRequest::deserialize(std::string_view(
      R"(["orders",null,null,null,null,null,null,null,null,null,null,null,null,null])")));
}

TEST(CreateTableReading, TrailingTextAfterTheRequest) {
  std::string valid(kValid);
  EXPECT_TRUE(CreateTableRequest::deserialize(std::string_view(valid + " \n\t\r")));
  // The text is followed by a space at column size + 1 and the "x" at size + 2, which is where the
  // failure points.
  EXPECT_EQ(text_failure(valid + " x"), "trailing characters at line 1 column " + std::to_string(valid.size() + 2));
  // An invalid request reports its validation failure first, without position.
  EXPECT_EQ(text_failure(R"({"TableName":"ab"} x)"),
            "VALIDATION:1 validation error detected: Value 'ab' at 'tableName' failed to satisfy constraint: Member "
            "must have length greater than or equal to 3");
}

TEST(CreateTableReading, NestingLimit) {
  // KeySchema is a known member held as raw JSON, so its 130 nested arrays have to be built as a
  // value, and the depth limit applies to that.
  std::string deep = R"({"TableName":"abc","KeySchema":)" + std::string(130, '[') + std::string(130, ']') + "}";
  EXPECT_NE(text_failure(deep).find("recursion limit exceeded"), std::string::npos);
  // A member the record does not define is skipped, however deep, but must be well-formed.
  std::string skipped(kValid);
  skipped.insert(skipped.size() - 1, ",\"Other\":" + std::string(1000, '[') + std::string(1000, ']'));
  EXPECT_TRUE(CreateTableRequest::deserialize(std::string_view(skipped)));
  // One extra bracket before the closing brace leaves the array unbalanced, which shows that the
  // skipped text is still parsed.
  skipped.insert(skipped.size() - 1, "]");
  EXPECT_FALSE(CreateTableRequest::deserialize(std::string_view(skipped)));
}

// The view type is any string at this point: "anything" is kept as given, while the number 3 is
// refused for its JSON kind. Giving a member under both its names is a duplicate, found at the end
// of the second name (column 40).
TEST(StreamSpecification, Forms) {
  EXPECT_EQ(*StreamSpecification::from_json_text(R"({"StreamEnabled":true,"StreamViewType":"NEW_IMAGE"})"),
            (StreamSpecification{true, "NEW_IMAGE"}));
  EXPECT_EQ(*StreamSpecification::from_json_text(R"({"stream_enabled":false,"stream_view_type":"anything"})"),
            (StreamSpecification{false, "anything"}));
  EXPECT_EQ(*StreamSpecification::from_json_value(Value::parse(R"([true,"KEYS_ONLY"])")),
            (StreamSpecification{true, "KEYS_ONLY"}));
  EXPECT_EQ(StreamSpecification::from_json_text(R"({"StreamViewType":"A","stream_view_type":"B","StreamEnabled":true})")
                .error()
                .to_string(),
            "duplicate field `StreamViewType` at line 1 column 40");
  EXPECT_EQ(StreamSpecification::from_json_value(Value::parse("7")).error().to_string(),
            "invalid type: integer `7`, expected struct StreamSpecification");
  EXPECT_EQ(StreamSpecification::from_json_text(R"({"StreamEnabled":true,"StreamViewType":3})").error().to_string(),
            "invalid type: integer `3`, expected a string at line 1 column 40");
}

// KeySchema and AttributeDefinitions are written even when empty, while the other members not set
// here are left out altogether.
TEST(CreateTableResponse, Written) {
  CreateTableResponse r;
  r.table_description.table_name = "orders";
  r.table_description.table_arn = "arn";
  r.table_description.table_status = "CREATING";
  EXPECT_EQ(r.to_json(),
            R"({"TableDescription":{"TableName":"orders","TableArn":"arn","TableStatus":"CREATING",)"
            R"("KeySchema":[],"AttributeDefinitions":[]}})");
}

}  // namespace
}  // namespace tessaloy::actions::create_table
