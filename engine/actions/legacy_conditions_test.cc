/*
 * Runs the condition functions on small JSON texts and compares most outcomes as one string: OK,
 * the converted text, or the error's type and message. The first test covers the two raw checks,
 * the next three the conversion to text, and the last one reading followed by the convertibility
 * check. Expected placeholders are written out in full, so a change to numbering, prefixes or
 * clause order shows up here. The tests share no state.
 */
#include "engine/actions/legacy_conditions.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"

namespace tessaloy::actions::legacy_conditions {
namespace {

using common::json::Value;

using actions::testing::outcome;
using actions::testing::short_type;

// Returns an optional so that the result can go straight to the raw checks, which take an optional
// value.
std::optional<Value> json(const char* text) { return Value::parse(text); }

TEST(LegacyConditionChecks, RawValuesAndArgumentCounts) {
  // Each input has two expected outcomes because the checks run independently: a value fault found
  // by the first does not stop the second.
  struct Case {
    const char* raw;
    std::string raw_check;   // validate_filter_conditions_raw
    std::string args_check;  // validate_filter_condition_args
  };
  const std::string inv = "ValidationException: One or more parameter values were invalid: ";
  // The argument check demands an exact count even for NULL: one value against 0 is refused here,
  // although check_conditions_convertible accepts such an entry.
  const std::vector<Case> cases = {
      {R"({"a":{"ComparisonOperator":"EQ"}})", "OK", inv + "Invalid number of argument(s) for the EQ ComparisonOperator"},
      // Unknown spellings pass both checks; the conversion decides about them.
      {R"({"a":{"ComparisonOperator":"eq"}})", "OK", "OK"},
      {R"({"a":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"N":"1"}]}})", "OK",
       inv + "Invalid number of argument(s) for the BETWEEN ComparisonOperator"},
      {R"({"a":{"ComparisonOperator":"NULL","AttributeValueList":[{"N":"1"}]}})", "OK",
       inv + "Invalid number of argument(s) for the NULL ComparisonOperator"},
      {R"({"a":{"ComparisonOperator":"BEGINS_WITH","AttributeValueList":[{"N":"1"}]}})", "OK",
       inv + "ComparisonOperator BEGINS_WITH is not valid for N AttributeValue type"},
      {R"({"a":{"ComparisonOperator":"CONTAINS","AttributeValueList":[{"BOOL":true}]}})", "OK", "OK"},
      {R"({"a":{"ComparisonOperator":"CONTAINS","AttributeValueList":[{"SS":["x"]}]}})", "OK",
       inv + "ComparisonOperator CONTAINS is not valid for SS AttributeValue type"},
      {R"({"a":{"ComparisonOperator":"LT","AttributeValueList":[{"N":"1","S":"x"}]}})",
       "ValidationException: Supplied AttributeValue has more than one datatypes set, must contain exactly one of "
       "the supported datatypes",
       "OK"},  // the kind check sees S first, which LT allows
      {R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[{}]}})",
       "ValidationException: Supplied AttributeValue is empty, must contain exactly one of the supported datatypes",
       "OK"},
      {R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[{"SS":["a","b","a"]}]}})",
       inv + "Input collection [a, b, a] contains duplicates.", "OK"},
      {R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[{"NS":["1","1.0"]}]}})",
       "ValidationException: Input collection contains duplicates", "OK"},
      {R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[{"BS":["AQI=","AQI="]}]}})",
       inv + "Input collection [AQI=, AQI=]of type BS contains duplicates.", "OK"},
      {R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[{"NULL":false}]}})",
       inv + "Null attribute value types must have the value of true", "OK"},
      // The first attribute in byte order decides.
      {R"({"b":{"ComparisonOperator":"EQ"},"a":{"ComparisonOperator":"GT"}})", "OK",
       inv + "Invalid number of argument(s) for the GT ComparisonOperator"},
  };
  for (const auto& c : cases) {
    auto raw = json(c.raw);
    EXPECT_EQ(outcome(validate_filter_conditions_raw(raw, "QueryFilter")), c.raw_check) << c.raw;
    EXPECT_EQ(outcome(validate_filter_condition_args(raw)), c.args_check) << c.raw;
  }
  // IN has no upper limit on its values.
  Value in = Value::parse(R"({"a":{"ComparisonOperator":"IN","AttributeValueList":[]}})");
  // The list grows in place from empty to 500 values; the needed count for IN is -1, so 500 >= 1
  // fits.
  for (int i = 0; i < 500; ++i) in["a"]["AttributeValueList"].push_back(Value::parse(R"({"N":"1"})"));
  EXPECT_EQ(outcome(validate_filter_condition_args(in)), "OK");
}

