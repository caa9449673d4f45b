/*
 * Tests update expressions in three stages: parsing text into an UpdateExpr, checking it with
 * track_references, and applying it to an item. Parse and check messages come mostly from a data
 * file, while application and arithmetic run as parameterised tables that compare resulting items
 * as JSON or failures as whole message texts. The tables share one set of placeholder names and
 * values, so changing an entry there can alter the meaning of cases far away. Application tests
 * call apply without running the checks first, which lets them reach failures that
 * track_references would otherwise report earlier. The last tests call apply_add and apply_delete
 * directly, where a kind mismatch has a different text from the one apply gives.
 */
#include "engine/expressions/update.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/test_case_files.h"
#include "engine/types/decimal.h"

namespace tessaloy::expressions::update {
namespace {

using AV = AttributeValue;

// The whole messages many cases below expect.
const std::string kIncorrectType = "An operand in the update expression has an incorrect data type";
// These three texts come from the number limits and reach the caller unchanged through both SET
// arithmetic and ADD, unlike kind mismatches in ADD and DELETE, which apply reports as
// kIncorrectType.
const std::string kTooPrecise = "Attempting to store more than 38 significant digits in a Number";
const std::string kOverflow =
    "Number overflow. Attempting to store a number with magnitude larger than supported range";
const std::string kUnderflow =
    "Number underflow. Attempting to store a number with magnitude smaller than supported range";

// Builds an item from attribute-value JSON. The result also serves as a placeholder map, in which
// case the keys are placeholders with their colon. Malformed JSON records a test failure and
// yields an empty item, so the calling test carries on and may report further failures that follow
// from the first.
Item item_of(const char* json) {
  auto r = types::item_from_json_text(json);
  EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Item{};
}

// Results and expectations both pass through this one writer before they are compared, so spacing
// in a literal written by hand cannot cause a difference.
std::string json_of(const Item& item) { return types::item_to_json(item); }

// Values shared by the check and application tables.
const ExpressionAttributeValues& sample_values() {
  // Trackers are given the address of this map, so it is a static that outlives them. The name
  // ":undefined" must stay absent, because some cases rely on it failing to resolve or on it not
  // being looked up at all. The "1.0" in :ns is deliberate too: it differs from "1" as text though
  // not as a number.
  static const ExpressionAttributeValues values = item_of(R"({
    ":s": {"S": "text"}, ":n": {"N": "7"}, ":zero": {"N": "0"}, ":one": {"N": "1"},
    ":ss": {"SS": ["b", "c"]}, ":ss_all": {"SS": ["a", "b"]}, ":ss_none": {"SS": ["q"]},
    ":ns": {"NS": ["1.0", "2"]}, ":bs": {"BS": ["AQ=="]}, ":l": {"L": [{"S": "m"}]},
    ":b": {"B": "AQ=="}, ":bool": {"BOOL": true}, ":null": {"NULL": true}, ":m": {"M": {}}})");
  return values;
}
const ExpressionAttributeNames& sample_names() {
  // #ine stands for an attribute that has the same name as a function, which a placeholder makes
  // usable as an ordinary path. #nope must stay undefined here, since the UndefinedName case
  // expects its lookup to fail.
  static const ExpressionAttributeNames names{{"#a", "a"}, {"#x", "x"}, {"#ine", "if_not_exists"}};
  return names;
}

// ---- Parsing -----------------------------------------------------------------------------

// ---- Parse and check cases kept as data ------------------------------------------------

// Each "parse TEXT" must fail to parse with its message; each "check TEXT" must parse and
// then pass the check ("ok") or fail it with its message.
TEST(UpdateCases, ParseAndCheckAsWritten) {
  for (const case_files::Case& c : case_files::read_cases("update_cases.txt")) {
    // All cases share the same few assertions, so the trace is what tells which entry of the data
    // file failed.
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.keyword + " " + c.text);
    const bool check = c.keyword == "check";
    const bool passes = c.outcome == "ok";
    // Rejects entries that would otherwise be tested wrongly or not at all: an unknown keyword, an
    // outcome without the "error " prefix, or "ok" on a parse case, which by definition must fail.
    if (!(check || c.keyword == "parse") || !(c.outcome.starts_with("error ") || (check && passes))) {
      ADD_FAILURE() << "not a case: " << c.outcome;
      continue;
    }
    // The prefix "error " is six characters long, so substr(6) leaves the message alone. The
    // condition above has already ensured the prefix is there whenever the outcome is not "ok".
    const std::string message = passes ? "" : case_files::read_case_escapes(std::string_view(c.outcome).substr(6));
    // One case failing leaves the others to run.
    auto parsed = parse(c.text);
    if (!check) {
      if (parsed.ok()) ADD_FAILURE() << "parses";
      else EXPECT_EQ(parsed.error(), message);
      continue;
    }
    // A check case needs a parsed expression, so a parse failure here is reported as such and
    // never compared with the message expected from the check.
    if (!parsed.ok()) {
      ADD_FAILURE() << "does not parse: " << parsed.error();
      continue;
    }
    // A fresh tracker for each case keeps placeholders recorded by one expression from carrying
    // over to the next.
    TrackedExpressionAttributes tracker(&sample_names(), &sample_values());
    auto r = track_references(*parsed, tracker);
    if (passes) EXPECT_TRUE(r.ok()) << r.error();
    else if (r.ok()) ADD_FAILURE() << "passes the check";
    else EXPECT_EQ(r.error(), message);
  }
}

