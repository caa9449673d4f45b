/*
 * Exercises path reading, writing, removal, placeholder resolution and rendering, largely through
 * tables of cases. Read, set and remove cases start from a fresh sample() item, so an edit made by
 * one case can't reach another. Set and remove cases share EditCase and expect_edit, which check
 * the returned status and then one top-level attribute of the edited item. Separate tests cover
 * the largest indexes, changes that outlive a failure, and what the tracker has recorded when
 * resolution stops early.
 */
#include "engine/expressions/paths.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessaloy::expressions {
namespace {

using types::AttributeValue;
using AV = AttributeValue;

// Writing gives this one text for several causes: a missing first or middle attribute, a name step
// on a list, and an index step on a map or string.
const std::string kInvalid = "The document path provided in the update expression is invalid for update";

// These short builders let a path read close to its text: {a("m"), a("inner"), a("c"), i(0)}
// stands for m.inner.c[0].
AV n(const char* t) { return AV::n(t); }
AV s(const char* t) { return AV::s(t); }
PathElement a(const char* name) { return PathElement::attribute(name); }
PathElement i(std::uint64_t index) { return PathElement::index(index); }

// An item with a variety of containers:
//   l: [1, 2, 3], m: {b: "x", inner: {c: [true]}}, nul: NULL, str: "text"
Item sample() {
  Item inner{{"c", AV::l({AV::boolean(true)})}};
  return Item{{"l", AV::l({n("1"), n("2"), n("3")})},
              {"m", AV::m({{"b", s("x")}, {"inner", AV::m(std::move(inner))}})},
              {"nul", AV::null()},
              {"str", s("text")}};
}

// An empty `expected` means the path must reach nothing. `name` becomes part of the GoogleTest
// test name, so it must be unique within the suite and hold only letters, digits and underscores.
struct ReadCase {
  std::string name;
  Path path;
  std::optional<AV> expected;
};

class ResolvePath : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ResolvePath, FindsValueOrNothing) {
  const Item item = sample();
  auto got = resolve_path(item, GetParam().path);
  // The two presence flags must agree before anything is dereferenced; this assertion ends the
  // test otherwise, so `*GetParam().expected` below is read only when it holds a value.
  ASSERT_EQ(got.has_value(), GetParam().expected.has_value());
  if (got) {
    EXPECT_EQ(*got, *GetParam().expected) << got->debug_text();
  }
}

// The list l has three elements, so index 2 is the last one that reads and index 3 is the first
// that gives nothing. IntoNull shows that reading doesn't open a NULL into a container, unlike
// writing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePath,
    ::testing::Values(
        ReadCase{"TopLevel", {a("str")}, s("text")},
        ReadCase{"ListElement", {a("l"), i(2)}, n("3")},
        ReadCase{"Nested", {a("m"), a("inner"), a("c"), i(0)}, AV::boolean(true)},
        ReadCase{"IndexAtLength", {a("l"), i(3)}, std::nullopt},
        ReadCase{"HugeIndex", {a("l"), i(std::numeric_limits<std::uint64_t>::max())}, std::nullopt},
        ReadCase{"NameOnList", {a("l"), a("b")}, std::nullopt},
        ReadCase{"IndexOnMap", {a("m"), i(0)}, std::nullopt},
        ReadCase{"MissingMember", {a("m"), a("zz")}, std::nullopt},
        ReadCase{"MissingTop", {a("nope")}, std::nullopt},
        ReadCase{"IntoLeaf", {a("str"), a("x")}, std::nullopt},
        ReadCase{"IntoNull", {a("nul"), i(0)}, std::nullopt},
        ReadCase{"FirstStepIndex", {i(0)}, std::nullopt},
        ReadCase{"Empty", {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ResolvePath, EmptyItemGivesNothing) {
  EXPECT_FALSE(resolve_path(Item{}, {a("x")}).has_value());
}

// An edit of the sample item along a path: the failure text, if any, and the top-level
// attribute `check` afterwards (absent: not present). Setting and removing share it.
struct EditCase {
  std::string name;
  Path path;
  std::optional<std::string> error;
  // Names the top-level attribute to look at afterwards, which need not be the one the path starts
  // with: MissingTopLevel removes "nope" and checks that "l" is unchanged.
  std::string check;
  std::optional<AV> expected;
};

// The item is checked after a failure too, so the error cases also prove that the checked
// attribute kept its expected value.
void expect_edit(const EditCase& c, const Item& item, const common::Status& r) {
  if (c.error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), *c.error);
  } else {
    EXPECT_TRUE(r.ok()) << r.error();
  }
  auto it = item.find(c.check);
  // Stops here when presence differs, because the comparison below dereferences `it` and would
  // otherwise read the end iterator.
  ASSERT_EQ(it != item.end(), c.expected.has_value()) << c.check;
  if (c.expected) {
    EXPECT_EQ(it->second, *c.expected) << it->second.debug_text();
  }
}

