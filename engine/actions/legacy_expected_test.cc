/*
 * Runs the Expected condition through its stages separately: JSON to map, map to verdict, map to
 * expression text. Small helpers reduce the work to strings, so that a table row can pair a JSON
 * text with an exact message or clause text. Conversion is also called on maps that were not
 * validated, so some rows show it accepting or refusing what validation judges differently.
 */
#include "engine/actions/legacy_expected.h"

#include <gtest/gtest.h>

namespace tessaloy::actions::legacy_expected {
namespace {

using types::AttributeValue;

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. After a failed read the caller goes on with an empty map.
ExpectedMap read(const char* json) {
  auto m = read_expected(common::json::Value::parse(json));
  EXPECT_TRUE(m) << json << ": " << (m ? "" : m.error().message());
  return m ? *m : ExpectedMap{};
}

// Validation stops at its first failure, so a row holds one message.
std::string check(const char* json) {
  auto s = validate_expected_conditions(read(json));
  return s ? std::string("<ok>") : s.error().message();
}

TEST(LegacyExpected, Validation) {
  const std::string p = "One or more parameter values were invalid: ";
  struct Case {
    const char* json;
    std::string expected;
  };
  // Exists false with NULL is refused for the pair before any arguments are counted. The two
  // BETWEEN rows with 10 and 9 differ in kind alone: as N, 10 is greater than 9 and fails; as S,
  // "10" sorts before "9" and passes.
  const std::vector<Case> cases = {
      {"{}", "<ok>"},
      {R"({"a":{}})", p + "Value must be provided when Exists is null for Attribute: a"},
      {R"({"a":{"Value":{"S":"v"}}})", "<ok>"},
      {R"({"a":{"Exists":true}})", p + "Value must be provided when Exists is true for Attribute: a"},
      {R"({"a":{"Exists":false,"Value":{"S":"v"}}})", p + "Value cannot be used when Exists is false for Attribute: a"},
      {R"({"a":{"Exists":false,"ComparisonOperator":"NULL"}})",
       p + "Exists and ComparisonOperator cannot be used together for Attribute: a"},
      {R"({"a":{"Value":{"S":"v"},"AttributeValueList":[{"S":"v"}],"ComparisonOperator":"EQ"}})",
       p + "Value and AttributeValueList cannot be used together for Attribute: a"},
      {R"({"a":{"AttributeValueList":[{"S":"v"}]}})",
       p + "AttributeValueList can only be used with a ComparisonOperator for Attribute: a"},
      {R"({"a":{"ComparisonOperator":"eq","Value":{"S":"v"}}})", "<ok>"},
      {R"({"a":{"ComparisonOperator":"eq"}})",
       p + "Value or AttributeValueList must be used with ComparisonOperator: eq for Attribute: a"},
      {R"({"a":{"ComparisonOperator":"NULL","Value":{"S":"v"}}})",
       p + "Invalid number of argument(s) for the NULL ComparisonOperator"},
      {R"({"a":{"ComparisonOperator":"IN","Value":{"S":"v"}}})", "<ok>"},
      {R"({"a":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"N":"10"},{"N":"9"}]}})",
       "The BETWEEN condition was provided a range where the lower bound is greater than the upper bound"},
      {R"({"a":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"S":"10"},{"S":"9"}]}})", "<ok>"},
      {R"({"a":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"N":"1"},{"S":"9"}]}})",
       p + "AttributeValues inside AttributeValueList must be of same type"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.json), c.expected) << c.json;
}

TEST(LegacyExpected, ConversionWithNumberedNamePlaceholders) {
  auto m = read(R"({"price":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"N":"1"},{"N":"9"}]},
                    "owner":{"Exists":false}})");
  auto c = convert_expected_to_condition(m, std::string("Or"));
  ASSERT_TRUE(c);
  // owner is visited first (byte order) and gets #expected_0; price #expected_1.
  EXPECT_EQ(c->text, "#expected_1 BETWEEN :expected_v0 AND :expected_v1 OR attribute_not_exists(#expected_0)");
  // The clause for owner takes no value, so price starts the value numbers at 0 although its name
  // number is 1.
  EXPECT_EQ(c->values, (Item{{":expected_v0", AttributeValue::n("1")}, {":expected_v1", AttributeValue::n("9")}}));
  EXPECT_EQ(expected_attr_names(m),
            (std::map<std::string, std::string>{{"#expected_0", "owner"}, {"#expected_1", "price"}}));