// Covers acceptance only, not the resulting tree: blank text, keywords and function names in mixed
// case, sections in varying order, groups on either side of an operator, and functions nested in
// each other.
TEST(UpdateParse, AcceptsEveryShape) {
  for (const char* text : {"", "   ", "set a = :v remove b", "REMOVE a, b SET c = :v ADD d :n DELETE e :s",
                           "SET a = IF_NOT_EXISTS(b, :v)", "SET a = (:x + :y) - :z", "SET a = :x + (:y)",
                           "SET #a.b[2] = list_append(:l, if_not_exists(c, :d)), e = #ine",
                           "SET a = List_Append(list_append(:a, :b), (:c))"}) {
    auto r = parse(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  }
}

// The sections are written in the reverse of the usual order to show that each lands in its own
// vector. Order is kept within a section, but the order between sections is not recorded, so
// DELETE standing first in the text has no effect on when it is applied.
TEST(UpdateParse, BuildsSectionsInOrderWritten) {
  auto r = parse("DELETE e :s, f :t ADD d[1] :n REMOVE a, b.c SET x = (:p + y) - :q, z = if_not_exists(w, :d)");
  ASSERT_TRUE(r.ok()) << r.error();
  const UpdateExpr& e = *r;
  // The sizes use ASSERT because the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(e.set_actions.size(), 2u);
  ASSERT_EQ(e.remove_paths.size(), 2u);
  ASSERT_EQ(e.add_actions.size(), 1u);
  ASSERT_EQ(e.delete_actions.size(), 2u);

  EXPECT_EQ(e.remove_paths[1], (Path{PathElement::attribute("b"), PathElement::attribute("c")}));
  EXPECT_EQ(e.add_actions[0].path, (Path{PathElement::attribute("d"), PathElement::index(1)}));
  EXPECT_EQ(e.add_actions[0].value, ":n");
  EXPECT_EQ(e.delete_actions[1].value, ":t");

  // "(:p + y) - :q" becomes a Minus whose first operand is a Group owning the Plus of :p and y,
  // and whose second operand is :q. The parentheses survive as a node of their own instead of
  // being folded away.
  const SetValue& minus = e.set_actions[0].value;
  ASSERT_EQ(minus.kind, SetValue::Kind::Minus);
  // The group pointer is filled for the Group kind, so the kind is asserted before the pointer is
  // dereferenced below.
  ASSERT_EQ(minus.operands[0].kind, SetOperand::Kind::Group);
  const SetValue& plus = *minus.operands[0].group;
  ASSERT_EQ(plus.kind, SetValue::Kind::Plus);
  EXPECT_EQ(plus.operands[0].value, ":p");
  EXPECT_EQ(plus.operands[1].path, Path{PathElement::attribute("y")});
  EXPECT_EQ(minus.operands[1].value, ":q");

  const SetOperand& ine = e.set_actions[1].value.operands[0];
  ASSERT_EQ(ine.kind, SetOperand::Kind::IfNotExists);
  EXPECT_EQ(ine.path, Path{PathElement::attribute("w")});
  EXPECT_EQ(ine.args[0].value, ":d");
}

// Nesting is bounded: anything a 4 KB text can hold parses, checks and applies; deeper
// texts are refused instead of exhausting the stack.
TEST(UpdateParse, BoundsOperandNesting) {
  // The text is 10 + 2 * depth characters long: eight for "SET a = ", two for ":n" and one for
  // each parenthesis. Depth 2043 gives exactly 4096, the longest text of this shape that fits in 4
  // KB.
  auto nested = [](std::size_t depth) {
    std::string text = "SET a = ";
    text.append(depth, '(').append(":n").append(depth, ')');
    return text;
  };
  const std::string deepest_small = nested(2043);
  ASSERT_LE(deepest_small.size(), 4096u);
  auto ok = parse(deepest_small);
  ASSERT_TRUE(ok.ok()) << ok.error();
  TrackedExpressionAttributes tracker(nullptr, &sample_values());
  // Checking and applying walk the nested operands as well, so a text that parses must also get
  // through both of them without running out of stack.
  EXPECT_TRUE(track_references(*ok, tracker).ok());
  Item item;
  ASSERT_TRUE(apply(item, *ok, tracker).ok());
  EXPECT_EQ(item.at("a"), AV::n("7"));

  // Depth 2048 gives 4106 characters, just over what was accepted above, and depth 200000 gives
  // 400010. Both are refused with a message that carries the size of the whole text.
  for (std::size_t depth : {2048u, 200000u}) {
    const std::string text = nested(depth);
    auto r = parse(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid UpdateExpression: Expression size has exceeded the maximum allowed size; "
                         "expression size: " + std::to_string(text.size()));
  }
  // These calls are never closed, yet the expected message is the one about size and not a syntax
  // error. The length must therefore be judged before the parser descends into the operands.
  std::string calls = "SET a = ";
  for (int i = 0; i < 100000; ++i) calls += "list_append(:l, ";
  auto r = parse(calls);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid UpdateExpression: Expression size has exceeded the maximum allowed size; "
                       "expression size: " + std::to_string(calls.size()));
}

