/*
 * Checks projection parsing and application, from exact error texts to the shape of the projected
 * item. Parse errors come from a case file, while application runs a table in which the source and
 * expected items are written as JSON text. The remaining tests call the insertion and tracking
 * functions directly, or check that an undefined placeholder passes parsing and fails when the
 * projection is applied.
 */
#include "engine/expressions/projection.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/test_case_files.h"

namespace tessaloy::expressions::projection {
namespace {

// Bad JSON is reported as a test failure and yields an empty item, so the caller runs on. EXPECT
// is used because ASSERT can't return from a function that has a result.
Item item_of(const char* json) {
  auto r = types::item_from_json_text(json);
  EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Item{};
}

std::string json_of(const Item& item) { return types::item_to_json(item); }

// testdata/projection_errors.txt: each text is refused with its exact message.
TEST(ProjectionParseError, GivesExactMessage) {
  for (const case_files::Case& c : case_files::read_cases("projection_errors.txt")) {
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.keyword + " " + c.text);
    // A malformed line is reported and skipped, so the remaining cases still run.
    if (c.keyword != "parse" || !c.outcome.starts_with("error ")) {
      ADD_FAILURE() << "not a case: " << c.outcome;
      continue;
    }
    auto r = parse(c.text);
    if (r.ok()) ADD_FAILURE() << "parses";
    else EXPECT_EQ(r.error(), case_files::read_case_escapes(std::string_view(c.outcome).substr(6)));
  }
}

TEST(ProjectionParse, ReadsPathsInOrder) {
  for (const char* blank : {"", "   "}) {
    auto r = parse(blank);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
  }
  // The third path has three steps, name, index, name, and its index is the largest unsigned
  // 64-bit value, which must survive parsing unchanged.
  auto r = parse("a, b.c, #n[18446744073709551615].#m");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], Path{PathElement::attribute("a")});
  EXPECT_EQ((*r)[1], (Path{PathElement::attribute("b"), PathElement::attribute("c")}));
  // Placeholders are kept as written; a placeholder for a reserved word is fine.
  EXPECT_EQ((*r)[2], (Path{PathElement::attribute("#n"), PathElement::index(18446744073709551615ull),
                           PathElement::attribute("#m")}));
}

struct ApplyCase {
  std::string name;
  std::string item;
  std::string expression;
  std::string expected;
  std::vector<std::string> always_copied = {};
};

class ProjectionApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ProjectionApply, KeepsOnlyProjectedPaths) {
  const ApplyCase& c = GetParam();
  auto expr = parse(c.expression);
  ASSERT_TRUE(expr.ok()) << expr.error();
  // Shared by the whole table, so #n stands for a and #k for key in any case that uses them.
  const ExpressionAttributeNames names{{"#n", "a"}, {"#k", "key"}};
  TrackedExpressionAttributes tracker(&names, nullptr);
  const Item source = item_of(c.item.c_str());
  auto r = apply(source, *expr, tracker, c.always_copied);
  ASSERT_TRUE(r.ok()) << r.error();
  // The expected text goes through the same reader and writer as the result, so its spacing has no
  // effect on the comparison.
  EXPECT_EQ(json_of(*r), json_of(item_of(c.expected.c_str())));
}

const char* kList = R"({"a":{"L":[{"S":"x"},{"S":"y"},{"S":"z"}]}})";
const char* kMap = R"({"a":{"M":{"b":{"M":{"c":{"N":"1"},"d":{"N":"2"}}},"e":{"N":"3"}}}})";

