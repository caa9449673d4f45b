/*
 * Exercises the batch read through Database, and the request reader on its own. The BatchGetItem
 * fixture fills an in-memory database with small tables; BatchGetItemBudget adds enough large
 * items to run past the answer's size budget. The table-driven tests turn a result into one text
 * through outcome and compare it whole, which pins error wording, item order and capacity figures.
 * The budget tests look at counts, leftover keys and the end of the serialized answer instead,
 * because the full text would run to megabytes.
 */
#include "engine/actions/batch_get_item/batch_get_item.h"

#include <gtest/gtest.h>

#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::batch_get_item {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

using actions::testing::short_type;

std::string outcome(const errors::Result<BatchGetItemResponse>& r) {
  return r ? "OK " + BatchGetItemResponse::serialize(*r) : short_type(r.error()) + ": " + r.error().message();
}

Item key(const std::string& pk) { return Item{{"pk", AttributeValue::s(pk)}}; }
Item nkey(const std::string& number) { return Item{{"pk", AttributeValue::n(number)}}; }

KeysAndAttributes keys(std::vector<Item> k) {
  KeysAndAttributes e;
  e.keys = std::move(k);
  return e;
}

std::vector<Item> many(const std::string& prefix, int n) {
  std::vector<Item> out;
  for (int i = 0; i < n; ++i) out.push_back(key(prefix + std::to_string(i)));
  return out;
}

BatchGetItemRequest request(std::map<std::string, KeysAndAttributes> items,
                            std::optional<std::string> capacity = std::nullopt) {
  BatchGetItemRequest r;
  r.request_items = std::move(items);
  r.return_consumed_capacity = std::move(capacity);
  return r;
}

// An item of exactly `size` bytes by the item-size rules (pk plus one S value "d").
Item item_of_size(const std::string& pk, size_t size) {
  Item item = key(pk);
  // The three fixed bytes are the names pk and d: for the key rest and size 393216 the filler is
  // 393216 - 7 = 393209 bytes. size must be at least pk.size() + 3, as the unsigned subtraction
  // would wrap below that.
  item["d"] = AttributeValue::s(std::string(size - (2 + pk.size() + 1), 'x'));
  EXPECT_EQ(types::item_size(item), size);
  return item;
}

// Tables A and B take string keys and N takes number keys. B stays empty here, so a key looked up
// in it is a miss.
class BatchGetItem : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A", "B"}) {
      t::TableShape shape;
      shape.name = name;
      t::create_table(db_, shape);
    }
    t::TableShape numbers;
    numbers.name = "N";
    numbers.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"N"}])";
    t::create_table(db_, numbers);
    // Item a measures 10012 bytes: 3 for pk, 6 for small and 10003 for big. That is more than two
    // 4096-byte steps, so the capacity cases can tell a rounded size from the one-unit minimum.
    store("A", {{"pk", AttributeValue::s("a")}, {"small", AttributeValue::s("x")},
                {"big", AttributeValue::s(std::string(10000, 'b'))}});
    store("A", {{"pk", AttributeValue::s("b")}, {"small", AttributeValue::s("y")}});
    // Stored with a trailing zero, so finding it by 1 shows that lookup goes by value; the answer
    // spells it 1.
    store("N", {{"pk", AttributeValue::n("1.0")}});
  }
  void store(const std::string& table, Item item) {
    t::put(db_, table, std::move(item));
  }
  Database db_ = Database::memory().value();
};

