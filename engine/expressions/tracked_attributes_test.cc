/*
 * Exercises the placeholder tracker by resolving or recording placeholders against small maps,
 * then looking at the used sets, the returned values and the message of check_unused. The helpers
 * build maps whose contents follow from their keys, so expected results can be read off the
 * placeholder. The maps are locals declared before the tracker, because it only keeps pointers to
 * them. Table cases of CheckUnused go through the same steps: build maps, resolve the listed
 * placeholders, check.
 */
#include "engine/expressions/tracked_attributes.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaloy::expressions {
namespace {

using types::AttributeValue;

// Maps "#a" to "attra" by dropping the first character and adding a prefix. Each key must have at
// least one character, or substr(1) throws; a repeated key keeps its first entry.
ExpressionAttributeNames names_of(std::vector<std::string> keys) {
  ExpressionAttributeNames m;
  for (auto& k : keys) m.emplace(k, "attr" + k.substr(1));
  return m;
}

// Each value is a string attribute holding its own placeholder, so ":v" stands for the string
// ":v".
ExpressionAttributeValues values_of(std::vector<std::string> keys) {
  ExpressionAttributeValues m;
  for (auto& k : keys) m.emplace(k, AttributeValue::s(k));
  return m;
}

TEST(ResolveName, LiteralsPassThroughUnrecorded) {
  const auto names = names_of({"#a"});
  TrackedExpressionAttributes t(&names, nullptr);
  // "a#b" shows that only a leading '#' marks a placeholder, and the empty text must come back as
  // a literal without its first character being read.
  for (std::string_view literal : {"plain", "", "a#b"}) {
    auto r = t.resolve_name(literal);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, literal);
  }
  EXPECT_TRUE(t.used_names().empty());
}

TEST(ResolveName, PlaceholderRecordedEvenWhenUndefined) {
  const auto names = names_of({"#a"});
  TrackedExpressionAttributes t(&names, nullptr);
  auto ok = t.resolve_name("#a");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "attra");
  auto missing = t.resolve_name("#missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
      "An expression attribute name used in the document path is not defined; attribute name: #missing");
  // Both placeholders are in the set, including the one whose lookup failed.
  EXPECT_EQ(t.used_names(), (std::set<std::string, std::less<>>{"#a", "#missing"}));
}

TEST(ResolveName, UndefinedWithoutMapOrWithEmptyMap) {
  const ExpressionAttributeNames empty;
  // The cast gives both list elements the same pointer type; a bare nullptr beside &empty would
  // leave the list without a common type.
  for (const ExpressionAttributeNames* m : {static_cast<const ExpressionAttributeNames*>(nullptr), &empty}) {
    TrackedExpressionAttributes t(m, nullptr);
    auto r = t.resolve_name("#missing");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
        "An expression attribute name used in the document path is not defined; attribute name: #missing");
  }
}

TEST(ResolveValue, BorrowsFromMapAndRecordsUnchangedText) {
  const auto values = values_of({":v"});
  TrackedExpressionAttributes t(nullptr, &values);
  auto r = t.resolve_value(":v");
  ASSERT_TRUE(r.ok());
  // Compares addresses, not contents: the tracker must hand out the map's own entry and not a
  // copy.
  EXPECT_EQ(*r, &values.at(":v"));
  // No check of the leading colon: the text is looked up (and recorded) as given.
  auto odd = t.resolve_value("v");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "An expression attribute value used in expression is not defined; attribute value: v");
  EXPECT_EQ(t.used_values(), (std::set<std::string, std::less<>>{":v", "v"}));

  // With no maps at all, resolving a value must give the ordinary undefined message.
  TrackedExpressionAttributes none(nullptr, nullptr);
  EXPECT_EQ(none.resolve_value(":x").error(),
      "An expression attribute value used in expression is not defined; attribute value: :x");
}

// Switching tracking off changes only the recording: lookups still succeed and undefined
// placeholders are still refused.
TEST(WithoutTracking, ResolvesButRecordsNothing) {
  const auto names = names_of({"#a"});
  const auto values = values_of({":v"});
  auto t = TrackedExpressionAttributes::without_tracking(&names, &values);
  EXPECT_FALSE(t.tracking());
  EXPECT_EQ(*t.resolve_name("#a"), "attra");
  EXPECT_TRUE(t.resolve_value(":v").ok());
  EXPECT_FALSE(t.resolve_name("#zz").ok());
  EXPECT_TRUE(t.used_names().empty());
  EXPECT_TRUE(t.used_values().empty());
}