class SetPath : public ::testing::TestWithParam<EditCase> {};

// Each case writes the number 7, so a 7 in an expected value marks where the write landed.
TEST_P(SetPath, WritesOrFails) {
  Item item = sample();
  auto r = set_path(item, GetParam().path, n("7"));
  expect_edit(GetParam(), item, r);
}

// With three elements in l, indexes 3 and 5 both put the new value fourth. NullBecomesMap and
// NullBecomesList differ only in the kind of the second step, which decides the container the NULL
// turns into. In MissingMiddleMember the absent zz isn't created, so m must come out as it went
// in.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetPath,
    ::testing::Values(
        EditCase{"NewTopLevel", {a("new")}, std::nullopt, "new", n("7")},
        EditCase{"ReplaceTopLevel", {a("l")}, std::nullopt, "l", n("7")},
        EditCase{"ReplaceListElement", {a("l"), i(1)}, std::nullopt, "l",
                 AV::l({n("1"), n("7"), n("3")})},
        // Past the end: appended, never padded with NULLs.
        EditCase{"IndexAtLengthAppends", {a("l"), i(3)}, std::nullopt, "l",
                 AV::l({n("1"), n("2"), n("3"), n("7")})},
        EditCase{"FarIndexAppends", {a("l"), i(5)}, std::nullopt, "l",
                 AV::l({n("1"), n("2"), n("3"), n("7")})},
        EditCase{"NullBecomesMap", {a("nul"), a("b")}, std::nullopt, "nul",
                 AV::m({{"b", n("7")}})},
        EditCase{"NullBecomesList", {a("nul"), i(4)}, std::nullopt, "nul", AV::l({n("7")})},
        // An appended element in the middle of a path is opened into the container the
        // next step needs.
        EditCase{"AppendedMiddleElementOpened", {a("l"), i(9), a("k")}, std::nullopt, "l",
                 AV::l({n("1"), n("2"), n("3"), AV::m({{"k", n("7")}})})},
        EditCase{"NewMapMember", {a("m"), a("inner"), a("d")}, std::nullopt, "m",
                 AV::m({{"b", s("x")},
                         {"inner", AV::m({{"c", AV::l({AV::boolean(true)})}, {"d", n("7")}})}})},
        EditCase{"MissingMiddleMember", {a("m"), a("zz"), a("c")}, kInvalid, "m",
                 sample().at("m")},
        EditCase{"IndexIntoString", {a("str"), i(0)}, kInvalid, "str", s("text")},
        EditCase{"NameIntoList", {a("l"), a("x")}, kInvalid, "l", sample().at("l")},
        EditCase{"IndexIntoMap", {a("m"), i(0)}, kInvalid, "m", sample().at("m")},
        EditCase{"MissingFirstAttribute", {a("nope"), a("x")}, kInvalid, "nope", std::nullopt},
        EditCase{"TopLevelIndex", {i(0)}, "Cannot index into top-level item", "l",
                 sample().at("l")},
        EditCase{"LongerPathStartingWithIndex", {i(0), a("x")},
                 "Cannot index into top-level item", "l", sample().at("l")},
        EditCase{"Empty", {}, "Empty path", "l", sample().at("l")}),
    [](const auto& info) { return info.param.name; });