// ---- Checks ------------------------------------------------------------------------------

TEST(UpdateCheckTracking, RecordEveryPlaceholderResolved) {
  // #unused is defined but appears nowhere in the expression. The message lists it alone, which
  // proves that #a, #b and #c were recorded, including #b and #c inside the nested if_not_exists
  // and #c as a later step of a REMOVE path.
  const ExpressionAttributeNames names{{"#a", "a"}, {"#b", "b"}, {"#c", "c"}, {"#unused", "u"}};
  // The kinds are chosen to pass the operand checks: lists for list_append, a number for ADD and a
  // string set for DELETE. A misfit would end track_references early, before the remaining
  // placeholders were recorded.
  const ExpressionAttributeValues values = item_of(
      R"({":v": {"L": []}, ":w": {"L": []}, ":x": {"N": "1"}, ":y": {"SS": ["s"]}})");
  auto expr = parse("SET #a = list_append(:v, if_not_exists(#b.c, :w)) REMOVE x.#c ADD d :x DELETE e :y");
  ASSERT_TRUE(expr.ok()) << expr.error();
  TrackedExpressionAttributes tracker(&names, &values);
  ASSERT_TRUE(track_references(*expr, tracker).ok());
  auto unused = tracker.check_unused();
  ASSERT_FALSE(unused.ok());
  EXPECT_EQ(unused.error().message(), "Value provided in ExpressionAttributeNames unused in expressions: keys: {#unused}");
}

