/*
 * Tests the GetItem read against an in-memory database, and the wire reader on its own. The
 * fixture stores one item, and its helper both sends a request through the typed and the text form
 * and requires equal results, so the cases below cover the two paths at once. Rows that put_item
 * would not produce are written straight into storage. Expected answers are compared as whole
 * strings, which pins member order, number format and message wording.
 */
#include "engine/actions/get_item/get_item.h"

#include <gtest/gtest.h>

#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::get_item {
namespace {

using actions::testing::short_type;

using types::AttributeValue;
namespace t = actions::testing;

// Asks for TOTAL so that the read units show up in the answer; the cases edit this base request.
GetItemRequest get(const std::string& pk) {
  GetItemRequest r;
  r.table_name = "T";
  r.key = Item{{"pk", AttributeValue::s(pk)}};
  r.return_consumed_capacity = "TOTAL";
  return r;
}

// Flattens success and failure into one text, so that a single string comparison covers either
// result.
std::string outcome(const errors::Result<GetItemResponse>& r) {
  return r ? "OK " + GetItemResponse::serialize(*r)
           : short_type(r.error()) + ": " + r.error().message();
}

class GetItem : public ::testing::Test {
 protected:
  // The answer of get_item, checked to be byte for byte the answer of get_item_text, the
  // wire's form of the same read (failures alike).
  std::string both(const GetItemRequest& request) {
    std::string typed = outcome(db_.get_item(request));
    auto text = db_.get_item_text(request);
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros need a function returning void. The
    // typed text goes back to the caller for comparison with a literal.
    EXPECT_EQ(text ? "OK " + *text : short_type(text.error()) + ": " + text.error().message(), typed);
    return typed;
  }