// The largest 64-bit index is the edge where adding one would wrap to zero, so a size computed as
// index + 1 would go wrong. The value must simply become the second element.
TEST(SetPath, LargestIndexAppendsToOneElementList) {
  Item item{{"l", AV::l({s("only")})}};
  ASSERT_TRUE(set_path(item, {a("l"), i(std::numeric_limits<std::uint64_t>::max())}, n("1")).ok());
  EXPECT_EQ(item.at("l"), AV::l({s("only"), n("1")}));
  // And the same again, through a NULL opened into a list on the way.
  Item nul{{"x", AV::null()}};
  // The NULL at x opens into a list because an index follows. Index 4,000,000,000 appends one
  // element to that empty list, which opens into a list in turn, and the last index appends 2
  // there, giving [[2]].
  ASSERT_TRUE(set_path(nul, {a("x"), i(4'000'000'000ULL), i(18'446'744'073'709'551'615ULL)},
                       n("2"))
                  .ok());
  EXPECT_EQ(nul.at("x"), AV::l({AV::l({n("2")})}));
}

TEST(SetPath, ChangesBeforeAFailureStay) {
  // The NULL is opened into a map before the missing member stops the walk.
  Item item{{"x", AV::null()}};
  // Step y is a name, so the NULL at x becomes an empty map. That map has no y and z still
  // follows, so the walk fails there and the empty map remains.
  auto r = set_path(item, {a("x"), a("y"), a("z")}, n("1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kInvalid);
  EXPECT_EQ(item.at("x"), AV::m({}));
}

class RemovePath : public ::testing::TestWithParam<EditCase> {};

// Shares EditCase with the set tests; here an absent `expected` means that the attribute is gone.
TEST_P(RemovePath, RemovesOrLeavesAlone) {
  Item item = sample();
  auto r = remove_path(item, GetParam().path);
  expect_edit(GetParam(), item, r);
}

// Nested takes the only element out of c and expects an empty list to stay, so removal doesn't
// prune containers it empties. Missing members, indexes past the end and steps of the wrong kind
// succeed without a change; a leading index and an empty path are the two failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovePath,
    ::testing::Values(
        EditCase{"TopLevel", {a("str")}, std::nullopt, "str", std::nullopt},
        EditCase{"MissingTopLevel", {a("nope")}, std::nullopt, "l", sample().at("l")},
        EditCase{"FirstListElement", {a("l"), i(0)}, std::nullopt, "l", AV::l({n("2"), n("3")})},
        EditCase{"LastListElement", {a("l"), i(2)}, std::nullopt, "l", AV::l({n("1"), n("2")})},
        EditCase{"IndexPastEnd", {a("l"), i(9)}, std::nullopt, "l", sample().at("l")},
        EditCase{"MapMember", {a("m"), a("b")}, std::nullopt, "m",
                 AV::m({{"inner", AV::m({{"c", AV::l({AV::boolean(true)})}})}})},
        EditCase{"Nested", {a("m"), a("inner"), a("c"), i(0)}, std::nullopt, "m",
                 AV::m({{"b", s("x")}, {"inner", AV::m({{"c", AV::l({})}})}})},
        EditCase{"MissingMiddle", {a("m"), a("x"), a("y")}, std::nullopt, "m", sample().at("m")},
        EditCase{"WrongKind", {a("str"), a("x")}, std::nullopt, "str", s("text")},
        EditCase{"IndexOnMap", {a("m"), i(0)}, std::nullopt, "m", sample().at("m")},
        EditCase{"TopLevelIndex", {i(0)}, "Cannot index into top-level item", "l",
                 sample().at("l")},
        EditCase{"Empty", {}, "Empty path", "l", sample().at("l")}),
    [](const auto& info) { return info.param.name; });

TEST(ResolvePathElements, ReplacesPlaceholdersAndStopsAtFirstUndefined) {
  const ExpressionAttributeNames names{{"#a", "x"}, {"#c", "z"}};
  TrackedExpressionAttributes t(&names, nullptr);
  auto ok = resolve_path_elements({a("#a"), i(3), a("b"), a("#c")}, t);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (Path{a("x"), i(3), a("b"), a("z")}));

  // A new tracker is used so that names recorded by the first call can't show up in the set
  // checked below.
  TrackedExpressionAttributes t2(&names, nullptr);
  auto bad = resolve_path_elements({a("#a"), a("#b"), a("#c")}, t2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "An expression attribute name used in the document path is not defined; attribute "
            "name: #b");
  // #a was recorded before #b failed; #c was never reached.
  EXPECT_EQ(t2.used_names(), (std::set<std::string, std::less<>>{"#a", "#b"}));
}

// A missing map and a map without the key must give the same message. Names without a leading '#'
// need no map, so they resolve even when it is null.
TEST(ResolveName, WithoutTrackerFailsWithNoMapOrMissingKey) {
  const ExpressionAttributeNames names{{"#y", "why"}};
  const std::string undefined =
      "An expression attribute name used in the document path is not defined; attribute name: #x";
  EXPECT_EQ(resolve_name("#x", nullptr).error(), undefined);
  EXPECT_EQ(resolve_name("#x", &names).error(), undefined);
  EXPECT_EQ(*resolve_name("#y", &names), "why");
  EXPECT_EQ(*resolve_name("plain", nullptr), "plain");
  EXPECT_EQ(*resolve_name("", nullptr), "");
}

// Operand rendering puts a dot before an index as well, giving x.[0].b, and falls back to the
// placeholder as written when there is no mapping. The error form takes no names map, so #a stays
// #a there.
TEST(Rendering, OperandAndErrorForms) {
  const ExpressionAttributeNames names{{"#a", "x"}};
  EXPECT_EQ(render_operand_path({a("#a"), i(0), a("b")}, &names), "x.[0].b");
  EXPECT_EQ(render_operand_path({a("#a"), i(0), a("b")}, nullptr), "#a.[0].b");
  EXPECT_EQ(render_operand_path({a("#missing"), a("c")}, &names), "#missing.c");
  EXPECT_EQ(render_operand_name(i(12), &names), "[12]");
  EXPECT_EQ(render_operand_name(a("#a"), &names), "x");
  EXPECT_EQ(format_path_for_error({a("a"), a("b"), i(1)}), "[a, b, [1]]");
  EXPECT_EQ(format_path_for_error({a("#a")}), "[#a]");
  // The largest unsigned 64-bit index must print in full; passing through a signed type would show
  // it as -1.
  EXPECT_EQ(format_path_for_error({a("a"), i(18446744073709551615ULL)}),
            "[a, [18446744073709551615]]");
}

}  // namespace
}  // namespace tessaloy::expressions
