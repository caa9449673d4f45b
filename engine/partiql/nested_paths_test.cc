/*
 * Checks reading, writing, removing and projecting at nested paths against small items written as
 * JSON. Reading runs a table of paths over one fixed item, while the other tests change an item
 * and compare it as a whole. Comparing whole items also shows that nothing beside the target was
 * touched.
 */
#include "engine/partiql/nested_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloy::partiql::evaluation {
namespace {

// Takes value() unchecked, so the JSON handed in must be a valid item.
Item item_of(const std::string& json) { return types::item_from_json_text(json).value(); }

TEST(PartiqlNestedPaths, ReadingFollowsNamesAndListPositions) {
  // The item holds a list, a map and an attribute whose name contains a dot, so one fixture covers
  // each kind of step and the clash between a.b as a path and as a name.
  const Item item = item_of(
      R"({"a":{"L":[{"S":"zero"},{"M":{"b":{"S":"one.b"}}}]},"m":{"M":{"k":{"N":"1"}}},"a.b":{"S":"dotted"}})");
  struct Case {
    const char* path;
    const char* found;  // the value's JSON, or nullptr when the path resolves to nothing
  };
  const std::vector<Case> cases = {
      {"a[1].b", R"({"S":"one.b"})"},
      {"a[+1].b", R"({"S":"one.b"})"},
      {"a[0]", R"({"S":"zero"})"},
      {"m.k", R"({"N":"1"})"},
      {"m..k", R"({"N":"1"})"},  // empty names are dropped
      {"a[2]", nullptr},
      {"a[-1]", nullptr},
      {"a[]", nullptr},
      {"a[x]", nullptr},
      {"a[+]", nullptr},
      {"a[99999999999999999999]", nullptr},  // beyond 64 bits
      {"[0]", nullptr},
      {"m[0]", nullptr},
      {"a.b", nullptr},  // a is a list; the attribute named "a.b" is not reached by a path
      {"m.k.z", nullptr},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    const AttributeValue* v = resolve_nested_path(item, c.path);
    // The missing case is handled apart because v must not be dereferenced there.
    if (c.found == nullptr) {
      EXPECT_EQ(v, nullptr) << c.path;
    } else {
      // ASSERT ends the test on a null pointer, before the next line would follow it.
      ASSERT_NE(v, nullptr) << c.path;
      EXPECT_EQ(v->to_json(), c.found) << c.path;
    }
  }
}

TEST(PartiqlNestedPaths, SetCreatesMapsAndRefusesNonMaps) {
  Item item = item_of(R"({"s":{"S":"x"}})");
  ASSERT_TRUE(set_nested_value(item, "a.b.c", AttributeValue::n("1")));
  ASSERT_TRUE(set_nested_value(item, "a[0]", AttributeValue::n("2")));  // brackets are part of the name
  EXPECT_EQ(types::item_to_json(item),
            R"({"a":{"M":{"b":{"M":{"c":{"N":"1"}}}}},"a[0]":{"N":"2"},"s":{"S":"x"}})");

  // s holds a string, so it cannot serve as the parent of b.
  auto refused = set_nested_value(item, "s.b", AttributeValue::n("1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(refused.error().message(), "The document path provided in the update expression is invalid for update");
}

TEST(PartiqlNestedPaths, RemoveLeavesItemAloneWhenPathIsMissing) {
  const Item original = item_of(R"({"s":{"S":"x"},"m":{"M":{"b":{"N":"1"},"c":{"N":"2"}}}})");
  // One path for each way to miss: no first piece, a string as parent, no last piece, and a number
  // in the middle of the path.
  for (const char* path : {"a.b", "s.b", "m.z", "m.b.c"}) {
    // A fresh copy per path keeps one removal from hiding the effect of another.
    Item item = original;
    remove_nested_value(item, path);
    EXPECT_EQ(item, original) << path;
  }
  Item item = original;
  // Removes one member of a map and then a top-level attribute; the sibling c must survive.
  remove_nested_value(item, "m.b");
  remove_nested_value(item, "s");
  EXPECT_EQ(types::item_to_json(item), R"({"m":{"M":{"c":{"N":"2"}}}})");
}

TEST(PartiqlNestedPaths, ProjectionStoresUnderTheLastName) {
  Item result;
  insert_nested_projection(result, "info.rating", AttributeValue::n("5"));
  insert_nested_projection(result, "other.rating", AttributeValue::n("6"));  // same last name: replaces
  insert_nested_projection(result, "title", AttributeValue::s("t"));
  EXPECT_EQ(types::item_to_json(result), R"({"rating":{"N":"6"},"title":{"S":"t"}})");
}

}  // namespace
}  // namespace tessaloy::partiql::evaluation