// The cases follow the order of the checks: table map, total count, per-table options, key values,
// duplicates, then what needs the table itself. Some carry a second fault that would be reported
// instead if the order changed.
TEST_F(BatchGetItem, RefusalsInOrder) {
  auto with = [](std::vector<Item> k, auto edit) {
    KeysAndAttributes e = keys(std::move(k));
    edit(e);
    return e;
  };
  const std::string dup = "ValidationException: Provided list of item keys contains duplicates";
  using Names = std::map<std::string, std::string>;
  struct Case {
    std::map<std::string, KeysAndAttributes> items;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "ValidationException: The requestItems parameter is required for BatchGetItem"},
      // Empty lists are found before any table name is checked.
      {{{"!x", keys({key("a")})}, {"A", keys({})}},
       "ValidationException: 1 validation error detected: Value at 'requestItems.A.member.keys' failed to satisfy "
       "constraint: Member must have length greater than or equal to 1"},
      {{{"b!", keys({key("a")})}},
       "ValidationException: 1 validation error detected: Value 'b!' at 'tableName' failed to satisfy constraint: "
       "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
      {{{"A", keys(many("k", 50))}, {"B", keys(many("k", 51))}},
       "ValidationException: 1 validation error detected: Value at 'RequestItems.B.member.Keys' failed to satisfy "
       "constraint: Member must have length less than or equal to 100"},
      // Of equally long lists the later one is named.
      {{{"A", keys(many("k", 51))}, {"B", keys(many("k", 51))}},
       "ValidationException: 1 validation error detected: Value at 'RequestItems.B.member.Keys' failed to satisfy "
       "constraint: Member must have length less than or equal to 100"},
      {{{"A", with({key("a")},
                   [](auto& e) {
                     e.projection_expression = "small";
                     e.attributes_to_get = std::vector<std::string>{"small"};
                   })}},
       "ValidationException: Can not use both expression and non-expression parameters in the same request: "
       "Non-expression parameters: {AttributesToGet} Expression parameters: {ProjectionExpression}"},
      {{{"A", with({key("a")},
                   [](auto& e) {
                     e.attributes_to_get = std::vector<std::string>{"small"};
                     e.expression_attribute_names = Names{{"#s", "small"}};
                   })}},
       "ValidationException: ExpressionAttributeNames can only be specified when using expressions"},
      {{{"A", with({key("a")},
                   [](auto& e) {
                     e.projection_expression = "small";
                     e.expression_attribute_names = Names{};
                   })}},
       "ValidationException: ExpressionAttributeNames must not be empty"},
      {{{"A", with({key("a")},
                   [](auto& e) {
                     e.projection_expression = "small";
                     e.expression_attribute_names = Names{{"s", "small"}};
                   })}},
       "ValidationException: ExpressionAttributeNames contains invalid key: Syntax error; key: \"s\""},
      {{{"A", with({key("a")}, [](auto& e) { e.projection_expression = ""; })}},
       "ValidationException: Invalid ProjectionExpression: The expression can not be empty;"},
      {{{"A", with({key("a")}, [](auto& e) { e.attributes_to_get = std::vector<std::string>{"x", "y", "x"}; })}},
       "ValidationException: One or more parameter values were invalid: Duplicate value in attribute name: x"},
      // Key values are checked before any table is looked up.
      {{{"Missing", keys({{{"pk", AttributeValue::ns({})}}})}},
       "ValidationException: One or more parameter values were invalid: An number set  may not be empty"},
      {{{"A", keys({key("a"), key("b"), key("a")})}}, dup},
      // Numbers that differ only in spelling name the same item.
      {{{"N", keys({nkey("1"), nkey("1.0")})}}, dup},
      {{{"N", keys({nkey("10"), nkey("1E1")})}}, dup},
      {{{"A", keys({key("a")})}, {"Missing", keys({key("a")})}},
       "ResourceNotFoundException: Requested resource not found"},
      {{{"A", keys({nkey("1")})}}, "ValidationException: The provided key element does not match the schema"},
      {{{"A", with({key("a")},
                   [](auto& e) {
                     e.projection_expression = "small";
                     // Key a is looked up first, as unused names are checked after the key loop;
                     // small uses no placeholder, which leaves #u unused.
                     e.expression_attribute_names = Names{{"#u", "unused"}};
                   })}},
       "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: keys: {#u}"},
      // A "#" name of AttributesToGet is a placeholder nobody can define.
      {{{"A", with({key("a")}, [](auto& e) { e.attributes_to_get = std::vector<std::string>{"#s"}; })}},
       "ValidationException: An expression attribute name used in the document path is not defined; attribute "
       "name: #s"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(db_.batch_get_item(request(c.items))), c.expected);
}

// Compares whole answers: items come in the order of the requested keys, tables by name, and the
// attributes within an item by name.
TEST_F(BatchGetItem, ItemsInKeyOrderWithProjectionsAndCapacity) {
  auto with = [](std::vector<Item> k, auto edit) {
    KeysAndAttributes e = keys(std::move(k));
    edit(e);
    return e;
  };
  struct Case {
    BatchGetItemRequest request;
    std::string expected;
  };
  // Reads without ConsistentRead cost half: in the INDEXES case items a and b cost 1.5 and 0.5,
  // together 2.0, and the empty AttributesToGet selects nothing, so each item is {}. In the last
  // case 60 and 40 misses at 0.5 give 30.0 and 20.0. The text total is not recognized and yields
  // no capacity, without an error.
  const std::vector<Case> cases = {
      // Without options: no capacity; a table whose keys match nothing has an empty list.
      {request({{"A", keys({key("b"), key("zz"), key("a")})}, {"B", keys({key("a")})}}),
       R"(OK {"Responses":{"A":[{"pk":{"S":"b"},"small":{"S":"y"}},{"big":{"S":")" + std::string(10000, 'b') +
           R"("},"pk":{"S":"a"},"small":{"S":"x"}}],"B":[]},"UnprocessedKeys":{}})"},
      // Consistent: 1 for nothing found, 3 for the 10 kB item though only "small" is returned.
      {request({{"A", with({key("a"), key("zz")},
                           [](auto& e) {
                             e.consistent_read = true;
                             // The projection does not lower the price, which follows the 10012
                             // stored bytes; with the miss on zz table A comes to 3 + 1 = 4.0.
                             // Table B has no ConsistentRead and pays 0.5 for its miss.
                             e.projection_expression = "#s";
                             e.expression_attribute_names = std::map<std::string, std::string>{{"#s", "small"}};
                           })},
                {"B", keys({key("a")})}},
               "TOTAL"),
       R"(OK {"Responses":{"A":[{"small":{"S":"x"}}],"B":[]},"UnprocessedKeys":{},"ConsumedCapacity":[)"
       R"({"TableName":"A","CapacityUnits":4.0},{"TableName":"B","CapacityUnits":0.5}]})"},
      {request({{"A", with({key("a"), key("b")}, [](auto& e) { e.attributes_to_get = std::vector<std::string>{}; })}},
               "INDEXES"),
       R"(OK {"Responses":{"A":[{},{}]},"UnprocessedKeys":{},"ConsumedCapacity":[{"TableName":"A","CapacityUnits":2.0,)"
       R"("Table":{"CapacityUnits":2.0}}]})"},
      {request({{"A", with({key("b")}, [](auto& e) { e.attributes_to_get = std::vector<std::string>{"small"}; })}},
               "total"),
       R"(OK {"Responses":{"A":[{"small":{"S":"y"}}]},"UnprocessedKeys":{}})"},
      {request({{"A", keys({key("b")})}}, "NONE"),
       R"(OK {"Responses":{"A":[{"pk":{"S":"b"},"small":{"S":"y"}}]},"UnprocessedKeys":{}})"},
      // The same key under two tables is read in each; a number key finds its item in any spelling.
      {request({{"A", keys({key("b")})}, {"B", keys({key("b")})}, {"N", keys({nkey("1")})}}),
       R"(OK {"Responses":{"A":[{"pk":{"S":"b"},"small":{"S":"y"}}],"B":[],"N":[{"pk":{"N":"1"}}]},)"
       R"("UnprocessedKeys":{}})"},
      // 100 keys are accepted.
      {request({{"A", keys(many("k", 60))}, {"B", keys(many("k", 40))}}, "TOTAL"),
       R"(OK {"Responses":{"A":[],"B":[]},"UnprocessedKeys":{},"ConsumedCapacity":[)"
       R"({"TableName":"A","CapacityUnits":30.0},{"TableName":"B","CapacityUnits":20.0}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(db_.batch_get_item(c.request)), c.expected);
}