TEST(LegacyConditionConversion, FilterText) {
  // Map order is gone, n, status, tags. gone uses no value, so n takes :qf_v0 and :qf_v1, status
  // :qf_v2 and tags :qf_v3. Sorting then moves the gone clause to third place, since "#" comes
  // before "a". The lower-case "contains" also checks that operators are upper-cased before they
  // are matched.
  auto map = read_filter_conditions(Value::parse(
                                        R"({"status":{"ComparisonOperator":"EQ","AttributeValueList":[{"S":"open"}]},
          "tags":{"ComparisonOperator":"contains","AttributeValueList":[{"S":"x"}]},
          "n":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"N":"1"},{"N":"5"}]},
          "gone":{"ComparisonOperator":"NULL"}})"))
                 .value();
  auto and_form = convert_filter_conditions(map, std::nullopt);
  EXPECT_EQ(and_form.text,
            "#qf_n BETWEEN :qf_v0 AND :qf_v1 AND #qf_status = :qf_v2 AND attribute_not_exists(#qf_gone) AND "
            "contains(#qf_tags, :qf_v3)");
  // Looks up placeholders from the text in the two maps, which ties the text to the right
  // attribute and value.
  EXPECT_EQ(and_form.names.at("#qf_tags"), "tags");
  EXPECT_EQ(and_form.values.at(":qf_v3"), types::AttributeValue::s("x"));
  // Just the joiner changes: "oR" upper-cases to OR, and the clauses keep their places because
  // they are sorted before joining.
  EXPECT_EQ(convert_filter_conditions(map, std::string("oR")).text,
            "#qf_n BETWEEN :qf_v0 AND :qf_v1 OR #qf_status = :qf_v2 OR attribute_not_exists(#qf_gone) OR "
            "contains(#qf_tags, :qf_v3)");
}

TEST(LegacyConditionConversion, NamesTheTokenizerCannotReadGetNumberedPlaceholders) {
  // Map order is a.b, my-attr, plain_1, so the first two take the numbers 0 and 1. In the sorted
  // text #qf_plain_1 leads because "_" comes before "n" in ASCII.
  auto map = read_filter_conditions(Value::parse(
                                        R"({"my-attr":{"ComparisonOperator":"NOT_NULL"},
                                            "a.b":{"ComparisonOperator":"NOT_NULL"},
                                            "plain_1":{"ComparisonOperator":"NOT_NULL"}})"))
                 .value();
  auto out = convert_filter_conditions(map, std::nullopt);
  EXPECT_EQ(out.text, "attribute_exists(#qf_plain_1) AND attribute_exists(#qfn_0) AND attribute_exists(#qfn_1)");
  EXPECT_EQ(out.names, (std::map<std::string, std::string>{
                           {"#qfn_0", "a.b"}, {"#qfn_1", "my-attr"}, {"#qf_plain_1", "plain_1"}}));
}

