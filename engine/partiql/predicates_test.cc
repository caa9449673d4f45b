#include "engine/partiql/predicates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloy::partiql::evaluation {
namespace {

Item item_from_text(const std::string& json) { return types::item_from_json_text(json).value(); }

std::optional<WhereClause> where_of(const std::string& condition) {
  auto parsed = parser::parse("SELECT * FROM t WHERE " + condition);
  EXPECT_TRUE(parsed) << condition << ": " << parsed.error();
  return std::get<parser::Statement::Select>(parsed.value().value).where_clause;
}

struct Case {
  const char* item;
  const char* condition;
  bool expected;
};

// Each row is one rule of PartiQL's WHERE evaluation, read through the real parser.
TEST(PartiqlWhere, ConditionsFollowPartiqlRules) {
  const std::vector<Case> cases = {
      // NULL is never equal, not even to NULL; BOOL has only = and <>.
      {R"({"a":{"NULL":true}})", "a = NULL", false},
      {R"({"a":{"NULL":true}})", "a <> NULL", true},
      {R"({"a":{"BOOL":true}})", "a = true", true},
      {R"({"a":{"BOOL":true}})", "a < true", false},
      // Numbers compare as numbers, strings by bytes.
      {R"({"n":{"N":"10"}})", "n > 9", true},
      {R"({"n":{"N":"10"}})", "n = 10.0", true},
      {R"({"n":{"N":"10"}})", "n <= 9.99", false},
      {R"({"s":{"S":"10"}})", "s < '9'", true},
      {R"({"s":{"S":"ab"}})", "s < 'abc'", true},
      // Different kinds are only ever <>; a missing attribute makes every operator false.
      {R"({"a":{"S":"5"}})", "a <> 5", true},
      {R"({"a":{"S":"5"}})", "a = 5", false},
      {R"({})", "a <> 5", false},
      // begins_with needs two strings.
      {R"({"b":{"B":"YWJj"}})", "begins_with(b, 'a')", false},
      {R"({"b":{"B":"YWJj"}})", "NOT begins_with(b, 'a')", true},
      {R"({"s":{"S":"abc"}})", "begins_with(s, 'ab')", true},
      {R"({})", "NOT begins_with(s, 'ab')", true},
      // contains: substring, set members by text, list members by structural equality.
      {R"({"s":{"S":"hello"}})", "contains(s, 'ell')", true},
      {R"({"s":{"S":"hello"}})", "contains(s, '')", true},
      {R"({"ss":{"SS":["x","y"]}})", "contains(ss, 'y')", true},
      {R"({"ns":{"NS":["1.0"]}})", "contains(ns, 1)", false},
      {R"({"l":{"L":[{"N":"1"}]}})", "contains(l, 1)", true},
      {R"({"l":{"L":[{"N":"1"}]}})", "contains(l, 1.0)", false},
      {R"({"n":{"N":"1"}})", "contains(n, 1)", false},
      // BETWEEN and IN use the comparison rules.
      {R"({"n":{"N":"5"}})", "n BETWEEN 1 AND 5", true},
      {R"({"n":{"N":"6"}})", "n BETWEEN 1 AND 5", false},
      {R"({"n":{"N":"2"}})", "n IN (1, 2.0, 3)", true},
      {R"({"n":{"N":"2"}})", "n IN [1, 3]", false},
      // Presence tests.
      {R"({"a":{"S":"x"}})", "EXISTS(a)", true},
      {R"({"a":{"S":"x"}})", "a IS NOT MISSING", true},
      {R"({"a":{"S":"x"}})", "NOT EXISTS(a)", false},
      {R"({})", "a IS MISSING", true},
      // Nested paths with list positions.
      {R"({"a":{"L":[{"M":{}},{"M":{"b":{"S":"x"}}}]}})", "a[1].b = 'x'", true},
      {R"({"m":{"M":{"k":{"N":"3"}}}})", "m.k >= 3", true},
      // OR of AND-groups.
      {R"({"a":{"N":"1"},"b":{"N":"2"}})", "a = 2 OR b = 2", true},
      {R"({"a":{"N":"1"},"b":{"N":"2"}})", "a = 1 AND b = 3", false},
      {R"({"a":{"N":"1"},"b":{"N":"2"}})", "a = 0 OR a = 1 AND b = 2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_where(item_from_text(c.item), where_of(c.condition), {}), c.expected)
        << c.condition << " on " << c.item;
  }
}

TEST(PartiqlWhere, PlaceholdersWithoutParameterAreFalseNotErrors) {
  const Item item = item_from_text(R"({"a":{"N":"1"}})");
  EXPECT_FALSE(matches_where(item, where_of("a = ?"), {}));
  EXPECT_FALSE(matches_where(item, where_of("a <> ?"), {}));
  // In an IN list the unbound placeholder is skipped and the literal still matches.
  EXPECT_TRUE(matches_where(item, where_of("a IN (?, 1)"), {}));
  EXPECT_TRUE(matches_where(item, where_of("a = ?"), {AttributeValue::n("1.00")}));
  // A parameter that is no number never compares.
  EXPECT_FALSE(matches_where(item, where_of("a <> ?"), {AttributeValue::n("abc")}));
}

TEST(PartiqlWhere, AbsentAndEmptyClauses) {
  EXPECT_TRUE(matches_where({}, std::nullopt, {}));
  EXPECT_FALSE(matches_where({}, WhereClause{}, {}));
  EXPECT_TRUE(matches_where({}, WhereClause{{{}}}, {}));
}

TEST(PartiqlWhere, ResolveValueBindsByPosition) {
  const Parameters params = {AttributeValue::s("x"), AttributeValue::n("2")};
  EXPECT_EQ(resolve_value(PartiqlValue::parameter(1), params).value(), AttributeValue::n("2"));
  EXPECT_EQ(resolve_value(PartiqlValue::literal(AttributeValue::boolean(true)), {}).value(),
            AttributeValue::boolean(true));
  auto missing = resolve_value(PartiqlValue::parameter(2), params);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(missing.error().message(), "Parameter index 2 out of range (have 2 parameters)");
}

TEST(PartiqlWhere, FindComparisonTakesTheFirstExactEquality) {
  auto where = where_of("PK > 'a' AND pk.x = 'b' OR pk = 'c' AND pk = 'd'");
  const Condition* found = find_comparison_in_groups(where->groups, "pk");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found->value.if_literal(), AttributeValue::s("c"));
  EXPECT_EQ(find_comparison_in_groups(where->groups, "PK"), nullptr);  // only ">" on PK
}

}  // namespace
}  // namespace tessaloy::partiql::evaluation
