/*
 * Checks SET evaluation from statement text to result. A helper parses a whole UPDATE, evaluates
 * its first assignment on an item given as JSON, and folds value and failures into one string, so
 * a row can expect either. One test covers ordinary arithmetic and list joining, the other the
 * number limits and unbound parameters.
 */
#include "engine/partiql/set_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/types/number.h"

namespace tessaloy::partiql::evaluation {
namespace {

Item set_item_of(const std::string& json) { return types::item_from_json_text(json).value(); }

// The SET value of `UPDATE t SET x = {rhs} WHERE pk = 'a'`, evaluated on `item`.
std::string evaluate(const std::string& rhs, const std::string& item_json, const Parameters& params = {}) {
  // The WHERE part only completes the statement; it is never evaluated here, so the items need no
  // pk.
  auto parsed = parser::parse("UPDATE t SET x = " + rhs + " WHERE pk = 'a'");
  // The two prefixes keep a parser refusal apart from an evaluation error, so a row cannot pass by
  // failing at the wrong stage.
  if (!parsed) return "parse: " + parsed.error();
  const auto& clause = std::get<parser::Statement::Update>(parsed.value().value).set_clauses.at(0);
  auto value = resolve_set_value(clause.value, set_item_of(item_json), params);
  if (!value) return "error: " + value.error().message();
  return value->to_json();
}

TEST(PartiqlSetValues, ArithmeticAndListAppend) {
  struct Case {
    const char* rhs;
    const char* item;
    const char* expected;
  };
  // The rows with an empty item pin the missing-path rules: n - 5 gives -5, and list_append(l,
  // [1]) gives just [1]. A path that exists with the wrong kind is an error instead, as with n
  // stored as S.
  const std::vector<Case> cases = {
      {"n + 5", R"({})", R"({"N":"5"})"},
      {"n - 5", R"({})", R"({"N":"-5"})"},
      {"n + 2.5", R"({"n":{"N":"1"}})", R"({"N":"3.5"})"},
      {"n - 0.0000001", R"({"n":{"N":"0"}})", R"({"N":"-1E-7"})"},
      {"m.k + 1", R"({"m":{"M":{"k":{"N":"41"}}}})", R"({"N":"42"})"},
      {"n + 'x'", R"({})", "error: SET expression add requires numeric attribute and operand"},
      {"n - 'x'", R"({"n":{"N":"1"}})", "error: SET expression subtract requires numeric attribute and operand"},
      {"n + 1", R"({"n":{"S":"1"}})", "error: SET expression add requires numeric attribute and operand"},
      {"'plain'", R"({})", R"({"S":"plain"})"},
      {"list_append(l, [1])", R"({})", R"({"L":[{"N":"1"}]})"},
      {"list_append(l, [2])", R"({"l":{"L":[{"N":"1"}]}})", R"({"L":[{"N":"1"},{"N":"2"}]})"},
      {"list_append([0], l)", R"({"l":{"L":[{"N":"1"}]}})", R"({"L":[{"N":"0"},{"N":"1"}]})"},
      {"list_append(l, 3)", R"({})", "error: list_append requires list operands"},
      {"list_append(s, [1])", R"({"s":{"S":"x"}})", "error: list_append requires list operands"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c.rhs, c.item), c.expected) << c.rhs << " on " << c.item;
}

// Parameters reach the arithmetic unchecked by the parser, so operands and results are
// held to the limits of a stored number: no texts of unbounded length.
TEST(PartiqlSetValues, ParameterNumbersAreHeldToNumberLimits) {
  const char* item = R"({"n":{"N":"1"}})";
  const std::string too_large(types::kNumberOverflowMessage);
  EXPECT_EQ(evaluate("n - ?", item, {AttributeValue::n("1e999999")}), "error: " + too_large);
  // With n missing no subtraction takes place, yet the operand is still refused, because its
  // limits are checked before the path is read.
  EXPECT_EQ(evaluate("n - ?", R"({})", {AttributeValue::n("1e999999")}), "error: " + too_large);
  // Each operand fits alone; only the sum, 1.8E126, is too large.
  EXPECT_EQ(evaluate("n + ?", R"({"n":{"N":"9E125"}})", {AttributeValue::n("9E125")}), "error: " + too_large);
  // The operand has 38 significant digits, and adding 1 makes 39, so it is the result that is too
  // precise.
  EXPECT_EQ(evaluate("n + ?", item, {AttributeValue::n("0.12345678901234567890123456789012345678")}),
            "error: " + std::string(types::kNumberTooPreciseMessage));
  // This exponent is refused while the text is parsed, hence a different message from the one for
  // 1e999999.
  EXPECT_EQ(evaluate("n + ?", item, {AttributeValue::n("1e9999999999")}),
            "error: Invalid number: exponent out of range");
  EXPECT_EQ(evaluate("n + ?", item, {AttributeValue::n("12")}), R"({"N":"13"})");
  EXPECT_EQ(evaluate("n + ?", item, {}), "error: Parameter index 0 out of range (have 0 parameters)");
  // The first placeholder takes index 0 and binds to the empty list; the second takes index 1 and
  // finds nothing.
  EXPECT_EQ(evaluate("list_append(?, ?)", item, {AttributeValue::l({})}),
            "error: Parameter index 1 out of range (have 1 parameters)");
}

}  // namespace
}  // namespace tessaloy::partiql::evaluation