TEST(UpdateTrackUpdateExpr, RecordsWithoutResolving) {
  // Nothing is defined: the walk records without looking anything up.
  const ExpressionAttributeNames names{{"#a", "a"}, {"#b", "b"}, {"#c", "c"}, {"#d", "d"}, {"#e", "e"}};
  // Every value is a number, although DELETE takes only sets. track_references would refuse this
  // expression, while the recording walk never looks at kinds and so still reaches :y and :z.
  const ExpressionAttributeValues values =
      item_of(R"({":v": {"N": "1"}, ":w": {"N": "1"}, ":x": {"N": "1"}, ":y": {"N": "1"}, ":z": {"N": "1"}})");
  auto expr = parse(
      "SET #a.x = (:v + if_not_exists(y.#b, list_append(:w, z))) REMOVE q[0].#c ADD #d :x DELETE #e :y, f :z");
  ASSERT_TRUE(expr.ok()) << expr.error();
  TrackedExpressionAttributes tracker(&names, &values);
  track_update_expr(tracker, *expr);
  EXPECT_TRUE(tracker.check_unused().ok());
  // The counts complement check_unused: five names and five values, one for each distinct
  // placeholder in the text, including those inside the group, the nested function calls and the
  // path after an index.
  EXPECT_EQ(tracker.used_names().size(), 5u);
  EXPECT_EQ(tracker.used_values().size(), 5u);
}

// ---- Application -------------------------------------------------------------------------

struct ApplyCase {
  // Becomes the last part of the generated test name, so it must be unique within its table and
  // hold only letters, digits and underscores.
  std::string name;
  std::string item;  // attribute-value JSON
  std::string text;
  std::string expected;  // the item afterwards as JSON, or the message when `fails`
  bool fails = false;
};

class UpdateApply : public ::testing::TestWithParam<ApplyCase> {};

// Parses the text, applies it to the item and compares the outcome. The checks are skipped on
// purpose, so the failures seen here are those that apply detects by itself, such as ADD of a
// string.
TEST_P(UpdateApply, ChangesItemOrFails) {
  const ApplyCase& c = GetParam();
  auto expr = parse(c.text);
  ASSERT_TRUE(expr.ok()) << expr.error();
  Item item = item_of(c.item.c_str());
  auto tracker = TrackedExpressionAttributes::without_tracking(&sample_names(), &sample_values());
  auto r = apply(item, *expr, tracker);
  if (c.fails) {
    // An unexpected success prints the item, which shows what the expression did instead of
    // failing.
    ASSERT_FALSE(r.ok()) << json_of(item);
    EXPECT_EQ(r.error(), c.expected);
  } else {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json_of(item), json_of(item_of(c.expected.c_str())));
  }
}

