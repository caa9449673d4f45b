/*
 * Checks start key parsing and the two schema checks by running tables of cases and comparing the
 * error type and text exactly. The first test needs only raw JSON. The second builds table
 * metadata by hand, with a two-part table key and one global index, and puts each key through both
 * checks to show which of them notices which fault.
 */
#include "engine/actions/start_key.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"

namespace tessaloy::actions::start_key {
namespace {

using common::json::Value;
using types::AttributeValue;

using actions::testing::outcome;
using actions::testing::short_type;

// Pins which failures carry the start-key prefix and which go out bare, along with their exact
// wording.
TEST(ExclusiveStartKey, Parsing) {
  const std::string bad = "ValidationException: The provided starting key is invalid: ";
  const std::string inv = "One or more parameter values were invalid: ";
  // An empty expected text means that only the type and prefix are compared, not the words that
  // follow.
  struct Case {
    const char* raw;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"pk":{"S":"a"},"sk":{"N":"1"}})", "OK"},
      {R"([{"S":"a"}])", ""},  // an array: the reader's type text after the prefix
      {R"({"pk":{}})", bad + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      {R"({"pk":{"S":"a","N":"1"}})",
       bad + "Supplied AttributeValue has more than one datatypes set, must contain exactly one of the supported "
             "datatypes"},
      {R"({"pk":{"NULL":false}})", bad + inv + "Null attribute value types must have the value of true"},
      {R"({"pk":{"SS":[]}})", bad + inv + "An string set  may not be empty"},
      {R"({"pk":{"SS":["x","x"]}})", "ValidationException: " + inv + "Input collection [x, x] contains duplicates."},
      {R"({"pk":{"NS":[]}})", "ValidationException: " + inv + "An number set  may not be empty"},
      {R"({"pk":{"NS":["2","2.0"]}})", "ValidationException: Input collection contains duplicates"},
      {R"({"pk":{"BS":[]}})", bad + inv + "Binary sets should not be empty"},
      {R"({"pk":{"BS":["AQI=","AQI="]}})",
       "ValidationException: " + inv + "Input collection [AQI=, AQI=]of type BS contains duplicates."},
      // A number that does not read is answered without the prefix, and without what reads
      // like a position.
      {R"({"pk":{"N":"x"}})", "ValidationException: The parameter cannot be converted to a numeric value: x"},
      {R"({"pk":{"N":"1 at line 2 column 3"}})",
       "ValidationException: The parameter cannot be converted to a numeric value: 1"},
      // A client's text is judged with the failure's words.
      {R"({"pk":{"N":"x empty AttributeValue"}})",
       bad + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
      {R"({"pk":{"N":"x more than one datatypes"}})",
       bad + "Supplied AttributeValue has more than one datatypes set, must contain exactly one of the supported "
             "datatypes"},
      {R"("Number overflow")", "ValidationException: invalid type: string \"Number overflow\", expected a map"},
      {R"("Supplied AttributeValue")", bad + "invalid type: string \"Supplied AttributeValue\", expected a map"},
  };
  for (const auto& c : cases) {
    auto r = parse_exclusive_start_key(Value::parse(c.raw));
    // Success and failure are folded into one string, so a single comparison covers the error type
    // as well as the message.
    std::string got = r ? "OK" : short_type(r.error()) + ": " + r.error().message();
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with(bad)) << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.raw;
    }
  }
}

// Each case gives the result of the count and index check first, then that of the table key check
// on the same key.
TEST(ExclusiveStartKey, CountIndexAndTableKeyChecks) {
  storage::TableMetadata meta;
  meta.table_name = "T";
  meta.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])";
  // The index attributes are declared beside the table's own because an undeclared attribute
  // passes with any type; without gsk declared as N, the case that gives it a string would not
  // fail.
  meta.attribute_definitions =
      R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},)"
      R"({"AttributeName":"gpk","AttributeType":"S"},{"AttributeName":"gsk","AttributeType":"N"}])";
  // This index shares no attribute with the table key, so a start key read through it needs 2 + 2
  // = 4 attributes.
  meta.gsi_definitions =
      R"([{"IndexName":"g","KeySchema":[{"AttributeName":"gpk","KeyType":"HASH"},{"AttributeName":"gsk","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}])";
  const auto s = AttributeValue::s("x");
  const auto n = AttributeValue::n("1");
  struct Case {
    types::Item key;
    std::optional<std::string> index;
    std::string count_check;
    std::string table_check;
  };
  // Only the table key check answers with this text; the index check words a wrong type without
  // the prefix.
  const std::string mismatch = "ValidationException: The provided starting key is invalid: The provided key element does not match the schema";
  // The pairs show how the checks divide the work. A numeric pk beside sk still makes two
  // attributes, so the first check accepts it and the second refuses it. An extra x makes three
  // against two, which only the first check notices.
  const std::vector<Case> cases = {
      {{{"pk", s}, {"sk", s}}, std::nullopt, "OK", "OK"},
      {{{"pk", s}, {"sk", s}, {"x", s}}, std::nullopt, "ValidationException: count", "OK"},
      {{{"pk", n}, {"sk", s}}, std::nullopt, "OK", mismatch},
      {{{"pk", s}, {"other", s}}, std::nullopt, "OK", mismatch},
      {{{"pk", s}, {"sk", s}, {"gpk", s}, {"gsk", n}}, "g", "OK", "OK"},
      {{{"pk", s}, {"sk", s}, {"gpk", s}, {"x", n}}, "g", "ValidationException: The provided starting key is invalid",
       "OK"},
      {{{"pk", s}, {"sk", s}, {"gpk", s}, {"gsk", s}}, "g",
       "ValidationException: The provided key element does not match the schema", "OK"},
      // An unknown index adds no attributes to the count.
      {{{"pk", s}, {"sk", s}}, "nope", "OK", "OK"},
      {{}, std::nullopt, "ValidationException: count", mismatch},
  };
  for (const auto& c : cases) {
    // The word count stands in for the caller's message, so its return shows that the text is
    // passed on unchanged.
    EXPECT_EQ(outcome(validate_esk_count_and_index_keys(c.key, meta, c.index, "count")), c.count_check)
        << types::item_to_json(c.key);
    EXPECT_EQ(outcome(validate_esk_table_keys(c.key, meta)), c.table_check) << types::item_to_json(c.key);
  }
  storage::TableMetadata broken = meta;
  // An unclosed brace cannot be read as a key schema. The schema is read before the start key is
  // looked at, so the empty key plays no part and the error is an internal one, not a validation
  // failure.
  broken.key_schema = "{";
  EXPECT_TRUE(outcome(validate_esk_table_keys({}, broken)).starts_with("InternalServerError: Bad key schema JSON: "));
}

}  // namespace
}  // namespace tessaloy::actions::start_key
