/*
 * Runs expressions through parsing, value resolution and the final comparison pairs, then checks
 * the outcome as text. Successes and errors are both reduced to one string, so a single comparison
 * covers either and the exact error wording is part of what is tested. The successor function is
 * also tested directly on raw bytes.
 */
#include "engine/expressions/key_condition.h"

#include <gtest/gtest.h>

namespace tessaloy::expressions::key_condition {
namespace {

// Shared by the parse and resolve tests. The pair :lo and :hi is reversed on purpose (10 and 9),
// :one and :sone hold the same text under different kinds, and :pre contains the LIKE wildcards.
// If the JSON failed to load, the item would be empty and lookups would report undefined values.
types::Item values_item() {
  auto r = types::item_from_json_text(
      R"({":p":{"S":"a"},":s":{"S":"b"},":lo":{"N":"10"},":hi":{"N":"9"},":nine":{"N":"9"},":ten":{"N":"10"},
          ":one":{"N":"1"},":sone":{"S":"1"},":sb":{"S":"b"},":sa":{"S":"a"},":pre":{"S":"50%_off"}})");
  return r ? *r : types::Item{};
}

// Gives a form such as "pk=:p sort sk > :s", with placeholders still unresolved because parse
// leaves them so.
std::string describe(const KeyCondition& k) {
  std::string s = k.pk_name + "=" + k.pk_value;
  if (k.sort) {
    // Indexed by the numeric value of CondKind, so the order here must match the enum; a new kind
    // needs an entry at the same position.
    static const char* kinds[] = {"=", "<", "<=", ">", ">=", "between", "begins_with"};
    s += " sort " + k.sort->name + " " + kinds[static_cast<int>(k.sort->kind)] + " " + k.sort->value;
    // Parsing fills high only for BETWEEN, so the other kinds print one placeholder.
    if (!k.sort->high.empty()) s += " " + k.sort->high;
  }
  return s;
}

TEST(KeyCondition, ParseTable) {
  ExpressionAttributeNames names = {{"#k", "pk"}};
  auto values = values_item();
  // Placeholders such as :a are not in the values item, yet those rows expect syntax errors,
  // because parse never looks values up. Several rows also fix which error wins when more than one
  // applies.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pk = :p", "pk=:p"},
      {"(pk = :p AND sk > :s)", "pk=:p sort sk > :s"},
      {"((pk = :p))", "Invalid KeyConditionExpression: The expression has redundant parentheses;"},
      {"(pk = :p) AND (sk > :s)", "pk=:p sort sk > :s"},
      {"sk < :s AND pk = :p", "pk=:p sort sk < :s"},
      {"pk = :p AND sk = :s", "pk=:p sort sk = :s"},
      {"pk > :p", "Invalid KeyConditionExpression: partition key must use equality"},
      {"pk > :p extra", "Invalid KeyConditionExpression: partition key must use equality"},
      {"pk = :p OR sk = :s", "Unexpected token in KeyConditionExpression: OR"},
      {"pk = :p AND a = :a AND b = :b", "Unexpected token in KeyConditionExpression: AND"},
      {"pk = :p AND BEGINS_WITH(sk, :pre)", "pk=:p sort sk begins_with :pre"},
      {"begins_with(pk, :p)", "Invalid KeyConditionExpression: partition key must use equality"},
      {"pk <> :p", "Unexpected operator in KeyConditionExpression: <>"},
      {"a.b = :v", "KeyConditionExpression only supports top-level attributes"},
      {"a[0] = :v", "KeyConditionExpression only supports top-level attributes"},
      {"#n = :v", "An expression attribute name used in the document path is not defined; attribute name: #n"},
      {"#k = :p AND sk BETWEEN :lo AND :hi", "pk=:p sort sk between :lo :hi"},
      {"pk", "Unexpected end of KeyConditionExpression"},
      {"pk = p", "Expected value reference (:name), got p"},
      {"pk =", "Expected value reference, got end of expression"},
      {"(pk = :p", "Unexpected end of KeyConditionExpression, expected closing parenthesis"},
      {"(pk = :p sk", "Expected closing parenthesis in KeyConditionExpression, got sk"},
      {"pk = :p!", "Invalid KeyConditionExpression: Syntax error; token: \"!\""},
  };
  for (const auto& [text, expected] : cases) {
    // A new tracker for each row keeps anything recorded by one expression away from the next.
    TrackedExpressionAttributes tracker(&names, &values);
    auto r = parse(text, tracker);
    EXPECT_EQ(r ? describe(*r) : r.error(), expected) << text;
  }
}