// SET reads from the snapshot, which is why Swap works without a temporary and ReadsSnapshot gives
// b the old a. IfNotExistsKeepsValue shows that the fallback is evaluated only when needed: a
// exists, so :undefined is never resolved. In CounterExisting, if_not_exists yields 41 and adding
// :one gives 42; from an empty item the fallback 0 gives 1. InvalidPath fails because a holds a
// string and cannot contain b.
INSTANTIATE_TEST_SUITE_P(
    Set, UpdateApply,
    ::testing::Values(
        ApplyCase{"Swap", R"({"a":{"S":"x"},"b":{"S":"y"}})", "SET a = b, b = a", R"({"a":{"S":"y"},"b":{"S":"x"}})"},
        ApplyCase{"ReadsSnapshot", R"({"a":{"S":"old"}})", "SET a = :s, b = a",
                  R"({"a":{"S":"text"},"b":{"S":"old"}})"},
        ApplyCase{"CounterFromNothing", "{}", "SET a = if_not_exists(a, :zero) + :one", R"({"a":{"N":"1"}})"},
        ApplyCase{"CounterExisting", R"({"a":{"N":"41"}})", "SET a = if_not_exists(a, :zero) + :one",
                  R"({"a":{"N":"42"}})"},
        ApplyCase{"IfNotExistsKeepsValue", R"({"a":{"S":"x"}})", "SET b = if_not_exists(a, :undefined)",
                  R"({"a":{"S":"x"},"b":{"S":"x"}})"},
        ApplyCase{"NestedPlaceholders", R"({"a":{"M":{"x":{"L":[{"N":"1"}]}}}})", "SET #a.#x[0] = #a.#x[0] - :n",
                  R"({"a":{"M":{"x":{"L":[{"N":"-6"}]}}}})"},
        ApplyCase{"Append", R"({"l":{"L":[{"S":"a"}]}})", "SET l = list_append(l, :l)",
                  R"({"l":{"L":[{"S":"a"},{"S":"m"}]}})"},
        ApplyCase{"Prepend", R"({"l":{"L":[{"S":"a"}]}})", "SET l = list_append(:l, l)",
                  R"({"l":{"L":[{"S":"m"},{"S":"a"}]}})"},
        // An index past the end appends one element.
        ApplyCase{"IndexPastEndAppends", R"({"l":{"L":[{"S":"a"}]}})", "SET l[10] = :s",
                  R"({"l":{"L":[{"S":"a"},{"S":"text"}]}})"},
        ApplyCase{"MissingOperand", "{}", "SET c = b + :one",
                  "The provided expression refers to an attribute that does not exist in the item", true},
        ApplyCase{"IndexPastEndOperand", R"({"l":{"L":[]}})", "SET c = l[0]",
                  "The provided expression refers to an attribute that does not exist in the item", true},
        ApplyCase{"PlusOnString", R"({"b":{"S":"x"}})", "SET c = b + :one", "Operands for + must be numbers", true},
        ApplyCase{"MinusOnString", R"({"b":{"N":"1"}})", "SET c = b - :s", "Operands for - must be numbers", true},
        ApplyCase{"ListAppendOnString", R"({"l":{"L":[]}})", "SET l = list_append(:s, l)",
                  "list_append requires two list operands", true},
        ApplyCase{"InvalidPath", R"({"a":{"S":"x"}})", "SET a.b = :s",
                  "The document path provided in the update expression is invalid for update", true},
        ApplyCase{"UndefinedName", "{}", "SET #nope = :s",
                  "An expression attribute name used in the document path is not defined; attribute name: #nope",
                  true}),
    [](const auto& info) { return info.param.name; });