// Adds 42 items of 409600 bytes, big0 to big29 in A and big30 to big41 in B. Forty of them sum to
// 16384000 and fit the budget of 16777216; a forty-first would make 16793600.
class BatchGetItemBudget : public BatchGetItem {
 protected:
  void SetUp() override {
    BatchGetItem::SetUp();
    for (int i = 0; i < 42; ++i) store(i < 30 ? "A" : "B", item_of_size("big" + std::to_string(i), 409600));
  }
  // Covers from up to but not including to; a caller has to keep to the split at 30 for the keys
  // to be found in their table.
  static std::vector<Item> big_keys(int from, int to) {
    std::vector<Item> out;
    for (int i = from; i < to; ++i) out.push_back(key("big" + std::to_string(i)));
    return out;
  }
};

// A takes 30 of the 40 items that fit, so B returns 10 and leaves big40 and big41. Later comes
// after both in name order and is left whole.
TEST_F(BatchGetItemBudget, SixteenMebibytesOfItemsThenUnprocessed) {
  KeysAndAttributes b = keys(big_keys(30, 42));
  b.consistent_read = true;
  b.projection_expression = "#p";
  b.expression_attribute_names = std::map<std::string, std::string>{{"#p", "pk"}};
  // After the budget is gone, keys are neither checked nor read nor charged.
  KeysAndAttributes later = keys({nkey("5"), key("a")});
  // Set so that the expected tail can show it being dropped from the unprocessed entry, while the
  // explicit false of ConsistentRead is kept.
  later.attributes_to_get = std::vector<std::string>{"small"};
  later.consistent_read = false;
  const auto whole = request({{"A", keys(big_keys(0, 30))}, {"B", b}, {"Later", later}}, "TOTAL");
  // A missing table fails when its turn comes, even with the budget gone.
  EXPECT_EQ(outcome(db_.batch_get_item(whole)), "ResourceNotFoundException: Requested resource not found");
  t::TableShape shape;
  shape.name = "Later";
  t::create_table(db_, shape);
  auto r = db_.batch_get_item(whole);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->responses.at("A").size(), 30u);
  EXPECT_EQ(r->responses.at("B").size(), 10u);
  EXPECT_TRUE(r->responses.at("Later").empty());
  const std::string text = BatchGetItemResponse::serialize(*r);
  // Each big item is exactly 100 read units: A pays 30 * 100 * 0.5 = 1500.0 and B, read
  // consistently, 10 * 100 = 1000.0. big40 is read but not charged, and Later costs 0.0.
  const std::string tail =
      R"("UnprocessedKeys":{"B":{"ConsistentRead":true,"ExpressionAttributeNames":{"#p":"pk"},)"
      R"("Keys":[{"pk":{"S":"big40"}},{"pk":{"S":"big41"}}],"ProjectionExpression":"#p"},)"
      R"("Later":{"ConsistentRead":false,"Keys":[{"pk":{"N":"5"}},{"pk":{"S":"a"}}]}},)"
      R"("ConsumedCapacity":[{"TableName":"A","CapacityUnits":1500.0},{"TableName":"B","CapacityUnits":1000.0},)"
      R"({"TableName":"Later","CapacityUnits":0.0}]})";
  // Stops the test if the text is shorter than the tail, as the unsigned subtraction below would
  // wrap.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Covers the edge of the strict comparison: 16384000 + 393216 = 16777216 is not above the budget,