// Lists are rebuilt by path order: "a[1], a[0]" gives y, x, and two paths through a[0] build two
// elements instead of meeting in one. In Placeholders, #n.b.#k becomes a.b.key, which the source
// lacks, so the result holds e and no empty b. WholeReplacesPartial and PartialAfterWhole show
// that a map comes out the same whichever order the whole and the part are written in.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionApply,
    ::testing::Values(
        ApplyCase{"Empty", R"({"a":{"S":"x"}})", "", "{}"},
        ApplyCase{"TopLevel", R"({"a":{"S":"1"},"b":{"S":"2"},"c":{"S":"3"}})", "a, b",
                  R"({"a":{"S":"1"},"b":{"S":"2"}})"},
        ApplyCase{"NoneFound", R"({"c":{"S":"3"}})", "a, b", "{}"},
        ApplyCase{"NestedMap", kMap, "a.b.c", R"({"a":{"M":{"b":{"M":{"c":{"N":"1"}}}}}})"},
        ApplyCase{"MapPathsMeet", kMap, "a.b.c, a.e, a.b.d", kMap},
        ApplyCase{"ListInPathOrder", kList, "a[1], a[0]", R"({"a":{"L":[{"S":"y"},{"S":"x"}]}})"},
        ApplyCase{"ListIndexPastEnd", kList, "a[5]", "{}"},
        ApplyCase{"IndexOnMapSkipped", R"({"a":{"M":{"b":{"S":"x"}}}})", "a.b, a[0]", R"({"a":{"M":{"b":{"S":"x"}}}})"},
        ApplyCase{"NameOnListSkipped", kList, "a[0], a.b", R"({"a":{"L":[{"S":"x"}]}})"},
        ApplyCase{"SameIndexTwiceBuildsTwo", R"({"a":{"L":[{"M":{"b":{"N":"1"},"c":{"N":"2"}}}]}})", "a[0].b, a[0].c",
                  R"({"a":{"L":[{"M":{"b":{"N":"1"}}},{"M":{"c":{"N":"2"}}}]}})"},
        ApplyCase{"WholeReplacesPartial", kMap, "a.b, a", kMap},
        ApplyCase{"PartialAfterWhole", kMap, "a, a.b", kMap},
        ApplyCase{"Placeholders", kMap, "#n.b.#k, #n.e", R"({"a":{"M":{"e":{"N":"3"}}}})"},
        ApplyCase{"AlwaysCopied", R"({"pk":{"S":"p"},"sk":{"N":"1"},"a":{"S":"x"},"z":{"S":"z"}})", "a",
                  R"({"pk":{"S":"p"},"sk":{"N":"1"},"a":{"S":"x"}})", {"pk", "sk", "absent"}},
        ApplyCase{"AlwaysCopiedWithEmptyExpression", R"({"pk":{"S":"p"},"a":{"S":"x"}})", "",
                  R"({"pk":{"S":"p"}})", {"pk"}}),
    [](const auto& info) { return info.param.name; });

// Parsing accepts #nope because placeholders are kept as written. Applying fails although the item
// has no such attribute and the first path was found.
TEST(ProjectionApplyEdges, UndefinedPlaceholderFailsAtApplyTime) {
  auto expr = parse("a, #nope.b");
  ASSERT_TRUE(expr.ok()) << expr.error();
  TrackedExpressionAttributes tracker(nullptr, nullptr);
  auto r = apply(item_of(R"({"a":{"S":"x"}})"), *expr, tracker, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "An expression attribute name used in the document path is not defined; attribute name: #nope");
}

TEST(ProjectionInsertAtPath, DropsValuesWithoutFittingContainer) {
  Item result{{"s", AttributeValue::s("x")}};
  // The first value is dropped because its path starts with an index, and the second because s is
  // a string and can't hold b. The third opens n as a list, and index 3 lands as its first
  // element, a map holding b.
  insert_at_path(result, {PathElement::index(0)}, AttributeValue::s("dropped"));
  insert_at_path(result, {PathElement::attribute("s"), PathElement::attribute("b")}, AttributeValue::s("dropped"));
  insert_at_path(result, {PathElement::attribute("n"), PathElement::index(3), PathElement::attribute("b")},
                 AttributeValue::s("kept"));
  EXPECT_EQ(json_of(result), json_of(item_of(R"({"s":{"S":"x"},"n":{"L":[{"M":{"b":{"S":"kept"}}}]}})")));
}

TEST(ProjectionTrackProjectionExpr, RecordsEveryNamePlaceholder) {
  auto expr = parse("#a.#b[1], c.#d");
  ASSERT_TRUE(expr.ok());
  const ExpressionAttributeNames names{{"#a", "a"}, {"#b", "b"}, {"#d", "d"}, {"#e", "e"}};
  TrackedExpressionAttributes tracker(&names, nullptr);
  track_projection_expr(tracker, *expr);
  // The check fails on purpose: its message lists the names that were never recorded, so seeing #e
  // alone proves that #a, #b and #d were.
  auto unused = tracker.check_unused();
  ASSERT_FALSE(unused.ok());
  EXPECT_EQ(unused.error().message(), "Value provided in ExpressionAttributeNames unused in expressions: keys: {#e}");
}

}  // namespace
}  // namespace tessaloy::expressions::projection