// REMOVE works on the item as it changes. In RemoveShiftsIndexes, a[0] turns x, y, z into y, z,
// and a[1] then takes z, leaving y; against the original positions z would remain instead.
// AddSeesSet likewise adds to the set that SET has just written. In AddNumberSetByText "2" is
// already a member, but "1.0" is added beside "1". Deleting the last member removes the attribute
// but keeps its parent, so DeleteNestedMemberLast leaves an empty map.
INSTANTIATE_TEST_SUITE_P(
    RemoveAddDelete, UpdateApply,
    ::testing::Values(
        ApplyCase{"RemoveShiftsIndexes", R"({"a":{"L":[{"S":"x"},{"S":"y"},{"S":"z"}]}})", "REMOVE a[0], a[1]",
                  R"({"a":{"L":[{"S":"y"}]}})"},
        ApplyCase{"RemoveMissing", R"({"a":{"L":[{"S":"x"}]}})", "REMOVE b, a[9], a[0].q",
                  R"({"a":{"L":[{"S":"x"}]}})"},
        ApplyCase{"AddNumberCreates", "{}", "ADD n :n", R"({"n":{"N":"7"}})"},
        ApplyCase{"AddNumber", R"({"n":{"N":"1.5"}})", "ADD n :n", R"({"n":{"N":"8.5"}})"},
        ApplyCase{"AddSetCreates", "{}", "ADD s :ss", R"({"s":{"SS":["b","c"]}})"},
        ApplyCase{"AddSetUnion", R"({"s":{"SS":["a","b"]}})", "ADD s :ss", R"({"s":{"SS":["a","b","c"]}})"},
        // Number-set members compare as texts.
        ApplyCase{"AddNumberSetByText", R"({"s":{"NS":["1","2"]}})", "ADD s :ns",
                  R"({"s":{"NS":["1","2","1.0"]}})"},
        ApplyCase{"AddSeesSet", "{}", "SET s = :ss_all ADD s :ss", R"({"s":{"SS":["a","b","c"]}})"},
        ApplyCase{"AddStringToMissing", "{}", "ADD s :s", kIncorrectType, true},
        ApplyCase{"AddNumberSetToStringSet", R"({"s":{"SS":["a"]}})", "ADD s :ns", kIncorrectType, true},
        ApplyCase{"AddIntoString", R"({"s":{"S":"a"}})", "ADD s.x :n", kIncorrectType, true},
        ApplyCase{"DeleteEveryMember", R"({"s":{"SS":["b","a"]},"t":{"S":"x"}})", "DELETE s :ss_all",
                  R"({"t":{"S":"x"}})"},
        ApplyCase{"DeleteSome", R"({"s":{"SS":["a","b","c"]}})", "DELETE s :ss_all", R"({"s":{"SS":["c"]}})"},
        ApplyCase{"DeleteAbsentMembers", R"({"s":{"SS":["a","b"]}})", "DELETE s :ss_none",
                  R"({"s":{"SS":["a","b"]}})"},
        ApplyCase{"DeleteMissingAttribute", R"({"t":{"S":"x"}})", "DELETE s :ss", R"({"t":{"S":"x"}})"},
        ApplyCase{"DeleteNestedMemberLast", R"({"m":{"M":{"s":{"SS":["a","b"]}}}})", "DELETE m.s :ss_all",
                  R"({"m":{"M":{}}})"},
        ApplyCase{"DeleteFromNumber", R"({"s":{"N":"1"}})", "DELETE s :ss", kIncorrectType, true},
        ApplyCase{"UndefinedAddValue", "{}", "ADD s :undefined",
                  "An expression attribute value used in expression is not defined; attribute value: :undefined",
                  true}),
    [](const auto& info) { return info.param.name; });

// There is no rollback: b is already written when c fails on the missing attribute. A caller that
// needs the old item after a failure must apply the expression to a copy.
TEST(UpdateApplyEdges, FailureKeepsEarlierActions) {
  Item item = item_of(R"({"a":{"S":"x"}})");
  auto expr = parse("SET b = :s, c = nothere");
  ASSERT_TRUE(expr.ok());
  auto tracker = TrackedExpressionAttributes::without_tracking(nullptr, &sample_values());
  ASSERT_FALSE(apply(item, *expr, tracker).ok());
  EXPECT_EQ(json_of(item), json_of(item_of(R"({"a":{"S":"x"},"b":{"S":"text"}})")));
}

// The item is built with AV::n directly, so text that is no number reaches the arithmetic, whose
// message must name the offending operand.
TEST(UpdateApplyEdges, InvalidNumberTextNamed) {
  Item item{{"b", AV::n("abc")}};
  auto expr = parse("SET c = b + :one");
  ASSERT_TRUE(expr.ok());
  auto tracker = TrackedExpressionAttributes::without_tracking(nullptr, &sample_values());
  auto r = apply(item, *expr, tracker);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid number: abc");
}

// ---- Arithmetic --------------------------------------------------------------------------