  void SetUp() override {
    t::create_table(db_, {});
    PutItemRequest p;
    p.table_name = "T";
    // The 10000-letter value puts the whole item between 8192 and 12288 bytes, which is three
    // blocks of 4096, while `small` alone fits in one.
    p.item = {{"pk", AttributeValue::s("a")}, {"small", AttributeValue::s("x")},
              {"big", AttributeValue::s(std::string(10000, 'b'))}};
    // A fatal failure in SetUp keeps GoogleTest from running the test body against a table without
    // its item.
    ASSERT_TRUE(db_.put_item(p));
  }
  // GoogleTest builds a new fixture for each test, so rows stored by one test are not seen by
  // another.
  Database db_ = Database::memory().value();
};

TEST_F(GetItem, FoundMissingAndCapacity) {
  auto with = [](const std::string& pk, auto edit) {
    GetItemRequest r = get(pk);
    edit(r);
    return r;
  };
  struct Case {
    GetItemRequest request;
    std::string expected;
  };
  // Stops after the comma inside the object, so each case adds its units and the two closing
  // braces.
  const std::string cc = R"("ConsumedCapacity":{"TableName":"T",)";
  // Pairs of requests differ in one respect: the missing key costs 1.0 with a consistent read and
  // 0.5 without, and the same "#nope" projection passes for "zz" but fails for "a".
  const std::vector<Case> cases = {
      {with("zz", [](auto& r) { r.consistent_read = true; }), "OK {" + cc + R"("CapacityUnits":1.0}})"},
      {with("zz", [](auto&) {}), "OK {" + cc + R"("CapacityUnits":0.5}})"},
      {with("a", [](auto& r) {
         r.consistent_read = true;
         r.projection_expression = "small";
       }),
       R"(OK {"Item":{"small":{"S":"x"}},)" + cc + R"("CapacityUnits":1.0}})"},
      {with("a", [](auto& r) {
         r.consistent_read = true;
         // The same answer as the case before, reached through a placeholder; it also shows that a
         // name used in the projection is not reported as unused.
         r.projection_expression = "#s";
         r.expression_attribute_names = std::map<std::string, std::string>{{"#s", "small"}};
       }),
       R"(OK {"Item":{"small":{"S":"x"}},)" + cc + R"("CapacityUnits":1.0}})"},
      {with("a", [](auto& r) { r.projection_expression = "nothing"; }), R"(OK {"Item":{},)" + cc + R"("CapacityUnits":0.5}})"},
      {with("a", [](auto& r) { r.attributes_to_get = std::vector<std::string>{"small"}; }),
       R"(OK {"Item":{"small":{"S":"x"}},)" + cc + R"("CapacityUnits":0.5}})"},
      {with("a", [](auto& r) { r.attributes_to_get = std::vector<std::string>{}; }),
       R"(OK {"Item":{},)" + cc + R"("CapacityUnits":0.5}})"},
      {with("a", [](auto& r) { r.return_consumed_capacity = "total"; }), "OK {\"Item\":"},
      // Undefined placeholders matter only when an item is found.
      {with("zz", [](auto& r) { r.projection_expression = "#nope"; }), "OK {" + cc + R"("CapacityUnits":0.5}})"},
      {with("a", [](auto& r) { r.projection_expression = "#nope"; }),
       "ValidationException: An expression attribute name used in the document path is not defined; attribute "
       "name: #nope"},
      {with("zz", [](auto& r) { r.attributes_to_get = std::vector<std::string>{"#x"}; }),
       "OK {" + cc + R"("CapacityUnits":0.5}})"},
      {with("a", [](auto& r) { r.attributes_to_get = std::vector<std::string>{"#x"}; }),
       "ValidationException: An expression attribute name used in the document path is not defined; attribute "
       "name: #x"},
  };
  for (const auto& c : cases) {
    std::string got = both(c.request);
    // The lower-case "total" case returns the whole item with its 10000 letters, so its expected
    // text is just a prefix. What matters is that the typed call accepts the unknown choice and
    // leaves the capacity out.
    if (c.expected == "OK {\"Item\":") {
      EXPECT_EQ(got.find("ConsumedCapacity"), std::string::npos);
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  GetItemRequest whole = get("a");
  whole.consistent_read = true;
  // No projection and no names, so the text form may take its row-copying branch; both compares
  // that with the typed answer.
  both(whole);
  auto r = db_.get_item(whole);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->item->size(), 3u);
  EXPECT_EQ(r->consumed_capacity->capacity_units, 3.0);  // 10000-odd bytes
}

// Several requests carry more than one fault or a fault on a missing item, so the expected message
// shows which check comes first.
TEST_F(GetItem, RefusalsInOrder) {
  auto with = [](auto edit) {
    GetItemRequest r = get("a");
    edit(r);
    return r;
  };
  struct Case {
    GetItemRequest request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {with([](auto& r) { r.key = Item{{"pk", AttributeValue::s("")}}; }),
       "ValidationException: One or more parameter values were invalid: The AttributeValue for a key attribute "
       "cannot contain an empty string value. Key: pk"},
      {with([](auto& r) { r.key["extra"] = AttributeValue::s("x"); }),
       "ValidationException: The provided key element does not match the schema"},
      {with([](auto& r) { r.table_name = "Missing"; }), "ResourceNotFoundException: Requested resource not found"},
      {with([](auto& r) {
         // Two faults at once: the empty projection wins over the missing table, because check
         // runs before the table lookup.
         r.table_name = "Missing";
         r.projection_expression = "";
       }),
       "ValidationException: Invalid ProjectionExpression: The expression can not be empty;"},
      {with([](auto& r) { r.expression_attribute_names = std::map<std::string, std::string>{{"#a", "a"}}; }),
       "ValidationException: ExpressionAttributeNames can only be specified when using expressions"},
      {with([](auto& r) {
         r.projection_expression = "small";
         r.expression_attribute_names = std::map<std::string, std::string>{{"#a", "a"}};
       }),
       "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: keys: {#a}"},
      {with([](auto& r) {
         // No item has this key, yet the unused name is still refused: the tracker is checked
         // whether or not a row was found.
         r.key = Item{{"pk", AttributeValue::s("zz")}};
         r.projection_expression = "small";
         r.expression_attribute_names = std::map<std::string, std::string>{{"#a", "a"}};
       }),
       "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: keys: {#a}"},
      {with([](auto& r) {
         r.projection_expression = "small";
         r.attributes_to_get = std::vector<std::string>{"small"};
       }),
       "ValidationException: Can not use both expression and non-expression parameters in the same request: "
       "Non-expression parameters: {AttributesToGet} Expression parameters: {ProjectionExpression}"},
      {with([](auto& r) { r.attributes_to_get = std::vector<std::string>{"a", "b", "a"}; }),
       "ValidationException: One or more parameter values were invalid: Duplicate value in attribute name: a"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.request), c.expected);
}

TEST_F(GetItem, UnreadableRowCountsAsMissing) {
  ASSERT_TRUE(db_.with_storage_for_testing([](storage::Storage& s) {
    // Goes past put_item, which takes an item and not raw text. "S:bad" is the key text of the
    // string key "bad", and 9 is the length of the broken row.
    return s.put_item_with_hash("T", "S:bad", "", "{not json", 9, "");
  }));
  // The broken row is charged like a missing item, half a unit, and neither form reports an error.
  EXPECT_EQ(both(get("bad")), R"(OK {"ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5}})");
}