TEST(LegacyConditionConversion, KeyText) {
  struct Case {
    const char* raw;
    std::string expected;
  };
  // The second case rotates z ahead of a and b, so z takes :kc_v0, a takes :kc_v1 and b takes
  // :kc_v2. In the last case the absent operator reads as empty text and is refused as
  // unsupported.
  const std::vector<Case> cases = {
      {R"({"sk":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"N":"1"},{"N":"5"}]},
           "pk":{"ComparisonOperator":"EQ","AttributeValueList":[{"S":"a"}]}})",
       "#kc_pk = :kc_v0 AND #kc_sk BETWEEN :kc_v1 AND :kc_v2"},
      {R"({"b":{"ComparisonOperator":"GT","AttributeValueList":[{"S":"1"}]},
           "a":{"ComparisonOperator":"begins_with","AttributeValueList":[{"S":"x"}]},
           "z":{"ComparisonOperator":"EQ","AttributeValueList":[{"S":"p"}]}})",
       "#kc_z = :kc_v0 AND begins_with(#kc_a, :kc_v1) AND #kc_b > :kc_v2"},
      {R"({"z":{"ComparisonOperator":"NE","AttributeValueList":[{"S":"p"}]}})",
       "ValidationException: Unsupported KeyConditions ComparisonOperator: NE"},
      {R"({"z":{"AttributeValueList":[{"S":"p"}]}})",
       "ValidationException: Unsupported KeyConditions ComparisonOperator: "},
  };
  for (const auto& c : cases) {
    auto map = read_filter_conditions(Value::parse(c.raw)).value();
    // Picks the partition key for each case: pk where the map has it, otherwise z, which the
    // remaining cases all contain.
    std::string pk = map.contains("pk") ? "pk" : "z";
    auto out = convert_key_conditions(map, pk);
    // Converted text and error share one expected string, so a case need not say which of the two
    // it awaits.
    EXPECT_EQ(out ? out->text : short_type(out.error()) + ": " + out.error().message(), c.expected) << c.raw;
  }
}

TEST(LegacyConditionReading, UnreadableOrSkippedConditionsFail) {
  struct Case {
    const char* raw;
    const char* member;
    std::string expected;
  };
  // The cases differ in the stage that ends them. The first three must fail at reading and the
  // next three at the convertibility check. The last two pass: FOO under KeyConditions is left to
  // the key conversion, and not_null needs no values.
  const std::vector<Case> cases = {
      {R"({"a":"EQ"})", "ScanFilter", "SerializationException: invalid type: string \"EQ\", expected struct FilterCondition"},
      {R"({"a":{"ComparisonOperator":7}})", "ScanFilter", "SerializationException: invalid type: integer `7`, expected a string"},
      {R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[{"X":"1"}]}})", "ScanFilter", ""},
      {R"({"a":{"ComparisonOperator":"eq"}})", "ScanFilter",
       "ValidationException: One or more parameter values were invalid: Invalid number of argument(s) for the eq "
       "ComparisonOperator"},
      {R"({"a":{"ComparisonOperator":"FOO","AttributeValueList":[{"S":"x"}]}})", "QueryFilter",
       "ValidationException: Unsupported QueryFilter ComparisonOperator: FOO"},
      {R"({"a":{"ComparisonOperator":"between","AttributeValueList":[{"S":"x"}]}})", "KeyConditions",
       "ValidationException: One or more parameter values were invalid: Invalid number of argument(s) for the "
       "between ComparisonOperator"},
      {R"({"a":{"ComparisonOperator":"FOO"}})", "KeyConditions", "OK"},
      {R"({"a":{"ComparisonOperator":"not_null"}})", "ScanFilter", "OK"},
  };
  for (const auto& c : cases) {
    // Follows the order a request needs: the convertibility check works on the map, so it can run
    // only after reading has succeeded.
    auto map = read_filter_conditions(Value::parse(c.raw));
    std::string got;
    if (!map) {
      got = short_type(map.error()) + ": " + map.error().message();
    } else {
      got = outcome(check_conditions_convertible(*map, c.member));
    }
    if (std::string(c.expected).empty()) {
      EXPECT_NE(got, "OK") << c.raw;  // an unknown value kind: whatever the reader says, it fails
    } else {
      EXPECT_EQ(got, c.expected) << c.raw;
    }
  }
}

}  // namespace
}  // namespace tessaloy::actions::legacy_conditions