TEST(KeyCondition, ResolveBetweenBoundsAndSqlPairs) {
  auto values = values_item();
  // Goes through all the stages and returns the error of the first that fails. A condition without
  // a sort clause gives an empty string.
  auto run = [&](std::string_view text) -> std::string {
    TrackedExpressionAttributes tracker(nullptr, &values);
    auto k = parse(text, tracker);
    if (!k) return k.error();
    auto r = resolve_values(*k, tracker);
    if (!r) return r.error();
    std::string out;
    if (r->sort) {
      for (const auto& [op, v] : r->sort->to_sql_conditions()) out += op + " " + v + ";";
    }
    return out;
  };
  // As text "10" sorts before "9" and would pass, so this shows that numeric bounds are compared
  // by value.
  EXPECT_EQ(run("pk = :p AND sk BETWEEN :lo AND :hi"),
            "Invalid KeyConditionExpression: The BETWEEN operator requires upper bound to be greater than or equal "
            "to lower bound; lower bound operand: AttributeValue: {N:10}, upper bound operand: AttributeValue: {N:9}");
  // Both operands have the text "1", so only the kind check can reject them.
  EXPECT_EQ(run("pk = :p AND sk BETWEEN :one AND :sone"),
            "Invalid KeyConditionExpression: The BETWEEN operator requires same data type for lower and upper bounds; "
            "lower bound operand: AttributeValue: {N:1}, upper bound operand: AttributeValue: {S:1}");
  EXPECT_EQ(run("pk = :p AND sk BETWEEN :sb AND :sa"),
            "Invalid KeyConditionExpression: The BETWEEN operator requires upper bound to be greater than or equal "
            "to lower bound; lower bound operand: AttributeValue: {S:b}, upper bound operand: AttributeValue: {S:a}");
  // The reverse of the first case: 9 to 10 is valid by value though not by text. Only the start of
  // the output is checked, which leaves the stored form of numbers out of this test.
  EXPECT_TRUE(run("pk = :p AND sk BETWEEN :nine AND :ten").find(">= N:") == 0);
  // begins_with is a byte range on the key text, so % and _ are plain characters.
  EXPECT_EQ(run("pk = :p AND begins_with(sk, :pre)"), ">= S:50%_off;< S:50%_ofg;");
  EXPECT_EQ(run("pk = :p AND sk >= :s"), ">= S:b;");
  // Parsing succeeds here; the undefined value is found by resolve_values.
  EXPECT_EQ(run("pk = :undefined"),
            "An expression attribute value used in expression is not defined; attribute value: :undefined");
}

TEST(KeyCondition, PrefixSuccessor) {
  EXPECT_EQ(prefix_successor("S:abc"), "S:abd");
  // Lengths are given so that the raw bytes are taken exactly. The 0xFF is dropped, then 0x7F is
  // raised to 0x80, turning four bytes into three.
  EXPECT_EQ(prefix_successor(std::string("B:\x7f\xff", 4)), std::string("B:\x80", 3));
  // Every byte is dropped, so no upper bound exists.
  EXPECT_EQ(prefix_successor(std::string("\xff\xff", 2)), std::nullopt);
}

}  // namespace
}  // namespace tessaloy::expressions::key_condition
