/*
 * Pins down the exact error texts and the accepted cases of the parameter checks. Most tests are
 * tables of an input and its expected outcome, where a success is written as "<ok>" and a failure
 * is compared by its message, in the first two tables with the error type in front. The texts are
 * part of what is tested, down to their odd spacing, so a change of wording in the validation code
 * shows up here. One group goes through validate_expression_params, and the others call the
 * smaller functions directly.
 */
#include "engine/actions/params.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"

namespace tessaloy::actions::params {
namespace {

using actions::testing::short_type;

using types::AttributeValue;

// Folds a result into one string, so that success and failure can share one expected column. It
// drops the values of a success; tests that care about them look at the result itself.
std::string outcome(const errors::Result<std::optional<Item>>& r) {
  return r ? std::string("<ok>") : short_type(r.error()) + ": " + r.error().message();
}

// Covers the typed path, where raw_values stays null in every case. The maps are declared before
// the table because each context only points to them.
TEST(ExpressionParams, MixesAndPlaceholderMaps) {
  expressions::ExpressionAttributeNames names{{"#a", "a"}};
  expressions::ExpressionAttributeNames empty_names;
  expressions::ExpressionAttributeNames bad_names{{"x", "a"}};
  Item values{{":v", AttributeValue::s("x")}};
  Item empty_values;
  Item bad_values{{"v", AttributeValue::s("x")}};
  struct Case {
    ExpressionParamContext ctx;
    std::string expected;
  };
  // The initializers follow the member order of ExpressionParamContext: legacy parameters,
  // expression parameters, parameter names, then the pointers to names, values and raw values. The
  // last case shows that a legacy parameter without any expression parameter is accepted.
  const std::vector<Case> cases = {
      {{{"Expected"}, {"ConditionExpression"}, {"ConditionExpression"}, nullptr, nullptr, nullptr},
       "ValidationException: Can not use both expression and non-expression parameters in the same request: "
       "Non-expression parameters: {Expected} Expression parameters: {ConditionExpression}"},
      {{{}, {}, {}, &names, nullptr, nullptr},
       "ValidationException: ExpressionAttributeNames can only be specified when using expressions"},
      {{{}, {}, {"UpdateExpression", "ConditionExpression"}, nullptr, &values, nullptr},
       "ValidationException: ExpressionAttributeValues can only be specified when using expressions: "
       "UpdateExpression is null and ConditionExpression is null"},
      {{{}, {}, {}, nullptr, &values, nullptr},
       "ValidationException: ExpressionAttributeValues can only be specified when using expressions"},
      {{{}, {"ConditionExpression"}, {}, &empty_names, nullptr, nullptr},
       "ValidationException: ExpressionAttributeNames must not be empty"},
      {{{}, {"ConditionExpression"}, {}, &bad_names, nullptr, nullptr},
       "ValidationException: ExpressionAttributeNames contains invalid key: Syntax error; key: \"x\""},
      {{{}, {"ConditionExpression"}, {}, &names, &empty_values, nullptr},
       "ValidationException: ExpressionAttributeValues must not be empty"},
      {{{}, {"ConditionExpression"}, {}, &names, &bad_values, nullptr},
       "ValidationException: ExpressionAttributeValues contains invalid key: Syntax error; key: \"v\""},
      {{{}, {"ConditionExpression"}, {}, &names, &values, nullptr}, "<ok>"},
      {{{"ScanFilter"}, {}, {"FilterExpression"}, nullptr, nullptr, nullptr}, "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_expression_params(c.ctx)), c.expected);
}

// Covers the raw path: first the values handed back on success, then the refusals.
TEST(ExpressionParams, RawValuesAreReadAndChecked) {
  // The keys are given as :b then :a, while the expected map lists :a first; the comparison is
  // between maps, so the order in the request does not matter.
  auto raw = common::json::Value::parse(R"({":b":{"N":"1"},":a":{"S":"x"}})");
  ExpressionParamContext ctx{{}, {"ConditionExpression"}, {}, nullptr, nullptr, &raw};
  auto r = validate_expression_params(ctx);
  // Both assertions must hold before the double dereference below, which opens the result and then
  // the optional.
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (Item{{":a", AttributeValue::s("x")}, {":b", AttributeValue::n("1")}}));

  struct Case {
    const char* raw;
    std::string expected;
  };
  // The second case carries two mistakes, a key without its colon and an empty value under :a, and
  // expects the key error, which proves that keys are checked first. The number and NULL cases
  // reach the same message prefix by different ways: 1e200 is refused while reading, NULL false by
  // the check of the value read.
  const std::vector<Case> cases = {
      {"{}", "ValidationException: ExpressionAttributeValues must not be empty"},
      {R"({"b":{"S":"x"},":a":{}})", "ValidationException: ExpressionAttributeValues contains invalid key: Syntax error; key: \"b\""},
      {R"({":a":{}})",
       "ValidationException: ExpressionAttributeValues contains invalid value: Supplied AttributeValue is empty, must "
       "contain exactly one of the supported datatypes for key :a"},
      {R"({":a":{"S":"x","N":"1"}})",
       "ValidationException: ExpressionAttributeValues contains invalid value: Supplied AttributeValue has more than "
       "one datatypes set, must contain exactly one of the supported datatypes for key :a"},
      {R"({":a":{"N":"1e200"}})",
       "ValidationException: ExpressionAttributeValues contains invalid value: Number overflow. Attempting to store a "
       "number with magnitude larger than supported range for key :a"},
      {R"({":a":{"NULL":false}})",
       "ValidationException: ExpressionAttributeValues contains invalid value: One or more parameter values were "
       "invalid: Null attribute value types must have the value of true for key :a"},
  };
  for (const auto& c : cases) {
    // The parsed value must stay alive through the call, since the context borrows it.
    auto v = common::json::Value::parse(c.raw);
    ExpressionParamContext x{{}, {"ConditionExpression"}, {}, nullptr, nullptr, &v};
    EXPECT_EQ(outcome(validate_expression_params(x)), c.expected) << c.raw;
  }
  // Called directly, because validate_expression_params hands only objects to this function.
  auto not_object = common::json::Value::parse("[1]");
  EXPECT_EQ(parse_expression_attribute_values_raw(not_object).error().kind(), errors::ErrorKind::Serialization);
  EXPECT_EQ(parse_expression_attribute_values_raw(not_object).error().message(),
            "Start of structure or map found where not expected");
}

// Checks single typed values under the fixed key :k, without the key and map checks around them.
TEST(ExpressionParams, ValueRules) {
  struct Case {
    AttributeValue value;
    std::string expected;
  };
  const std::string p = "ExpressionAttributeValues contains invalid value: ";
  const std::string q = p + "One or more parameter values were invalid: ";
  // Number sets are compared by value, so "1" and "1.0" are duplicates although their texts
  // differ. Binary members appear in the message as base64, where "ab" becomes YWI=. The list
  // holding the number "x" passes, which shows that this check does not look inside a list.
  const std::vector<Case> cases = {
      {AttributeValue::ss({}), q + "An string set  may not be empty for key :k"},
      {AttributeValue::ss({"a", "b", "a"}), q + "Input collection [a, b, a] contains duplicates. for key :k"},
      {AttributeValue::ns({}), q + "An number set  may not be empty for key :k"},
      {AttributeValue::ns({"1", "1.0"}), p + "Input collection contains duplicates for key :k"},
      {AttributeValue::ns({"1", "x"}), p + "The parameter cannot be converted to a numeric value: x for key :k"},
      {AttributeValue::bs({}), q + "Binary sets should not be empty for key :k"},
      {AttributeValue::bs({"ab", "ab"}), q + "Input collection [YWI=, YWI=]of type BS contains duplicates. for key :k"},
      {AttributeValue::null(false), q + "Null attribute value types must have the value of true for key :k"},
      {AttributeValue::l({AttributeValue::n("x")}), "<ok>"},
      {AttributeValue::n("12"), "<ok>"},
  };
  for (const auto& c : cases) {
    auto s = validate_expression_attribute_value(":k", c.value);
    EXPECT_EQ(s ? std::string("<ok>") : s.error().message(), c.expected) << c.value;
  }
}

// An empty list has no duplicates and passes; with a, b, a the repeated a is named.
TEST(AttributesToGet, DuplicatesAndProjection) {
  EXPECT_TRUE(validate_attributes_to_get_no_duplicates({}));
  EXPECT_EQ(validate_attributes_to_get_no_duplicates({"a", "b", "a"}).error().message(),
            "One or more parameter values were invalid: Duplicate value in attribute name: a");
  // Neither the dot nor the '#' has a special meaning here: "a.b" stays one attribute step and
  // "#c" is not looked up as a placeholder.
  auto p = attributes_to_get_to_projection({"a.b", "#c"});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (expressions::Path{expressions::PathElement::attribute("a.b")}));
  EXPECT_EQ(p[1], (expressions::Path{expressions::PathElement::attribute("#c")}));
}

}  // namespace
}  // namespace tessaloy::actions::params