struct ArithmeticCase {
  // Operands are number texts placed straight into the values map, so they may lie outside the
  // storable range or not be numbers at all.
  std::string a, b;
  bool subtract;
  std::string expected;  // number text or message
};

class UpdateArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

// Builds the SetValue by hand and evaluates it against an empty item, so neither the parser nor
// the writing of an attribute is involved.
TEST_P(UpdateArithmetic, ExactWithinLimits) {
  const ArithmeticCase& c = GetParam();
  const ExpressionAttributeValues values{{":a", AV::n(c.a)}, {":b", AV::n(c.b)}};
  auto tracker = TrackedExpressionAttributes::without_tracking(nullptr, &values);
  auto value = SetValue::plus(SetOperand::of_value(":a"), SetOperand::of_value(":b"));
  // Plus and Minus hold the same two operands in the same order, so changing the kind is enough to
  // turn a + b into a - b.
  if (c.subtract) value.kind = SetValue::Kind::Minus;
  auto r = evaluate_set_value(value, Item{}, tracker);
  // Success and failure are folded into one string, so a single expected column can hold either a
  // number or a message.
  std::string got = r.ok() ? r->text() : r.error();
  EXPECT_EQ(got, c.expected) << c.a << (c.subtract ? " - " : " + ") << c.b;
}

// The limits count significant digits, not written ones: thirty-eight nines plus 1 is a one
// followed by zeros and is accepted, while adding 0.1 to a 38-digit integer needs 39 digits and is
// refused. 1E+125 plus 1E-125 fails for the same reason, as the exact sum spans 251 digits. In the
// underflow subtraction both operands are storable, but their difference is far below 1E-130, so
// the result is checked as well as the operands.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateArithmetic,
    ::testing::Values(
        ArithmeticCase{"0.1", "0.2", false, "0.3"}, ArithmeticCase{"100", "900", false, "1000"},
        ArithmeticCase{"1", "1.000001", true, "-0.000001"}, ArithmeticCase{"0.00000001", "0", false, "1E-8"},
        ArithmeticCase{"1.5", "1.5", false, "3"}, ArithmeticCase{"10", "0.25", true, "9.75"},
        ArithmeticCase{"5", "5", true, "0"}, ArithmeticCase{"0.000001", "0", false, "0.000001"},
        ArithmeticCase{"0.0000001", "0", false, "1E-7"}, ArithmeticCase{"0.00000015", "0", false, "1.5E-7"},
        ArithmeticCase{"0", "0.00000015", true, "-1.5E-7"}, ArithmeticCase{"2.500", "0", false, "2.5"},
        ArithmeticCase{"1e3", "-0", false, "1000"}, ArithmeticCase{"-3.0", "-2", true, "-1"},
        // Every digit kept up to the limit.
        ArithmeticCase{"12345678901234567890123456789012345678", "1", false, "12345678901234567890123456789012345679"},
        ArithmeticCase{"99999999999999999999999999999999999999", "1", false,
                       "100000000000000000000000000000000000000"},
        ArithmeticCase{"9.9999999999999999999999999999999999999E+125", "0", false,
                       "999999999999999999999999999999999999990000000000000000000000000000000000000000000000000000000000"
                       "000000000000000000000000000000"},
        ArithmeticCase{"1E-130", "0", false, "1E-130"},
        // Beyond the limits: the number texts, never an unbounded text.
        ArithmeticCase{"12345678901234567890123456789012345678", "0.1", false, kTooPrecise},
        ArithmeticCase{"1E+125", "1E-125", false, kTooPrecise},
        ArithmeticCase{"9.9999999999999999999999999999999999999E+125", "9.9999999999999999999999999999999999999E+125",
                       false, kOverflow},
        ArithmeticCase{"1.0000000000000000000000000000000000001E-120", "1E-120", true, kUnderflow},
        // Operands beyond the limits are refused before the sum is formed.
        ArithmeticCase{"1E+999999", "1E-999999", false, kOverflow},
        ArithmeticCase{"1E-999999", "1", false, kUnderflow},
        ArithmeticCase{"1", "123456789012345678901234567890123456789", true, kTooPrecise},
        ArithmeticCase{"1", "x1", false, "Invalid number: x1"}));

