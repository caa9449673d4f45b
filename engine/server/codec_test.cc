/*
 * Checks how reader failures become engine errors, first from hand-built Error values and then
 * from real JSON text. The large table feeds map_reader_failure directly, which reaches failures
 * that are awkward to provoke through a body and lets position, shape and wire class vary
 * independently. ProbeRequest and KeySchemaElement then go through deserialize, so that the
 * project's reader has to produce failures the mapping recognises. The remaining tests cover the
 * removal of a position from a text and the JSON that serialize writes.
 */
#include "engine/server/codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/types/read_fault.h"

namespace tessaloy::server {
namespace {

using errors::ErrorKind;
using types::ReadFault;

using common::json::Error;
using common::json::Expected;
using common::json::Shape;
using common::json::Unexpected;
namespace expect = common::json::expect;

// One failure and the answer it must get. `body` matters only where the answer depends on the byte
// at the failure's column; the other rows leave it empty or hold a token body.
struct ReaderFailureCase {
  Error failure;
  std::string body;
  ErrorKind kind;
  std::string message;
};

constexpr auto V = ErrorKind::Validation;
constexpr auto S = ErrorKind::Serialization;

// Gives a failure its position. Rows that skip this helper test the path without one, which
// differs: the position is then missing from the full text, and a validation text goes through
// strip_json_error_position.
Error at(Error e, std::uint32_t line, std::uint32_t column) {
  e.set_position(line, column);
  return e;
}

// A failure of the attribute-value reader of kind `kind`, worded `text`.
Error reader_fault(ReadFault kind, std::string text) {
  // The kind travels as the error's own number, which the mapping casts back to ReadFault. The
  // answer is chosen by that number, so `text` shows only for kinds answered in their own words.
  return Error::other(std::move(text), static_cast<std::uint8_t>(kind));
}

// The attribute-value reader's failure for a member of type `type` that holds no string.
Error not_text(std::string_view type) {
  // The type named in the text never reaches the answer: the mapping looks at the body byte under
  // the failure's column instead.
  return reader_fault(ReadFault::kNotText, "expected string for " + std::string(type));
}

// Shared by the hand-built expectations and by KeySchemaElement::json_class, so both routes must
// lead to the same answer.
constexpr std::string_view kKeySchemaClass = "com.amazonaws.dynamodb.v20120810.KeySchemaElement";

// Each row goes to map_reader_failure alone, with no JSON parsed, so a wrong answer here points at
// the mapping and not at the reader.
TEST(ReaderFailureMapping, AnswersEachKindOfFailure) {
  // A body whose byte 39 (column 40) is chosen per case.
  auto body_with = [](char c) {
    // The filler is spaces because a space is neither a digit, '-' nor 'f'. A lookup that is off
    // by one would therefore answer TRUE_VALUE and fail the rows expecting NUMBER_VALUE or
    // FALSE_VALUE.
    std::string b(60, ' ');
    // Columns count from 1 and bytes from 0, so column 40 is index 39. With 60 bytes the last
    // valid column is 60; column 61 falls outside.
    b[39] = c;
    return b;
  };
  const std::array<std::string_view, 2> key_types = {"HASH", "RANGE"};
  // Carries no shape, so no conversion message exists for it and the answer is the description of
  // what was found: 2.5 gives "floating point `2.5`".
  const Expected u32("u32");
  // The shape has to be stated, since the mapping compares Shape and not the name. With
  // Shape::Long a string answers "STRING_VALUE cannot be converted to Long"; with the name alone
  // it would be described like a u32 mismatch.
  const Expected i64("i64", Shape::Long);
  const Expected u64("u64", Shape::Long);
  // An array met where this record is expected is answered with the class given here, not with the
  // struct name in the first argument.
  const Expected key_schema("struct KeySchemaElement", Shape::Record, kKeySchemaClass);
  // The class is the record's declaration, whatever its name.
  const Expected key_schema_raw("struct KeySchemaElementRaw", Shape::Record, kKeySchemaClass);
  // Without a class there is no collection message to fill, so an array answers plain "sequence".
  // An object still answers with the start-of-structure text, which needs no class.
  const Expected unlisted("struct Unlisted", Shape::Record);
  // Has a class, yet is paired with an integer: the class is used only for arrays, so the answer
  // stays "Unexpected field type".
  const Expected tag("struct Tag", Shape::Record, "com.amazonaws.dynamodb.v20120810.Tag");
  const std::vector<ReaderFailureCase> cases = {
      {at(Error::validation("The parameter 'TableName' is required but was not present in the request"), 1, 2),
       "{}", V, "The parameter 'TableName' is required but was not present in the request"},
      {Error::validation("TableName must be at least 3 characters long and at most 255 characters long"), "", V,
       "TableName must be at least 3 characters long and at most 255 characters long"},
      // A refusal without position loses what reads like one.
      {Error::validation("Value 'a at line 1 column 2' at 'returnValues'"), "", V, "Value 'a"},
      {at(Error::missing_field("ShardIterator"), 1, 2), "{}", V, "missing field `ShardIterator` at line 1 column 2"},
      {at(Error::unknown_variant("X", key_types), 1, 9), "", V,
       "unknown variant `X`, expected `HASH` or `RANGE` at line 1 column 9"},
      {at(Error::invalid_type(Unexpected::null(), expect::kString), 1, 20), "", V,
       "invalid type: null, expected a string at line 1 column 20"},
      // Failures of the attribute-value reader, by their kind.
      {at(reader_fault(ReadFault::kEmptyObject, "empty AttributeValue object"), 3, 7), "", V,
       "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      {at(Error::validation("Supplied AttributeValue has more than one datatypes set, must contain exactly "
                            "one of the supported datatypes",
                            static_cast<std::uint8_t>(ReadFault::kManyTypes)),
          1, 30),
       "", V,
       "Supplied AttributeValue has more than one datatypes set, must contain exactly one of the supported "
       "datatypes"},
      {at(reader_fault(ReadFault::kNoType,
                      "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"),
          1, 9),
       "", V, "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      {at(Error::invalid_type(Unexpected::boolean(true), expect::kMap), 1, 9), "", S, "Unexpected field type"},
      // A failure of no kind is answered in its words.
      {reader_fault(ReadFault::kNone, "invalid type: no separator here"), "", S, "invalid type: no separator here"},
      // A quoted request text counts too.
      {at(Error::invalid_type(Unexpected::str("missing field"), u32), 1, 5), "", V,
       "invalid type: string \"missing field\", expected u32 at line 1 column 5"},
      {at(Error::invalid_type(Unexpected::str("a Supplied AttributeValue"), u32), 1, 5), "", V,
       "invalid type: string \"a Supplied AttributeValue\", expected u32"},
      {at(Error::invalid_type(Unexpected::str("unknown variant"), u32), 1, 5), "", V,
       "invalid type: string \"unknown variant\", expected u32 at line 1 column 5"},
      {at(Error::invalid_type(Unexpected::str("invalid type: null"), expect::kBoolean), 1, 5), "", V,
       "invalid type: string \"invalid type: null\", expected a boolean at line 1 column 5"},
      {at(Error::invalid_type(Unexpected::str("an empty AttributeValue"), u32), 1, 5), "", V,
       "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      {at(Error::invalid_type(Unexpected::str("x, expected a string"), expect::kBoolean), 1, 5), "", S, "string \"x"},
      {at(Error::invalid_type(Unexpected::str("x at line 2"), u32), 1, 5), "", S, "string \"x"},
      {at(Error::invalid_type(Unexpected::boolean(true), expect::kString), 1, 18), "", S,
       "TRUE_VALUE cannot be converted to String"},
      {at(Error::invalid_type(Unexpected::boolean(false), expect::kString), 1, 18), "", S,
       "FALSE_VALUE cannot be converted to String"},
      {at(Error::invalid_type(Unexpected::floating(1.5), expect::kString), 1, 18), "", S,
       "DECIMAL_VALUE cannot be converted to String"},
      {at(Error::invalid_type(Unexpected::unsigned_int(5), expect::kString), 1, 18), "", S,
       "NUMBER_VALUE cannot be converted to String"},
      {at(Error::invalid_type(Unexpected::seq(), expect::kString), 1, 18), "", S,
       "Unrecognized collection type class java.lang.String"},
      {at(Error::invalid_type(Unexpected::map(), expect::kString), 1, 18), "", S,
       "Start of structure or map found where not expected"},
      {at(Error::invalid_type(Unexpected::map(), expect::kSequence), 1, 3), "", S,
       "Start of structure or map found where not expected"},
      {at(Error::invalid_type(Unexpected::unsigned_int(1), expect::kSequence), 1, 3), "", S, "Unexpected field type"},
      {at(Error::invalid_type(Unexpected::str("x"), expect::kBoolean), 1, 3), "", S,
       "Unexpected token received from parser"},
      {Error::invalid_type(Unexpected::floating(1.5), expect::kBoolean), "", S,
       "DECIMAL_VALUE cannot be converted to Boolean"},
      {Error::invalid_type(Unexpected::signed_int(-1), expect::kBoolean), "", S,
       "NUMBER_VALUE cannot be converted to Boolean"},
      {Error::invalid_type(Unexpected::seq(), expect::kBoolean), "", S,
       "Unrecognized collection type class java.lang.Boolean"},
      {Error::invalid_type(Unexpected::map(), expect::kBoolean), "", S,
       "Start of structure or map found where not expected"},
      {at(Error::invalid_type(Unexpected::str("10"), i64), 1, 9), "", S, "STRING_VALUE cannot be converted to Long"},
      {Error::invalid_type(Unexpected::boolean(true), u64), "", S, "TRUE_VALUE cannot be converted to Long"},
      {Error::invalid_type(Unexpected::boolean(false), i64), "", S, "FALSE_VALUE cannot be converted to Long"},
      {Error::invalid_type(Unexpected::seq(), i64), "", S, "Unrecognized collection type class java.lang.Long"},
      {Error::invalid_type(Unexpected::map(), u64), "", S, "Start of structure or map found where not expected"},
      {at(Error::invalid_type(Unexpected::seq(), key_schema), 1, 4), "", S,
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.KeySchemaElement"},
      {at(Error::invalid_type(Unexpected::seq(), key_schema_raw), 1, 4), "", S,
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.KeySchemaElement"},
      {at(Error::invalid_type(Unexpected::seq(), unlisted), 1, 4), "", S, "sequence"},
      {Error::invalid_type(Unexpected::map(), unlisted), "", S, "Start of structure or map found where not expected"},
      {Error::invalid_type(Unexpected::unsigned_int(3), tag), "", S, "Unexpected field type"},
      {Error::invalid_type(Unexpected::boolean(true), expect::kMap), "", S, "Unexpected field type"},
      {at(Error::invalid_type(Unexpected::seq(), expect::kMap), 1, 9), "", S, "sequence"},
      // An integer member given a decimal: the found description.
      {at(Error::invalid_type(Unexpected::floating(2.5), u32), 1, 12), "", S, "floating point `2.5`"},
      {at(Error::invalid_length(1, Expected("struct AttributeDefinition with 2 elements", Shape::Record,
                                            "com.amazonaws.dynamodb.v20120810.AttributeDefinition")),
          1, 30),
       "", S, "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeDefinition"},
      {at(Error::invalid_length(0, Expected("struct Other with 2 elements", Shape::Record)), 1, 3), "", S,
       "Start of structure or map found where not expected"},
      {Error::invalid_length(0, "fewer elements in array"), "", S, "invalid length 0, expected fewer elements in array"},
      {at(not_text("S"), 1, 40), body_with('7'), S, "NUMBER_VALUE cannot be converted to String"},
      {at(not_text("S"), 1, 40), body_with('-'), S, "NUMBER_VALUE cannot be converted to String"},
      {at(not_text("N"), 1, 40), body_with('f'), S, "FALSE_VALUE cannot be converted to String"},
      {at(not_text("B"), 1, 40), body_with('}'), S, "TRUE_VALUE cannot be converted to String"},
      // A column outside the body, or none, reads as neither a number nor false.
      {at(not_text("S"), 1, 0), body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      {at(not_text("S"), 1, 61), body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      {at(not_text("S"), 1, 60), std::string(59, ' ') + "7", S, "NUMBER_VALUE cannot be converted to String"},
      {at(not_text("S"), 1, UINT32_MAX), body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      {at(not_text("S"), 2, 40), body_with('7'), S, "NUMBER_VALUE cannot be converted to String"},
      {not_text("S"), body_with('7'), S, "TRUE_VALUE cannot be converted to String"},
      // The column counts in the whole body; the line is not used.
      {at(Error::syntax(common::json::msg::kExpectedSomeValue), 3, 5), "{\n\n1234", S,
       "NUMBER_VALUE cannot be converted to String"},
      {at(Error::syntax(common::json::msg::kExpectedSomeValue), 1, 2), "{f", S,
       "FALSE_VALUE cannot be converted to String"},
      {at(Error::syntax(common::json::msg::kTrailingComma), 1, 2), "", S, "trailing comma at line 1 column 2"},
      {at(Error::duplicate_field("Limit"), 1, 20), "", S, "duplicate field `Limit` at line 1 column 20"},
      {at(reader_fault(ReadFault::kWrongShape, "expected array for L"), 1, 20), "", S,
       "expected array for L at line 1 column 20"},
      {at(Error::invalid_value(Unexpected::unsigned_int(5000000000), u32), 1, 20), "", S,
       "invalid value: integer `5000000000`, expected u32 at line 1 column 20"},
      {reader_fault(ReadFault::kNone, ""), "", S, ""},
      {Error(), "", S, ""},
  };
  // EXPECT is used throughout, so one wrong answer does not hide the later rows. The failure
  // itself is printed, as the rows have no names.
  for (const auto& c : cases) {
    auto e = map_reader_failure(c.failure, c.body);
    // The kind is compared apart from the message because similar texts can belong to either:
    // "invalid type: null, expected a string" is a validation error, while "trailing comma" is a
    // serialization error.
    EXPECT_EQ(e.kind(), c.kind) << c.failure;
    EXPECT_EQ(e.message(), c.message) << c.failure;
  }
}

TEST(ReaderFailureMapping, PositionRemovalNeedsColumnAfterTheLastAtLine) {
  // Failure text, then without its position.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"bad at line 1 column 2", "bad"}, {" at line 1 column 2", ""}, {"a at line x at line 4 column 9", "a at line x"},
      {"bad at line 1", "bad at line 1"}, {"no position", "no position"},
  };
  for (auto [failure, stripped] : cases) EXPECT_EQ(strip_json_error_position(failure), stripped) << failure;
}

// Records read with the project's reader, to check the mapping on the texts it produces.
struct KeySchemaElement {
  // Declared before key_type, and the serialization test relies on that order when it builds an
  // element from {"pk", "HASH"}.
  std::string attribute_name;
  std::string key_type;
  static constexpr std::string_view json_name = "KeySchemaElement";
  // Supplies the name in the collection message. For the body [["a"]] the inner array stands where
  // this record belongs, and the answer ends in this class.
  static constexpr std::string_view json_class = kKeySchemaClass;
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("AttributeName", &KeySchemaElement::attribute_name),
                           common::json::field("KeyType", &KeySchemaElement::key_type));
  }
};

// One member for each shape the mapping answers differently: text, boolean, long, a sequence of
// records and a sequence of strings. It declares no json_class, so a failure on the record itself
// has no class to name.
struct ProbeRequest {
  // Not optional, so the body {} fails on it with "missing field `TableName`", at column 2 where
  // the object closes.
  std::string table_name;
  std::optional<bool> consistent_read;
  // A signed 64-bit integer is expected as a Long, hence the conversion message for "10". A
  // decimal has no such message for Long, so 2.5 is answered by its description.
  std::optional<int64_t> limit;
  // Two levels can fail. {} is an object where a sequence belongs, while [5] passes as a sequence
  // and fails at the element, where a record belongs.
  std::optional<std::vector<KeySchemaElement>> key_schema;
  std::optional<std::vector<std::string>> attributes_to_get;
  static constexpr std::string_view json_name = "ProbeRequest";
  static constexpr auto json_fields() {
    // The order of this list is also the order of members in the written JSON, which the
    // serialization test compares as exact text.
    return common::json::fields(common::json::field("TableName", &ProbeRequest::table_name),
                           common::json::field("ConsistentRead", &ProbeRequest::consistent_read),
                           common::json::field("Limit", &ProbeRequest::limit),
                           common::json::field("KeySchema", &ProbeRequest::key_schema),
                           common::json::field("AttributesToGet", &ProbeRequest::attributes_to_get));
  }
};

// Runs body text through the reader and the mapping together. The table above assumes what
// failures look like; here the reader must produce them with the right shape, class and position.
TEST(Deserialize, MapsTheReaderOwnFailures) {
  struct Wire {
    std::string body;
    ErrorKind kind;
    std::string message;
  };
  // Positions in the expected texts come from the reader. In {"TableName":null} the value occupies
  // columns 14 to 17, and the failure is reported at its last byte, 17. The body [] must be
  // reported as a wrong length: as a wrong type, a record without a class would answer "sequence".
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
      // A record given as a too-short array, declaring no wire class.
      {R"([])", S, "Start of structure or map found where not expected"},
  };
  for (const auto& c : cases) {
    // ProbeRequest has no deserialize of its own, so this takes the from_str branch of the
    // template.
    auto r = deserialize<ProbeRequest>(c.body);
    // Stops the test on an unexpected success, since the error read below would not exist.
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind(), c.kind) << c.body;
    EXPECT_EQ(r.error().message(), c.message) << c.body;
  }
  // The counterpart to the failures: leaving out the optional members is no error, and 3 is
  // accepted for the same member that refuses "10" and 2.5.
  auto ok = deserialize<ProbeRequest>(R"({"TableName":"t","Limit":3})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->table_name, "t");
  // Compares an optional with a number, so an empty limit fails here as well as a wrong one.
  EXPECT_EQ(ok->limit, 3);
}

TEST(Serialize, WritesCompactJsonWithoutAbsentMembers) {
  // ConsistentRead, Limit and AttributesToGet stay unset, and the expected text must hold no trace
  // of them, not even a null.
  ProbeRequest r;
  r.table_name = "t";
  r.key_schema = std::vector<KeySchemaElement>{{"pk", "HASH"}};
  // With no serialize member on ProbeRequest, the field list drives the output through write_to.
  auto body = serialize(r);
  ASSERT_TRUE(body);
  // An exact string comparison, so added whitespace or a changed member order fails too, even
  // though the JSON would mean the same.
  EXPECT_EQ(*body, R"({"TableName":"t","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})");
}

}  // namespace
}  // namespace tessaloy::server