TEST(RecordPath, EveryPlaceholderStepCounts) {
  const auto names = names_of({"#a", "#b", "#c"});
  TrackedExpressionAttributes t(&names, nullptr);
  // #a.#b[2].c and x.#c: nested placeholders count; literals and indexes do not.
  t.record_path({PathElement::attribute("#a"), PathElement::attribute("#b"),
                 PathElement::index(2), PathElement::attribute("c")});
  t.record_path({PathElement::attribute("x"), PathElement::attribute("#c")});
  EXPECT_EQ(t.used_names(), (std::set<std::string, std::less<>>{"#a", "#b", "#c"}));
  // All three keys of the map were recorded and there is no values map, so nothing is left to
  // report.
  EXPECT_TRUE(t.check_unused().ok());
}

TEST(ResolvePathKeepingUndefined, KeepsUnresolvedStepAsWritten) {
  const auto names = names_of({"#x"});
  TrackedExpressionAttributes t(&names, nullptr);
  Path p = t.resolve_path_keeping_undefined(
      {PathElement::attribute("#undefined"), PathElement::attribute("#x"),
       PathElement::index(1), PathElement::attribute("y")});
  // The undefined first step does not end the walk: #x after it still becomes attrx, while the
  // index and the literal are copied unchanged.
  EXPECT_EQ(p, (Path{PathElement::attribute("#undefined"), PathElement::attribute("attrx"),
                     PathElement::index(1), PathElement::attribute("y")}));
  // The step kept as written was recorded all the same, since resolve_name records before it looks
  // up.
  EXPECT_EQ(t.used_names(), (std::set<std::string, std::less<>>{"#undefined", "#x"}));
}

// Inputs and expected result of one check. A missing map is nullopt and reaches the tracker as a
// null pointer; a missing message means the check must succeed.
struct UnusedCase {
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<std::string>> values;
  std::vector<std::string> used;  // placeholders resolved before the check
  std::optional<std::string> message;
};

class CheckUnused : public ::testing::TestWithParam<UnusedCase> {};

TEST_P(CheckUnused, ReportsNamesBeforeValuesInByteOrder) {
  const UnusedCase& c = GetParam();
  std::optional<ExpressionAttributeNames> names;
  std::optional<ExpressionAttributeValues> values;
  if (c.names) names = names_of(*c.names);
  if (c.values) values = values_of(*c.values);
  // The tracker gets pointers into the two optionals, so these must not be reassigned while it is
  // in use.
  TrackedExpressionAttributes t(names ? &*names : nullptr, values ? &*values : nullptr);
  for (const std::string& p : c.used) {
    // The first character picks the resolver, so each placeholder in the list must be non-empty.
    // The results are dropped because only the recording matters here.
    if (p[0] == '#') {
      (void)t.resolve_name(p);
    } else {
      (void)t.resolve_value(p);
    }
  }
  auto r = t.check_unused();
  if (!c.message) {
    EXPECT_TRUE(r.ok()) << r.error().message();
    // A successful result holds no error, so the assertions on kind and message must not be
    // reached.
    return;
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(r.error().message(), *c.message);
}

// Keys are listed in the map's byte order and not as given: #b, #B, #a is reported as #B, #a, #b,
// because capitals sort before small letters. When both maps have unused keys, only the names are
// reported; once #a is used, the values :v and :w are named and the used :x is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckUnused,
    ::testing::Values(
        UnusedCase{{{"#a", "#z"}}, std::nullopt, {"#z"},
            "Value provided in ExpressionAttributeNames unused in expressions: keys: {#a}"},
        UnusedCase{{{"#b", "#B", "#a"}}, std::nullopt, {},
            "Value provided in ExpressionAttributeNames unused in expressions: keys: {#B, #a, #b}"},
        UnusedCase{{{"#a"}}, {{":v", ":w"}}, {},
            "Value provided in ExpressionAttributeNames unused in expressions: keys: {#a}"},
        UnusedCase{{{"#a"}}, {{":w", ":v", ":x"}}, {"#a", ":x"},
            "Value provided in ExpressionAttributeValues unused in expressions: keys: {:v, :w}"},
        UnusedCase{{{"#a"}}, {{":v"}}, {"#a", ":v"}, std::nullopt},
        UnusedCase{std::nullopt, std::nullopt, {}, std::nullopt},
        UnusedCase{{{}}, {{}}, {}, std::nullopt},
        // A failed lookup still counts as use of that placeholder.
        UnusedCase{{{"#a"}}, std::nullopt, {"#a", "#other"}, std::nullopt}));

TEST(CheckUnused, NothingRecordedWithoutTracking) {
  const auto names = names_of({"#a"});
  auto t = TrackedExpressionAttributes::without_tracking(&names, nullptr);
  (void)t.resolve_name("#a");
  // The lookup of #a succeeded, yet the key is reported as unused. The check is therefore
  // meaningful only for a tracker that records.
  ASSERT_FALSE(t.check_unused().ok());
  EXPECT_EQ(t.check_unused().error().message(),
      "Value provided in ExpressionAttributeNames unused in expressions: keys: {#a}");
}

}  // namespace
}  // namespace tessaloy::expressions