TEST_F(GetItem, RowsInAnyFormAnswerAsTheyRead) {
  // Rows as this engine writes them are passed on as they stand; rows in any other form
  // (another writer, an older layout) are read and written again. Either way the answer is
  // the one of the typed read.
  const std::string big(5000, 'q');
  const std::vector<std::string> rows = {
      R"({"pk":{"S":"r"}})",
      R"({"a":{"N":"-1.5E+3"},"b":{"BOOL":false},"c":{"NULL":true},"l":{"L":[{"S":"é"},{"M":{"x":{"N":"0"}}}]},"pk":{"S":"r"}})",
      R"({"pk":{"S":"r"},"z":{"S":")" + big + R"("}})",
      R"({"pk": {"S":"r"}})",
      R"({"z":{"S":"x"},"pk":{"S":"r"}})",
      R"({"pk":{"S":"r"},"pk":{"S":"r"}})",
      R"({"pk":{"S":"r"},"s":{"S":"tab\there"}})",
      R"({"pk":{"S":"r"},"s":{"S":"\u00e9"}})",
      R"({"pk":{"S":"r"},"b":{"B":"AQI="},"ss":{"SS":["y","x"]},"ns":{"NS":["1.0"]}})",
      R"({"pk":{"S":"r"},"n":{"N":"1.0"}})",
      R"({"pk":{"S":"r"},"n":{"N":"x"}})",
      R"({"pk":{"S":"r"}} )",
  };
  for (const std::string& row : rows) {
    // Names the row in a failure message; the comparison inside both does not know which row was
    // stored.
    SCOPED_TRACE(row);
    ASSERT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) {
      // The rows share one key text, the one get("r") reads, so each has to be stored just before
      // its own reads.
      return s.put_item_with_hash("T", "S:r", "", row, static_cast<std::int64_t>(row.size()), "");
    }));
    // The empty text stands for a request without the member, which the branch below resets. This
    // covers answers with and without a capacity part, and so both endings of the copied text.
    for (const char* capacity : {"TOTAL", "INDEXES", "NONE", ""}) {
      for (std::optional<bool> consistent : {std::optional<bool>{}, std::optional<bool>{true}}) {
        GetItemRequest r = get("r");
        if (*capacity) {
          r.return_consumed_capacity = capacity;
        } else {
          r.return_consumed_capacity.reset();
        }
        r.consistent_read = consistent;
        // The returned text is not needed: the two forms have to agree, whatever the answer is.
        both(r);
      }
    }
  }
}

// Needs no database, as it calls the reader directly.
TEST(GetItemReader, ConstraintsAndShapes) {
  // An empty body reports both missing members in one message, key first, while an empty Key
  // object counts as given. Column 31 is the end of the second "Key" name. The array form has
  // seven members, so the eighth value, which starts at column 34, is refused as trailing.
  const std::vector<t::Refusal> cases = {
      {"{}",
       "VALIDATION:2 validation errors detected: Value null at 'key' failed to satisfy constraint: Member must not be "
       "null; Value null at 'tableName' failed to satisfy constraint: Member must not be null"},
      {R"({"TableName":"T","Key":{},"ReturnConsumedCapacity":"total","AttributesToGet":[]})",
       "VALIDATION:2 validation errors detected: Value 'total' at 'returnConsumedCapacity' failed to satisfy "
       "constraint: Member must satisfy enum value set: [INDEXES, TOTAL, NONE]; Value '[]' at 'attributesToGet' "
       "failed to satisfy constraint: Member must have length greater than or equal to 1"},
      {R"({"TableName":"T","Key":{},"Key":{}})", "duplicate field `Key` at line 1 column 31"},
      {R"(["T",{},null,null,null,null,null,null])",
       "trailing characters at line 1 column 34"},
  };
  t::expect_refusals<GetItemRequest>(cases);
  // A null flag reads as absent, and ExpressionAttributeValues is not a member of this request, so
  // it is skipped whatever its shape.
  auto ok = GetItemRequest::deserialize(
      R"({"TableName":"T","Key":{"pk":{"S":"a"}},"ConsistentRead":null,"ExpressionAttributeValues":{"x":1}})");
  ASSERT_TRUE(ok) << ok.error();
  // Tests that the optional is empty; a stored false would fail here.
  EXPECT_FALSE(ok->consistent_read);
  EXPECT_EQ(ok->key, (Item{{"pk", AttributeValue::s("a")}}));
}

}  // namespace
}  // namespace tessaloy::actions::get_item
