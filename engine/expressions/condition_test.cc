/*
 * Checks condition expressions from text to answer: parsing, evaluation against items, value
 * comparison, and the checks made on a parsed tree without an item. Parse results are turned back
 * into text, so trees and error messages share one table of strings. Evaluation rows go from
 * expression text through parse to evaluate, with a resolver built over the placeholder maps and
 * an item read from typed JSON. The tables assert that parsing succeeded before they use the tree,
 * and each row's text is streamed into the failure message.
 */
#include "engine/expressions/condition.h"

#include <gtest/gtest.h>

namespace tessaloy::expressions::condition {
namespace {

// Names are joined by dots and list indexes are put in brackets with no dot before them, so the
// steps scores, 0, 3, x give "scores[0][3].x". Placeholders such as #n come out as written,
// because parsing does not resolve them.
std::string render_path(const Path& p) {
  std::string out;
  for (const auto& e : p) {
    if (const auto* n = e.attribute_name()) {
      if (!out.empty()) out += ".";
      out += *n;
    } else {
      // A step that is not a name must be a list index, so the index is dereferenced without a
      // test.
      out += "[" + std::to_string(*e.list_index()) + "]";
    }
  }
  return out;
}

std::string render(const Operand& o) {
  switch (o.kind) {
    case Operand::Kind::Path: return render_path(o.path);
    case Operand::Kind::Value: return o.value;
    case Operand::Kind::Size: return "size(" + render_path(o.path) + ")";
  }
  // Reached only if the kind holds a value outside the enumerators; the switch returns for each of
  // the three.
  return {};
}

// Recurses through the tree and writes And, Or and Not in prefix form, so grouping that the source
// text leaves to precedence becomes visible: "a = :v OR b = :w AND c = :x" gives "Or(a = :v, And(b
// = :w, c = :x))".
std::string render(const ConditionExpr& c) {
  // Indexed by the numeric value of CompareOp, so the order must stay the same as in the enum: Eq,
  // Ne, Lt, Le, Gt, Ge.
  static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
  using K = ConditionExpr::Kind;
  switch (c.kind) {
    case K::Comparison: return render(c.operands[0]) + " " + ops[static_cast<int>(c.op)] + " " + render(c.operands[1]);
    case K::Between: return "Between(" + render(c.operands[0]) + ", " + render(c.operands[1]) + ", " + render(c.operands[2]) + ")";
    case K::In: {
      std::string s = "In(" + render(c.operands[0]);
      // Starts at 1 because operand 0 is the value being looked for; the candidates follow it.
      for (size_t i = 1; i < c.operands.size(); ++i) s += ", " + render(c.operands[i]);
      return s + ")";
    }
    case K::AttributeExists: return "Exists(" + render_path(c.path) + ")";
    case K::AttributeNotExists: return "NotExists(" + render_path(c.path) + ")";
    // The tested attribute sits in path and only the type is an operand, unlike BeginsWith and
    // Contains, which keep both arguments in operands.
    case K::AttributeType: return "Type(" + render_path(c.path) + ", " + render(c.operands[0]) + ")";
    case K::BeginsWith: return "BeginsWith(" + render(c.operands[0]) + ", " + render(c.operands[1]) + ")";
    case K::Contains: return "Contains(" + render(c.operands[0]) + ", " + render(c.operands[1]) + ")";
    case K::And: return "And(" + render(*c.left) + ", " + render(*c.right) + ")";
    case K::Or: return "Or(" + render(*c.left) + ", " + render(*c.right) + ")";
    // Not fills only left; right must not be dereferenced here.
    case K::Not: return "Not(" + render(*c.left) + ")";
  }
  return {};
}

// Folds both outcomes of parse into one string. The "error: " prefix is added here and is not part
// of the parser's message.
std::string parsed(std::string_view text) {
  auto r = parse(text);
  return r ? render(*r) : "error: " + r.error();
}

TEST(ConditionParse, TreesAndMessages) {
  // The first rows fix precedence: NOT binds tighter than AND, AND tighter than OR, and equal
  // operators group to the left. Function names and keywords match in any case, so SIZE is read as
  // the function and needs "(", while #size is an ordinary name. An index may reach
  // 18446744073709551615, the largest unsigned 64-bit number; one more is refused. One pair of
  // parentheses around a condition leaves no trace in the tree, a doubled pair is an error, and an
  // operand cannot be parenthesised.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a = :v OR b = :w AND c = :x", "Or(a = :v, And(b = :w, c = :x))"},
      {"NOT a = :v AND b = :w", "And(Not(a = :v), b = :w)"},
      {"a = :v OR b = :w OR c = :x", "Or(Or(a = :v, b = :w), c = :x)"},
      {"NOT NOT attribute_exists(a)", "Not(Not(Exists(a)))"},
      {"Begins_With(#n, :p)", "BeginsWith(#n, :p)"},
      {"CONTAINS(tags, :t) and attribute_type(x, :ty)", "And(Contains(tags, :t), Type(x, :ty))"},
      {"begins(#n, :p)", "error: Invalid function name; function: begins"},
      {"size(a) > :n", "size(a) > :n"},
      {"size(a)", "error: Expected comparison operator, BETWEEN, or IN"},
      {"SIZE = :v", "error: Expected (, got ="},
      {"(a) = :v", "error: Expected comparison operator, BETWEEN, or IN"},
      {"attribute_exists(:v)", "error: Expected attribute name, got :v"},
      {"attribute_exists(a, b)", "error: Expected ), got ,"},
      {"a BETWEEN :lo :hi", "error: Expected AND, got :hi"},
      {"a BETWEEN :lo AND :hi AND c = :c", "And(Between(a, :lo, :hi), c = :c)"},
      {"a IN ()", "error: Expected operand, got )"},
      {"a IN (:x, :y, :z)", "In(a, :x, :y, :z)"},
      {"scores[0][3].x = :v", "scores[0][3].x = :v"},
      {"list[0] = :v", "error: Attribute name is a reserved keyword; reserved keyword: list"},
      {"a[18446744073709551615] = :v", "a[18446744073709551615] = :v"},
      {"a[18446744073709551616] = :v", "error: Invalid index: 18446744073709551616"},
      {"a[:v] = :v", "error: Expected number in brackets, got :v"},
      {"a[", "error: Expected number in brackets"},
      {"a. = :v", "error: Expected attribute name after '.', got ="},
      {"a.", "error: Expected attribute name after '.'"},
      {"a = :v b", "error: Syntax error; token: \"b\""},
      {"", "error: Expected operand, got end of expression"},
      {"a =", "error: Expected operand, got end of expression"},
      {"(a = :v)", "a = :v"},
      {"((a = :v))", "error: The expression has redundant parentheses;"},
      {"a = :v!", "error: Syntax error; token: \"!\""},
      {"#size = :v", "#size = :v"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
}

// The size in the message is the length of the text, not the nesting depth: 10000 times "NOT "
// plus "a = :v" is 40006.
TEST(ConditionParse, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "NOT ";
  deep += "a = :v";
  EXPECT_EQ(parsed(deep), "error: Expression size has exceeded the maximum allowed size; expression size: " +
                              std::to_string(deep.size()));
  // The same refusal must cover nesting through parentheses, which here opens 5000 levels before
  // the first one closes.
  std::string parens;
  for (int i = 0; i < 5000; ++i) parens += "(a = :v AND ";
  parens += "a = :v";
  for (int i = 0; i < 5000; ++i) parens += ")";
  EXPECT_EQ(parsed(parens), "error: Expression size has exceeded the maximum allowed size; expression size: " +
                                std::to_string(parens.size()));
  // 500 levels must still parse, so a lower limit on nesting would break this case. Only the start
  // of the rendered tree is compared.
  std::string fine;
  for (int i = 0; i < 500; ++i) fine += "NOT ";
  EXPECT_EQ(parsed(fine + "a = :v").rfind("Not(", 0), 0u);
}

// Also builds the value placeholder maps, which have the same shape as an item with keys such as
// ":v". It uses EXPECT because a gtest ASSERT cannot return from a function with a result; bad
// JSON is recorded as a failure and the test goes on with an empty item.
types::Item item(std::string_view json) {
  auto r = types::item_from_json_text(json);
  EXPECT_TRUE(r.ok()) << json;
  return r ? *r : types::Item{};
}

// One row of an evaluation table: expression text, item as typed JSON, and the expected answer.
struct EvalCase {
  std::string expr;
  std::string item;
  bool expected;
};

TEST(ConditionEvaluate, DynamoComparisonRules) {
  // #x stands for m, so "#x.y[1]" reads the second element of list y inside map m.
  ExpressionAttributeNames names = {{"#a", "a"}, {"#x", "m"}};
  ExpressionAttributeValues values = item(R"({
    ":v":{"S":"x"}, ":n":{"N":"3"}, ":one":{"N":"1"}, ":onedot":{"N":"1.0"}, ":t":{"S":"BOOL"}, ":tl":{"S":"bool"},
    ":sa":{"S":"a"}, ":ssa":{"SS":["a"]}, ":ns21":{"NS":["2.0","1"]}, ":ns1":{"NS":["1"]},
    ":big1":{"N":"12345678901234567890"}, ":big2":{"N":"12345678901234567891"}, ":tenth":{"N":"0.10"},
    ":l":{"L":[{"S":"a"}]}, ":pb":{"B":"AQ=="}, ":lo":{"N":"1"}, ":hi":{"N":"5"}})");
  // An absent operand makes = and < false but <> true; size() of a number counts as absent too.
  // String size is in UTF-16 units, so "a😀" is 1 + 2 = 3. Numbers compare by value and exactly:
  // the two 20-digit ones differ in the last digit, which a double would lose. 1 is found in a
  // list holding 1.0 but not in a number set holding 1.0. BETWEEN includes its bounds: with 1 and
  // 5, 5 passes and 5.5 does not. An attribute holding NULL still exists.
  const std::vector<EvalCase> cases = {
      {"#a <> :v", "{}", true},
      {"#a = :v", "{}", false},
      {"#a < :v", "{}", false},
      {"size(s) = :n", R"({"s":{"S":"aé€"}})", true},
      {"size(s) = :n", R"({"s":{"S":"a😀"}})", true},  // 1 + a surrogate pair
      {"size(n) = :n", R"({"n":{"N":"123"}})", false},
      {"size(n) <> :n", R"({"n":{"N":"123"}})", true},
      {"attribute_type(b, :t)", R"({"b":{"BOOL":true}})", true},
      {"attribute_type(b, :tl)", R"({"b":{"BOOL":true}})", false},
      {"contains(tags, :sa)", R"({"tags":{"SS":["a","b"]}})", true},
      {"contains(tags, :ssa)", R"({"tags":{"SS":["a","b"]}})", false},
      {"contains(nums, :one)", R"({"nums":{"NS":["1.0"]}})", false},
      {"contains(scores, :one)", R"({"scores":{"L":[{"N":"1.0"}]}})", true},
      {"contains(s, :sa)", R"({"s":{"S":"cat"}})", true},
      {"l = :l", R"({"l":{"L":[{"S":"a"}]}})", true},
      {"l <> :l", R"({"l":{"L":[{"S":"a"}]}})", false},
      {"ns = :ns21", R"({"ns":{"NS":["1","2"]}})", true},
      {"ns = :ns1", R"({"ns":{"NS":["1","2"]}})", false},
      {"ns <> :ns1", R"({"ns":{"NS":["1","2"]}})", true},
      {"n = :big2", R"({"n":{"N":"12345678901234567890"}})", false},
      {"n < :big2", R"({"n":{"N":"12345678901234567890"}})", true},
      {"n = :tenth", R"({"n":{"N":"0.1"}})", true},
      {"n = :onedot", R"({"n":{"N":"1"}})", true},
      {"begins_with(b, :pb)", R"({"b":{"B":"AQI="}})", true},
      {"begins_with(s, :v)", R"({"s":{"S":"xyz"}})", true},
      {"begins_with(s, :v)", R"({"s":{"S":"Xyz"}})", false},
      {"n BETWEEN :lo AND :hi", R"({"n":{"N":"5"}})", true},
      {"n BETWEEN :lo AND :hi", R"({"n":{"N":"5.5"}})", false},
      {"n IN (:lo, :n)", R"({"n":{"N":"3"}})", true},
      {"s > :sa", R"({"s":{"S":"ab"}})", true},
      {"#x.y[1] = :v", R"({"m":{"M":{"y":{"L":[{"S":"w"},{"S":"x"}]}}}})", true},
      {"NOT attribute_exists(a)", R"({"a":{"NULL":true}})", false},
  };
  for (const auto& c : cases) {
    auto cond = parse(c.expr);
    ASSERT_TRUE(cond.ok()) << c.expr << ": " << cond.error();
    // A new resolver for each row keeps the usage recorded for one expression apart from the next.
    TrackedExpressionAttributes resolver(&names, &values);
    auto r = evaluate(*cond, item(c.item), resolver);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.expr << " on " << c.item;
  }
}

// Lists and maps are equal when their structure and contents are, at any depth; they have
// no order.
TEST(CompareValues, ListsAndMapsCompareStructurally) {
  // The flag is the expected answer for Eq; the expected Ne answer is derived from it, and the
  // ordering operators ignore it.
  struct Case {
    const char* left;
    const char* right;
    bool equal;
  };
  // Numbers inside containers compare by value, so 1E2 equals 100 and 01 equals 1, but the number
  // 100 is not the string "100". Element order matters in lists, not in sets or map keys. An empty
  // list differs from an empty map.
  const std::vector<Case> cases = {
      {R"({"L":[{"N":"1"},{"S":"a"}]})", R"({"L":[{"N":"1.0"},{"S":"a"}]})", true},
      {R"({"L":[{"N":"1"},{"S":"a"}]})", R"({"L":[{"S":"a"},{"N":"1"}]})", false},
      {R"({"L":[{"N":"1"}]})", R"({"L":[{"N":"1"},{"N":"1"}]})", false},
      {R"({"L":[]})", R"({"L":[]})", true},
      {R"({"M":{}})", R"({"M":{}})", true},
      {R"({"L":[]})", R"({"M":{}})", false},
      {R"({"L":[{"L":[{"L":[{"N":"1E2"}]}]}]})", R"({"L":[{"L":[{"L":[{"N":"100"}]}]}]})", true},
      {R"({"L":[{"L":[{"L":[{"N":"100"}]}]}]})", R"({"L":[{"L":[{"L":[{"S":"100"}]}]}]})", false},
      {R"({"M":{"a":{"N":"1"},"s":{"SS":["x","y"]}}})", R"({"M":{"s":{"SS":["y","x"]},"a":{"N":"01"}}})", true},
      {R"({"M":{"n":{"NS":["1","2.0"]}}})", R"({"M":{"n":{"NS":["2","1"]}}})", true},
      {R"({"M":{"a":{"N":"1"}}})", R"({"M":{"b":{"N":"1"}}})", false},
      {R"({"M":{"a":{"N":"1"}}})", R"({"M":{"a":{"N":"1"},"b":{"N":"1"}}})", false},
      {R"({"M":{"o":{"M":{"m":{"M":{"i":{"B":"AQ=="}}}}}}})", R"({"M":{"o":{"M":{"m":{"M":{"i":{"B":"AQ=="}}}}}}})", true},
      {R"({"M":{"o":{"M":{"m":{"M":{"i":{"B":"AQ=="}}}}}}})", R"({"M":{"o":{"M":{"m":{"M":{"i":{"B":"Ag=="}}}}}}})", false},
      {R"({"L":[{"NULL":true},{"BOOL":false}]})", R"({"L":[{"NULL":true},{"BOOL":false}]})", true},
  };
  for (const auto& c : cases) {
    auto l = types::attribute_value_from_json_text(c.left);
    auto r = types::attribute_value_from_json_text(c.right);
    ASSERT_TRUE(l && r) << c.left << " " << c.right;
    EXPECT_EQ(compare_values(*l, CompareOp::Eq, *r), c.equal) << c.left << " = " << c.right;
    // Swapping the sides must not change the answer; this catches a comparison that only checks
    // that the left side's entries occur in the right, as with {a} against {a, b}.
    EXPECT_EQ(compare_values(*r, CompareOp::Eq, *l), c.equal) << c.right << " = " << c.left;
    EXPECT_EQ(compare_values(*l, CompareOp::Ne, *r), !c.equal) << c.left << " <> " << c.right;
    // Le and Ge must be false even for equal containers, so they cannot be built as "less or
    // equal" from Eq: an empty list is not <= an empty list.
    for (CompareOp op : {CompareOp::Lt, CompareOp::Le, CompareOp::Gt, CompareOp::Ge}) {
      EXPECT_FALSE(compare_values(*l, op, *r)) << c.left << " ordered against " << c.right;
    }
  }
}

// IN and contains use the same equality.
TEST(ConditionEvaluate, InAndContainsFindEqualListsAndMaps) {
  ExpressionAttributeValues values = item(R"({":l":{"L":[{"N":"1.0"},{"S":"a"}]}, ":o":{"S":"x"},
    ":m":{"M":{"k":{"N":"1.00"}}}, ":m2":{"M":{"k":{"N":"2"}}}})");
  // In the first row the string :o does not match and the search goes on to :l, whose 1.0 equals
  // the item's 1. For contains, one element of the list must equal the whole sought value, so a
  // sought list has to be an element itself, not a run of elements.
  const std::vector<EvalCase> cases = {
      {"l IN (:o, :l)", R"({"l":{"L":[{"N":"1"},{"S":"a"}]}})", true},
      {"l IN (:o, :l)", R"({"l":{"L":[{"N":"1"},{"S":"b"}]}})", false},
      {"contains(lm, :m)", R"({"lm":{"L":[{"N":"2"},{"M":{"k":{"N":"1"}}}]}})", true},
      {"contains(lm, :m2)", R"({"lm":{"L":[{"N":"2"},{"M":{"k":{"N":"1"}}}]}})", false},
      {"NOT contains(lm, :m)", R"({"lm":{"L":[{"M":{"k":{"N":"1"}}}]}})", false},
      {"contains(ll, :l)", R"({"ll":{"L":[{"L":[{"N":"1"},{"S":"a"}]}]}})", true},
  };
  for (const auto& c : cases) {
    auto cond = parse(c.expr);
    ASSERT_TRUE(cond.ok()) << c.expr << ": " << cond.error();
    // These expressions use no #name, so the names map may be null.
    TrackedExpressionAttributes resolver(nullptr, &values);
    auto r = evaluate(*cond, item(c.item), resolver);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.expr << " on " << c.item;
  }
}

TEST(ConditionEvaluate, ShortCircuitSkipsUndefinedPlaceholdersButTrackingReportsThem) {
  ExpressionAttributeValues values = item(R"({":v":{"S":"x"}})");
  auto cond = parse("a = :v OR b = :missing");
  ASSERT_TRUE(cond.ok());
  TrackedExpressionAttributes resolver(nullptr, &values);
  // The left side is true, so OR is decided before :missing would be resolved.
  auto r = evaluate(*cond, item(R"({"a":{"S":"x"}})"), resolver);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  // Resolves placeholders on both sides whatever the item holds. A caller that must report
  // undefined placeholders needs this step, as evaluate alone can succeed without meeting them.
  auto t = track_references(*cond, resolver);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "An expression attribute value used in expression is not defined; attribute value: :missing");