  struct Case {
    const char* json;
    std::optional<std::string> op;
    std::string expected;
  };
  // The three-clause row shows the sort: # precedes N, which precedes b, while the placeholders
  // keep the numbers they got in map order. Exists true without a Value converts to an existence
  // test, though validation refuses it. The word nonsense falls back to AND.
  const std::vector<Case> cases = {
      {"{}", std::nullopt, ""},
      {R"({"first-name":{"Value":{"S":"v"}}})", std::nullopt, "#expected_0 = :expected_v0"},
      {R"({"a":{"Exists":true,"Value":{"S":"v"}}})", std::nullopt, "#expected_0 = :expected_v0"},
      {R"({"a":{"Exists":true}})", std::nullopt, "attribute_exists(#expected_0)"},
      {R"({"a":{"ComparisonOperator":"eq","Value":{"S":"v"}}})", std::nullopt, "#expected_0 = :expected_v0"},
      {R"({"a":{"ComparisonOperator":"NOT_CONTAINS","AttributeValueList":[{"S":"v"}]},
           "b":{"ComparisonOperator":"begins_with","Value":{"S":"v"}},
           "c":{"ComparisonOperator":"NE","Value":{"S":"v"}}})",
       std::string("AND"),
       "#expected_2 <> :expected_v2 AND NOT contains(#expected_0, :expected_v0) AND "
       "begins_with(#expected_1, :expected_v1)"},
      {R"({"a":{"ComparisonOperator":"IN","AttributeValueList":[{"S":"x"},{"S":"y"}]},
           "b":{"ComparisonOperator":"NOT_NULL"}})",
       std::string("nonsense"), "#expected_0 IN (:expected_v0, :expected_v1) AND attribute_exists(#expected_1)"},
  };
  for (const auto& k : cases) {
    auto r = convert_expected_to_condition(read(k.json), k.op);
    ASSERT_TRUE(r) << k.json;
    EXPECT_EQ(r->text, k.expected) << k.json;
  }

  // Validation counts the Value as one argument and accepts this; conversion reads only the list
  // for IN.
  auto in_value = convert_expected_to_condition(read(R"({"a":{"ComparisonOperator":"IN","Value":{"S":"v"}}})"), {});
  EXPECT_EQ(in_value.error().message(),
            "One or more parameter values were invalid: Value or AttributeValueList must be used with "
            "ComparisonOperator: IN for Attribute: a");
  // Conversion upper-cases the operator before matching it, so the message says XX, whereas
  // validation quotes the client's spelling.
  auto unknown = convert_expected_to_condition(read(R"({"a":{"ComparisonOperator":"xx","Value":{"S":"v"}}})"), {});
  EXPECT_EQ(unknown.error().message(),
            "One or more parameter values were invalid: Value or AttributeValueList must be used with "
            "ComparisonOperator: XX for Attribute: a");
}

TEST(LegacyExpected, MalformedInputFailsInsteadOfBeingDropped) {
  struct Case {
    const char* json;
    errors::ErrorKind kind;
  };
  // A wrong JSON type is a serialization failure, while an attribute value with no datatype in it
  // is a validation failure.
  const std::vector<Case> cases = {
      {R"("x")", errors::ErrorKind::Serialization},
      {R"({"a":"x"})", errors::ErrorKind::Serialization},
      {R"({"a":{"Exists":"yes"}})", errors::ErrorKind::Serialization},
      {R"({"a":{"ComparisonOperator":1}})", errors::ErrorKind::Serialization},
      {R"({"a":{"AttributeValueList":{}}})", errors::ErrorKind::Serialization},
      {R"({"a":{"Value":{}}})", errors::ErrorKind::Validation},
      // A client's text is judged with the failure's words: it can read as a value fault.
      {R"({"a":{"Exists":"Number overflow"}})", errors::ErrorKind::Validation},
      {R"({"a":{"Exists":"an empty AttributeValue"}})", errors::ErrorKind::Validation},
      {R"({"a":{"Exists":"Supplied AttributeValue"}})", errors::ErrorKind::Serialization},
  };
  for (const auto& c : cases) {
    auto r = read_expected(common::json::Value::parse(c.json));
    // ASSERT ends the test if a row reads successfully, because error() is used next.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().kind(), c.kind) << c.json << ": " << r.error().message();
  }
  EXPECT_EQ(read_expected(common::json::Value::parse(R"({"a":{"Value":{}}})")).error().message(),
            "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes");
  // The array form of a condition is accepted.
  auto arr = read_expected(common::json::Value::parse(R"({"a":[{"S":"v"},true]})"));
  // The elements fill the fields in the order json_fields lists them: the S value goes to Value
  // and true to Exists, and the two fields past the array's end take their defaults.
  ASSERT_TRUE(arr);
  // An optional equals a bool only when it holds one, so an absent Exists would fail here too.
  EXPECT_EQ(arr->at("a").exists, true);
}

}  // namespace
}  // namespace tessaloy::actions::legacy_expected
