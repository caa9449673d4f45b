/*
 * Checks the guard by running it: each case stores an item in an in-memory engine, builds a
 * condition with add_unchanged_condition and sees whether a put under it goes through. Further
 * tests cover the size of the guard for a wide item, and the hints and the may-hide answer taken
 * from update expressions. The put cases share one table and one key, so what a case finds depends
 * on the put before it.
 */
#include "src/dynamo/typed_write.h"

#include <gtest/gtest.h>

#include "engine/database.h"
#include "engine/database_records.h"
#include "src/commands/streaming/test_fixture.h"

namespace quorvane::dynamo {
namespace {

using nlohmann::json;

// `text` must be a valid typed item, as the result is dereferenced at once.
Item typed(const char* text) { return *tessaloy::types::item_from_json_text(text); }

const KeySchema kKey{{{"pk", "S"}}};

// The guard as the engine evaluates it: it holds on the stored item and fails after any
// change to it, also deep inside a map or list, and after an attribute the write adds was
// added meanwhile; the caller's placeholders and parentheses stay as given.
TEST(UnchangedCondition, HoldsOnlyWhileTheItemIsAsStored) {
  auto db = commands::testing::memory_db_with_table(json::parse(R"({"TableName":"Tbl","BillingMode":"PAY_PER_REQUEST",
    "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})"));
  ASSERT_TRUE(db) << db.error();
  const Item stored = typed(R"({"pk":{"S":"k"},"m":{"M":{"l":{"L":[{"N":"1"},{"M":{}}]},"ss":{"SS":["a"]}}},"n":{"N":"1.50"},"e":{"L":[]}})");
  auto put = [&](const Item& item) {
    tessaloy::PutItemRequest r;
    r.table_name = "Tbl";
    r.item = item;
    // ASSERT_TRUE returns without a value, so it fits this void lambda; guarded_put returns a bool
    // and uses EXPECT_EQ.
    ASSERT_TRUE((*db)->put_item(r));
  };
  auto guarded_put = [&](const std::optional<Item>& was, std::optional<std::string> caller = std::nullopt) {
    TypedWrite w;
    w.table = "Tbl";
    w.item = typed(R"({"pk":{"S":"k"},"new":{"S":"x"}})");
    w.condition_expression = caller;
    if (caller) {
      // These are the names the guard would pick first, which forces it onto another prefix.
      w.expression_attribute_names = NameMap{{"#qvg0", "n"}};
      w.expression_attribute_values = typed(R"({":qvg0":{"N":"1.5"}})");
    }
    add_unchanged_condition(w, was, kKey);
    tessaloy::PutItemRequest r;
    r.table_name = "Tbl";
    r.item = w.item;
    r.condition_expression = w.condition_expression;
    r.expression_attribute_names = w.expression_attribute_names;
    r.expression_attribute_values = w.expression_attribute_values;
    auto done = (*db)->put_item(r);
    if (!done) {
      // A malformed guard would be refused too, so a refusal counts only if the condition itself
      // failed.
      EXPECT_EQ(done.error().kind(), tessaloy::errors::ErrorKind::ConditionalCheckFailed) << done.error().fmt();
    }
    return done.ok();
  };
  const std::vector<std::pair<const char*, std::function<void(Item&)>>> changes = {
      {"a number inside a list inside a map", [](Item& i) { i["m"].map()["l"].list()[0] = AttributeValue::n("2"); }},
      {"a member added to a nested map", [](Item& i) { i["m"].map()["l"].list()[1].map()["x"] = AttributeValue::null(); }},
      {"a list element added", [](Item& i) { i["e"].list().push_back(AttributeValue::s("y")); }},
      {"an attribute removed", [](Item& i) { i.erase("n"); }},
      {"the attribute the write adds", [](Item& i) { i["new"] = AttributeValue::s("theirs"); }},
  };
  for (const auto& [what, change] : changes) {
    put(stored);
    EXPECT_TRUE(guarded_put(stored)) << what;
    // The put that just succeeded replaced the item, so the stored one is written again before the
    // change.
    put(stored);
    Item theirs = stored;
    change(theirs);
    put(theirs);
    EXPECT_FALSE(guarded_put(stored)) << what;
  }
  // Absent: only while there is still no item.
  EXPECT_FALSE(guarded_put(std::nullopt));
  // Joined to the caller's condition, whose placeholders are kept apart from the guard's.
  put(stored);
  // The stored 1.50 equals 1.5 as a number, so the caller's condition holds.
  EXPECT_TRUE(guarded_put(stored, "(#qvg0 = :qvg0)"));
  put(stored);
  // Both sides of the OR are false here, so the write is refused although the item is unchanged.
  EXPECT_FALSE(guarded_put(stored, "#qvg0 <> :qvg0 OR attribute_not_exists(pk)"));
}

TEST(UnchangedCondition, WideItemsStayInsideOneExpression) {
  Item wide = typed(R"({"pk":{"S":"k"}})");
  // The operator budget ends this guard: the existence term counts 2 and each number 2 more, so
  // 119 of the 400 attributes fit (2 + 119 * 2 = 240).
  for (int i = 0; i < 400; ++i) wide["attribute_" + std::to_string(i)] = AttributeValue::n(std::to_string(i));
  TypedWrite w;
  w.item = wide;
  add_unchanged_condition(w, wide, kKey);
  EXPECT_LT(w.condition_expression->size(), 4000u);
  EXPECT_EQ(w.condition_expression->rfind("attribute_exists(", 0), 0u);
}

TEST(UpdateValueHints, OnlyPlainAssignmentsToStoredPaths) {
  const Item stored = typed(R"({"a":{"SS":["x"]},"m":{"M":{"b":{"B":"AQ=="}}},"l":{"L":[{"NS":["1"]}]},"n":{"N":"1"}})");
  // The sum assigned to n gives no hint, and neither do gone and m.c, which are not in the stored
  // item.
  Item hints = update_value_hints("SET #a = :a, m.b = :b, l[0] = :l, n = :n + :one, gone = :g, m.c = :c",
                                  json{{"#a", "a"}}, stored);
  EXPECT_EQ(tessaloy::types::item_to_json(hints), R"({":a":{"SS":["x"]},":b":{"B":"AQ=="},":l":{"NS":["1"]}})");
  EXPECT_TRUE(update_value_hints("SET = broken", std::nullopt, stored).empty());
  EXPECT_TRUE(update_may_hide_types("SET a = :a", json{{":a", json::array()}}));
  EXPECT_FALSE(update_may_hide_types("SET a = :a", json{{":a", 1}}));
  // The same empty array does not count here, because :a is part of a sum.
  EXPECT_FALSE(update_may_hide_types("SET n = n + :a", json{{":a", json::array()}}));
}

}  // namespace
}  // namespace quorvane::dynamo