  auto in = parse("a IN (:v, :undefined)");
  ASSERT_TRUE(in.ok());
  // With a missing from the item, IN answers false and the undefined candidate raises no error.
  auto absent = evaluate(*in, item("{}"), resolver);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
}

TEST(ConditionChecks, StaticAndSemanticMessages) {
  ExpressionAttributeNames names = {{"#x", "m"}};
  // The bounds 10 and 9 are in the wrong order only as numbers; compared as text, "10" would come
  // before "9".
  ExpressionAttributeValues values =
      item(R"({":lo":{"N":"10"},":hi":{"N":"9"},":s":{"S":"a"},":same":{"N":"10"},":p":{"N":"1"},":b":{"B":"AQ=="}})");
  // Runs the checks in a fixed order and returns the first message, so an expression must pass the
  // earlier checks to reach the one being tested.
  auto check = [&](std::string_view expr) -> std::string {
    auto c = parse(expr);
    if (!c) return "parse: " + c.error();
    if (auto s = validate_static(*c, &values); !s) return s.error();
    if (auto s = validate_name_refs(*c, &names); !s) return s.error();
    if (auto s = validate_operand_semantics(*c, &names, &values); !s) return s.error();
    return "ok";
  };
  EXPECT_EQ(check("a BETWEEN :lo AND :hi"),
            "Invalid ConditionExpression: The BETWEEN operator requires upper bound to be greater than or equal to "
            "lower bound; lower bound operand: AttributeValue: {N:10}, upper bound operand: AttributeValue: {N:9}");
  EXPECT_EQ(check("a BETWEEN :s AND :hi"),
            "Invalid ConditionExpression: The BETWEEN operator requires same data type for lower and upper bounds; "
            "lower bound operand: AttributeValue: {S:a}, upper bound operand: AttributeValue: {N:9}");
  // Equal bounds are accepted; only a low bound above the high one is refused.
  EXPECT_EQ(check("a BETWEEN :lo AND :same"), "ok");
  EXPECT_EQ(check("#nope = :s"),
            "An expression attribute name used in the document path is not defined; attribute name: #nope");
  EXPECT_EQ(check("begins_with(a, :p)"),
            "Incorrect operand type for operator or function; operator or function: begins_with, operand type: N");
  // A binary prefix is as valid as a string one; the number above is not.
  EXPECT_EQ(check("begins_with(a, :b)"), "ok");
  EXPECT_EQ(check("contains(a, a)"),
            "The first operand must be distinct from the remaining operands for this operator or function; "
            "operator: contains, first operand: [a]");
  // The message gives the resolved name, m for #x, and joins an index with a dot as its own step:
  // "m.y.[1]", where render_path would write "m.y[1]".
  EXPECT_EQ(check("contains(#x.y[1], #x.y[1])"),
            "The first operand must be distinct from the remaining operands for this operator or function; "
            "operator: contains, first operand: [m.y.[1]]");
  // Quotes and backslashes inside set elements are escaped, so the end of each element stays
  // clear.
  EXPECT_EQ(format_av_for_error(types::AttributeValue::ss({"a\"b", "c\\"})), "SS:[\"a\\\"b\", \"c\\\\\"]");
  // Binary values appear as base64: the bytes 01 02 become AQI=.
  EXPECT_EQ(format_av_for_error(types::AttributeValue::b(std::string("\x01\x02", 2))), "B:AQI=");
}