// The sum is about 2E+126, beyond the range. apply passes this text on as it is, whereas a kind
// mismatch met during ADD becomes kIncorrectType.
TEST(UpdateApplyEdges, AddBeyondLimitsKeepsNumberText) {
  Item item = item_of(R"({"n":{"N":"9.9999999999999999999999999999999999999E+125"}})");
  const ExpressionAttributeValues values{{":v", AV::n("9.9999999999999999999999999999999999999E+125")}};
  auto expr = parse("ADD n :v");
  ASSERT_TRUE(expr.ok());
  auto r = apply(item, *expr, TrackedExpressionAttributes::without_tracking(nullptr, &values));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kOverflow);
}

TEST(UpdateFormatNumber, WritesServiceTexts) {
  // The switch to an exponent depends on magnitude, not on the number of decimals: 0.0000012 is at
  // least 0.000001 and stays positional, while 0.000000123 becomes 1.23E-7. Trailing zeros are
  // dropped and negative zero loses its sign.
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"3.0", "3"}, {"1000", "1000"}, {"-0.5", "-0.5"}, {"0.00000123", "0.00000123"}, {"0.000000123", "1.23E-7"}, {"0.0000012", "0.0000012"},
           {"-1E-9", "-1E-9"}, {"123.456", "123.456"}, {"0", "0"}, {"-0.0", "0"}}) {
    auto d = types::Decimal::parse(in);
    ASSERT_TRUE(d.ok()) << in;
    EXPECT_EQ(format_number(*d), out) << in;
  }
}

// ---- ADD and DELETE building blocks --------------------------------------------------------

TEST(UpdateApplyAdd, DirectCallsReportTheirOwnTexts) {
  Item item = item_of(R"({"l":{"L":[{"S":"a"}]},"s":{"SS":["a"]}})");
  // Lists concatenate (the legacy attribute-update form sends them).
  ASSERT_TRUE(apply_add(item, {PathElement::attribute("l")}, AV::l({AV::s("b")})).ok());
  // The existing elements come first and the added ones follow.
  EXPECT_EQ(item.at("l"), AV::l({AV::s("a"), AV::s("b")}));
  // A list created where nothing was.
  ASSERT_TRUE(apply_add(item, {PathElement::attribute("m")}, AV::l({})).ok());
  EXPECT_EQ(item.at("m"), AV::l({}));
  // An N created keeps its text as given.
  ASSERT_TRUE(apply_add(item, {PathElement::attribute("n")}, AV::n("2.50")).ok());
  // No arithmetic takes place when the attribute is created, so the trailing zero stays; a sum
  // would be rewritten, as 2.500 plus 0 gives 2.5 in the table above.
  EXPECT_EQ(item.at("n"), AV::n("2.50"));

  // The AddNumberSetToStringSet case runs the same mismatch through apply and gets kIncorrectType,
  // so apply replaces this text. Code calling apply_add directly sees the original one.
  auto mismatch = apply_add(item, {PathElement::attribute("s")}, AV::ns({"1"}));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Type mismatch for attribute to update");
  // The target exists and is a list, which DELETE cannot act on. The kinds matter only once a
  // target has been found, as the call on a missing attribute below shows.
  auto bad = apply_delete(item, {PathElement::attribute("l")}, AV::l({}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Type mismatch for attribute to update");
  // DELETE of a missing attribute succeeds whatever the kind.
  EXPECT_TRUE(apply_delete(item, {PathElement::attribute("none")}, AV::s("x")).ok());
}

}  // namespace
}  // namespace tessaloy::expressions::update