// so rest is returned, and big40 right after it is the first to be held back.
TEST_F(BatchGetItemBudget, AnItemReachingTheBudgetExactlyIsReturned) {
  // 40 items of 409600 bytes leave 393216 bytes of the budget.
  store("B", item_of_size("rest", 393216));
  std::vector<Item> b = big_keys(30, 40);
  b.push_back(key("rest"));
  b.push_back(key("big40"));
  auto r = db_.batch_get_item(request({{"A", keys(big_keys(0, 30))}, {"B", keys(b)}, {"N", keys({nkey("1")})}}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->responses.at("B").size(), 11u);
  // N is read last and gets both an empty list and an unprocessed entry, although its item is
  // tiny.
  EXPECT_EQ(r->responses.at("N").size(), 0u);
  ASSERT_EQ(r->unprocessed_keys.size(), 2u);
  EXPECT_EQ(r->unprocessed_keys.at("B").keys, std::vector<Item>{key("big40")});
  EXPECT_EQ(r->unprocessed_keys.at("N").keys, std::vector<Item>{nkey("1")});
}

// Works on the reader alone, without a database. Records may also be written as arrays, their
// members taken by position, which is why [] is refused for its length and not for its type.
TEST(BatchGetItemReader, ShapesAndTexts) {
  const std::vector<t::Refusal> cases = {
      {"{}", "missing field `RequestItems` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct BatchGetItemRequest with 2 elements at line 1 column 2"},
      {R"({"RequestItems":{"T":{}}})", "missing field `Keys` at line 1 column 23"},
      {R"({"RequestItems":{"T":[]}})", "invalid length 0, expected struct KeysAndAttributes with 5 elements at line 1 column 23"},
      {R"({"RequestItems":{"T":5}})", "invalid type: integer `5`, expected struct KeysAndAttributes at line 1 column 22"},
      {R"({"RequestItems":{},"RequestItems":{}})", "duplicate field `RequestItems` at line 1 column 33"},
      {R"({"RequestItems":{}} x)", "trailing characters at line 1 column 21"},
  };
  t::expect_refusals<BatchGetItemRequest>(cases);
  // A table named twice is accepted and the later entry replaces the earlier, unlike a repeated
  // record member such as RequestItems. The unknown ExpressionAttributeValues is skipped, null
  // reads as absent, and a blank after the body is allowed.
  auto ok = BatchGetItemRequest::deserialize(
      R"({"RequestItems":{"T":{"Keys":[]},"T":{"Keys":[{"pk":{"S":"a"}}],"ExpressionAttributeValues":{":v":1},)"
      R"("ConsistentRead":null}},"ReturnConsumedCapacity":"TOTAL"} )");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->request_items.size(), 1u);
  EXPECT_EQ(ok->request_items.at("T").keys, std::vector<Item>{key("a")});
  EXPECT_FALSE(ok->request_items.at("T").consistent_read);
  // The array form may stop early: the entry gives Keys and ProjectionExpression by position, and
  // the request leaves out its last member.
  auto arr = BatchGetItemRequest::deserialize(R"([{"T":[[{"pk":{"S":"a"}}],"pk"]}])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->request_items.at("T").projection_expression, "pk");
  EXPECT_FALSE(arr->return_consumed_capacity);
}

}  // namespace
}  // namespace tessaloy::actions::batch_get_item

namespace tessaloy::actions::batch_get_item {
namespace {

TEST_F(BatchGetItem, UnreadableStoredRowFailsTheRequest) {
  // Writes a row that is not valid JSON straight into storage, past the put path that would have
  // encoded an item. The key text S:bad is what a lookup of the string key bad asks for.
  auto st = db_.with_storage_for_testing([](storage::Storage& s) { return s.put_item_with_hash("A", "S:bad", "", "{", 1, ""); });
  ASSERT_TRUE(st) << st.error().fmt();
  // Key a is readable and comes first, yet its item is lost with the request: one bad row fails
  // the whole answer.
  auto r = db_.batch_get_item(request({{"A", keys({key("a"), key("bad")})}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_EQ(r.error().message().rfind("Bad item JSON: ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace tessaloy::actions::batch_get_item