TEST(ConditionChecks, RecordingWalkMarksEveryPlaceholder) {
  ExpressionAttributeNames names = {{"#a", "a"}, {"#b", "b"}, {"#unused", "u"}};
  ExpressionAttributeValues values = item(R"({":x":{"S":"x"},":lo":{"N":"1"},":hi":{"N":"2"},":t":{"S":"S"}})");
  // Puts placeholders in different places: a nested path step, IN candidates, BETWEEN bounds and
  // the type operand. A walk that skipped #a or #b would add it to the unused keys below.
  auto c = parse("c.#b IN (:x) OR #a BETWEEN :lo AND :hi OR attribute_type(d, :t)");
  ASSERT_TRUE(c.ok());
  TrackedExpressionAttributes tracker(&names, &values);
  walk_condition(*c, tracker);
  auto unused = tracker.check_unused();
  ASSERT_FALSE(unused.ok());
  EXPECT_EQ(unused.error().message(), "Value provided in ExpressionAttributeNames unused in expressions: keys: {#unused}");
}

TEST(ConditionChecks, KeyAccessAndTopLevelNames) {
  ExpressionAttributeNames names = {{"#k", "pk"}};
  // #undefined is missing from the names map on purpose; the lookups below must cope with it
  // without an error.
  auto c = parse("a = :v AND #k.x = :w AND size(sk[0]) > :n AND attribute_type(t, :t) AND #undefined.y = :v");
  ASSERT_TRUE(c.ok());
  // Both #k.x, which is pk.x, and sk[0] have two steps and a listed name. The one met first in the
  // condition wins, so the result is pk with flag 1, although sk is in the first list.
  auto hit = check_non_scalar_key_access(*c, &names, {"zz", "sk"}, {"pk"});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->first, "pk");
  EXPECT_EQ(hit->second, 1);
  // The path inside size() counts, #k is given as pk, and the path whose top-level name cannot be
  // resolved is left out.
  EXPECT_EQ(extract_top_level_attributes(*c, &names), (std::vector<std::string>{"a", "pk", "sk", "t"}));
}

}  // namespace
}  // namespace tessaloy::expressions::condition
