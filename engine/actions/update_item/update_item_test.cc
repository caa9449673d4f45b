/*
 * Exercises updates through the database object, through execute with a faked index upkeep for
 * failures in the middle of a write, through the request reader, and through the wire dispatch.
 * Answers are mostly compared as one text, either OK with the JSON or the error type with its
 * message. Tests also look at stored rows, index rows and change records, since a refused update
 * must leave them alone. In several tests the requests build on each other, so the order of cases
 * matters.
 */
#include "engine/actions/update_item/update_item.h"

#include <gtest/gtest.h>

#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"
#include "engine/server/dispatch.h"

namespace tessaloy::actions::update_item {
namespace {

using types::AttributeValue;
namespace t = actions::testing;
using Names = std::map<std::string, std::string>;

using actions::testing::short_type;

Item item(std::string_view json) { return types::item_from_json_text(json).value(); }
AttributeValue value(const char* json) { return types::attribute_value_from_json_text(json).value(); }

// A request with a key and no change at all; run as it is, it creates or rewrites the item.
// Callers add the expression or the legacy updates.
UpdateItemRequest upd(const std::string& pk, const std::string& sk = "1") {
  UpdateItemRequest r;
  r.table_name = "T";
  r.key = Item{{"pk", AttributeValue::s(pk)}, {"sk", AttributeValue::s(sk)}};
  return r;
}

// A valid request that other tests vary. A caller whose new expression does not use :v must reset
// the values too, or the unused value is refused.
UpdateItemRequest set_a(const std::string& pk, const char* v = R"({"S":"x"})") {
  UpdateItemRequest r = upd(pk);
  r.update_expression = "SET a = :v";
  r.expression_attribute_values = Item{{":v", value(v)}};
  return r;
}

// Each test gets its own empty in-memory database with a table T, keyed by pk and sk, whose stream
// is on so that change records can be counted.
class UpdateItem : public ::testing::Test {
 protected:
  void SetUp() override {
    t::create_table(db_, t::with_stream(t::with_sort_key()));
  }
  // This write reaches the stream too, so one record exists before the test's own updates. A
  // failed ASSERT leaves just this helper; the calling test runs on.
  void put(const std::string& json) {
    PutItemRequest r;
    r.table_name = "T";
    r.item = item(json);
    ASSERT_TRUE(db_.put_item(std::move(r)));
  }
  errors::Result<UpdateItemResponse> run(UpdateItemRequest r) { return db_.update_item(std::move(r)); }
  // Reads the row under its encoded key: pk a is S:a. The sort key is fixed to 1, the default of
  // upd.
  std::string stored(const std::string& pk) { return t::stored_row(db_, "T", "S:" + pk, "S:1").value_or("none"); }
  Database db_ = Database::memory().value();
};

// Covers each ReturnValues on a key that holds nothing. The old-value choices answer without
// Attributes although the item starts from its key attributes inside the write.
TEST_F(UpdateItem, MissingKeyIsCreated) {
  struct Case {
    const char* return_values;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"ALL_NEW", R"(OK {"Attributes":{"a":{"S":"x"},"pk":{"S":"p0"},"sk":{"S":"1"}}})"},
      {"UPDATED_NEW", R"(OK {"Attributes":{"a":{"S":"x"}}})"},
      {"ALL_OLD", "OK {}"},
      {"UPDATED_OLD", "OK {}"},
      {"NONE", "OK {}"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string pk = "p" + std::to_string(i);
    UpdateItemRequest r = set_a(pk);
    r.return_values = cases[i].return_values;
    EXPECT_EQ(t::outcome(run(r)), cases[i].expected) << cases[i].return_values;
    EXPECT_EQ(stored(pk), R"({"a":{"S":"x"},"pk":{"S":")" + pk + R"("},"sk":{"S":"1"}})");
  }
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), cases.size());
  // An old image here would mean that the key attributes put into the new item were taken for a
  // stored item.
  for (const auto& rec : records) {
    EXPECT_EQ(rec.event_name, "INSERT");
    EXPECT_FALSE(rec.old_image);
    EXPECT_TRUE(rec.new_image);
  }
}

TEST_F(UpdateItem, ReturnValuesOfAnExistingItem) {
  put(R"({"pk":{"S":"a"},"sk":{"S":"1"},"m":{"M":{"b":{"N":"1"},"x":{"N":"2"}}},"c":{"N":"3"}})");
  struct Case {
    const char* return_values;
    const char* expected;
  };
  // Each case runs the same change on the item as the previous case left it.
  const std::vector<Case> cases = {
      {"updated_new", R"(OK {"Attributes":{"m":{"M":{"b":{"N":"10"}}}}})"},
      {"UPDATED_OLD", R"(OK {"Attributes":{"m":{"M":{"b":{"N":"10"}}}}})"},
      {"ALL_OLD", R"(OK {"Attributes":{"m":{"M":{"b":{"N":"10"},"x":{"N":"2"}}},"pk":{"S":"a"},"sk":{"S":"1"}}})"},
      {"All_New", R"(OK {"Attributes":{"m":{"M":{"b":{"N":"10"},"x":{"N":"2"}}},"pk":{"S":"a"},"sk":{"S":"1"}}})"},
      {"NONE", "OK {}"},
  };
  // The first round turns m.b from 1 to 10 and drops c. In the second the old value is already 10,
  // and removing the missing c is no error and adds nothing.
  for (const auto& c : cases) {
    UpdateItemRequest r = upd("a");
    r.update_expression = "SET m.b = :v REMOVE c";
    r.expression_attribute_values = Item{{":v", AttributeValue::n("10")}};
    r.return_values = c.return_values;
    EXPECT_EQ(t::outcome(run(r)), c.expected) << c.return_values;
  }
  // The first change's old values: c was still there.
  UpdateItemRequest again = upd("a");
  again.update_expression = "SET c = :v";
  again.expression_attribute_values = Item{{":v", AttributeValue::n("4")}};
  ASSERT_TRUE(run(again));
  UpdateItemRequest back = upd("a");
  back.update_expression = "SET m.b = :v REMOVE c";
  back.expression_attribute_values = Item{{":v", AttributeValue::n("1")}};
  back.return_values = "UPDATED_OLD";
  EXPECT_EQ(t::outcome(run(back)), R"(OK {"Attributes":{"c":{"N":"4"},"m":{"M":{"b":{"N":"10"}}}}})");

  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 8u);  // the put, then seven modifications
  EXPECT_EQ(records[1].event_name, "MODIFY");
  EXPECT_TRUE(records[1].old_image);
  EXPECT_EQ(records[4].event_name, "MODIFY");  // also when nothing changed
}

// Each request here must fail. Where one holds two faults, the expected text fixes which of them
// is reported.
TEST_F(UpdateItem, RefusalsInOrder) {
  put(R"({"pk":{"S":"a"},"sk":{"S":"1"},"v":{"S":"old"}})");
  const std::string before = stored("a");
  auto with = [](auto edit) {
    UpdateItemRequest r = set_a("a");
    edit(r);
    return r;
  };
  auto legacy = [](const char* name, AttributeValueUpdate u) {
    UpdateItemRequest r = upd("a");
    r.attribute_updates = AttributeUpdates{{name, std::move(u)}};
    return r;
  };
  struct Case {
    UpdateItemRequest request;
    std::string expected;
  };
  // REMOVE pk drops :v with it, since the unused value would be refused before the key is looked
  // at.
  const std::vector<Case> cases = {
      {with([](auto& r) {
         r.update_expression = "SET #k = :v";
         r.expression_attribute_names = Names{{"#k", "sk"}};
       }),
       "ValidationException: One or more parameter values were invalid: Cannot update attribute sk. This attribute "
       "is part of the key"},
      {with([](auto& r) { r.update_expression = "REMOVE pk"; r.expression_attribute_values.reset(); }),
       "ValidationException: One or more parameter values were invalid: Cannot update attribute pk. This attribute "
       "is part of the key"},
      {with([](auto& r) {
         // sk holds a string, so adding a set to it would not fit either; the key refusal comes
         // first because it runs before the change is applied.
         r.update_expression = "ADD sk :v";
         r.expression_attribute_values = Item{{":v", AttributeValue::ss({"x"})}};
       }),
       "ValidationException: One or more parameter values were invalid: Cannot update attribute sk. This attribute "
       "is part of the key"},
      {with([](auto& r) {
         r.update_expression = "DELETE pk :v";
         r.expression_attribute_values = Item{{":v", AttributeValue::ss({"x"})}};
       }),
       "ValidationException: One or more parameter values were invalid: Cannot update attribute pk. This attribute "
       "is part of the key"},
      {legacy("sk", {"PUT", AttributeValue::s("2")}),
       "ValidationException: One or more parameter values were invalid: Cannot update attribute sk. This attribute "
       "is part of the key"},
      {legacy("v", {"ADD", AttributeValue::s("x")}),
       "ValidationException: One or more parameter values were invalid: ADD action is not supported for the type S"},
      {legacy("v", {"ADD", AttributeValue::n("1")}), "ValidationException: Type mismatch for attribute to update"},
      // Legacy values are checked on the item they produce.
      {legacy("v", {"PUT", AttributeValue::ss({})}),
       "ValidationException: One or more parameter values were invalid: An string set  may not be empty"},
      {legacy("v", {"replace", AttributeValue::s("x")}),
       "ValidationException: 1 validation error detected: Value 'REPLACE' at 'attributeUpdates.v.member.action' "
       "failed to satisfy constraint: Member must satisfy enum value set: [ADD, PUT, DELETE]"},
      {with([](auto& r) { r.attribute_updates = AttributeUpdates{{"b", {"PUT", AttributeValue::s("y")}}}; }),
       "ValidationException: Can not use both expression and non-expression parameters in the same request: "
       "Non-expression parameters: {AttributeUpdates} Expression parameters: {UpdateExpression}"},
      {with([](auto& r) { r.return_values = "ALL"; }),
       "ValidationException: 1 validation error detected: Value 'ALL' at 'returnValues' failed to satisfy "
       "constraint: Member must satisfy enum value set: [ALL_NEW, ALL_OLD, NONE, UPDATED_NEW, UPDATED_OLD]"},
      {with([](auto& r) {
         // Both the table and ReturnValues are wrong. The table wins, because the value is judged
         // after the table has been found.
         r.return_values = "ALL";
         r.table_name = "Missing";
       }),
       "ResourceNotFoundException: Requested resource not found"},
      {with([](auto& r) { r.update_expression = ""; }),
       "ValidationException: Invalid UpdateExpression: The expression can not be empty;"},
      {with([](auto& r) { r.condition_expression = ""; }),
       "ValidationException: Invalid ConditionExpression: The expression can not be empty;"},
      {with([](auto& r) { r.update_expression = "SET a = :undefined"; }),
       "ValidationException: Invalid UpdateExpression: An expression attribute value used in expression is not "
       "defined; attribute value: :undefined"},
      // An unused value is reported before the condition's syntax error.
      {with([](auto& r) {
         // The condition cannot be parsed, so its :w is not counted as used, while :v is used by
         // the SET.
         r.condition_expression = "v = = :w";
         r.expression_attribute_values->insert_or_assign(":w", AttributeValue::s("w"));
       }),
       "ValidationException: Value provided in ExpressionAttributeValues unused in expressions: keys: {:w}"},
      {with([](auto& r) { r.expression_attribute_values = Item{{":v", AttributeValue::ss({})}}; }),
       "ValidationException: ExpressionAttributeValues contains invalid value: One or more parameter values were "
       "invalid: An string set  may not be empty for key :v"},
      {with([](auto& r) { r.key.erase("sk"); }), "ValidationException: The provided key element does not match the schema"},
  };
  for (const auto& c : cases) EXPECT_EQ(t::outcome(run(c.request)), c.expected);
  // None of the refusals left a trace, neither those before the transaction nor those inside it.
  // The one record belongs to the put.
  EXPECT_EQ(stored("a"), before);
  EXPECT_EQ(t::stream_records(db_, "T").size(), 1u);
}

TEST_F(UpdateItem, ResultSizeLimit) {
  put(R"({"pk":{"S":"a"},"sk":{"S":"1"},"v":{"S":"old"}})");
  const std::string before = stored("a");
  // pk (2 + 1) + sk (2 + 1) + "d" (1) + value = total.
  auto sized = [](size_t total) { return AttributeValue::s(std::string(total - 7, 'x')); };
  UpdateItemRequest r = upd("a");
  r.update_expression = "SET d = :d REMOVE v";
  r.expression_attribute_values = Item{{":d", sized(409601)}};
  EXPECT_EQ(t::outcome(run(r)), "ValidationException: Item size to update has exceeded the maximum allowed size");
  EXPECT_EQ(stored("a"), before);
  // Exactly at the limit, which is allowed. 409600 bytes at 1024 to the unit are the 400 units
  // expected below.
  r.expression_attribute_values = Item{{":d", sized(409600)}};
  r.return_consumed_capacity = "TOTAL";
  EXPECT_EQ(t::outcome(run(r)), R"(OK {"ConsumedCapacity":{"TableName":"T","CapacityUnits":400.0}})");
}

TEST_F(UpdateItem, WriteUnitsFollowTheNewItem) {
  // A large old item plays no part.
  put(R"({"pk":{"S":"a"},"sk":{"S":"1"},"big":{"S":")" + std::string(5000, 'x') + R"("}})");
  struct Case {
    size_t size;
    double units;
  };
  // The edge lies at 1024: that size costs one unit, and a single byte more costs two. The old
  // item of over 5000 bytes would cost 5 if it counted.
  for (const Case& c : std::vector<Case>{{8, 1.0}, {1024, 1.0}, {1025, 2.0}}) {
    UpdateItemRequest r = upd("a");
    r.update_expression = "SET d = :d REMOVE big";
    r.expression_attribute_values = Item{{":d", AttributeValue::s(std::string(c.size - 7, 'x'))}};
    r.return_consumed_capacity = "TOTAL";
    auto out = run(r);
    ASSERT_TRUE(out) << out.error().fmt();
    EXPECT_EQ(out->consumed_capacity->capacity_units, c.units) << c.size;
  }
}

TEST_F(UpdateItem, ConditionComesBeforeTheChange) {
  put(R"({"pk":{"S":"a"},"sk":{"S":"1"},"v":{"S":"old"}})");
  UpdateItemRequest r = set_a("a");
  r.condition_expression = "v = :want";
  r.expression_attribute_values->insert_or_assign(":want", AttributeValue::s("other"));
  EXPECT_EQ(t::outcome(run(r)), "ConditionalCheckFailedException: The conditional request failed");
  EXPECT_FALSE(run(r).error().item());
  // Unlike ReturnValues, this option is matched in the case it is written in, so all_old is not
  // taken for ALL_OLD.
  r.return_values_on_condition_check_failure = "all_old";
  EXPECT_FALSE(run(r).error().item());
  r.return_values_on_condition_check_failure = "ALL_OLD";
  EXPECT_EQ(run(r).error().item(), item(R"({"pk":{"S":"a"},"sk":{"S":"1"},"v":{"S":"old"}})"));

  // The key refusal comes only once the condition held.
  UpdateItemRequest key_change = r;
  // :want is still other, so two refusals are due and the condition's comes first. With :want set
  // to old the key refusal appears.
  key_change.update_expression = "SET #k = :v";
  key_change.expression_attribute_names = Names{{"#k", "pk"}};
  EXPECT_EQ(run(key_change).error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  key_change.expression_attribute_values->insert_or_assign(":want", AttributeValue::s("old"));
  EXPECT_EQ(t::outcome(run(key_change)),
            "ValidationException: One or more parameter values were invalid: Cannot update attribute pk. This "
            "attribute is part of the key");

  // No stored item: the condition sees no attributes and nothing is carried.
  UpdateItemRequest fresh = set_a("b");
  // v does not exist on a missing item, so the condition fails, and even ALL_OLD has no item to
  // attach. No row may be left behind.
  fresh.condition_expression = "attribute_exists(v)";
  fresh.return_values_on_condition_check_failure = "ALL_OLD";
  auto failed = run(fresh);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().item());
  EXPECT_EQ(stored("b"), "none");
}

TEST_F(UpdateItem, LegacyAttributeUpdatesAndExpected) {
  put(R"({"pk":{"S":"a"},"sk":{"S":"1"},"n":{"N":"1"},"t":{"S":"x"},"status":{"S":"open"}})");
  UpdateItemRequest r = upd("a");
  // Covers the three actions at once, add in lower case. t is deleted, and gone is deleted without
  // having existed, which is no error.
  r.attribute_updates = AttributeUpdates{{"n", {"add", AttributeValue::n("2")}},
                                         {"t", {"DELETE", std::nullopt}},
                                         {"u", {"PUT", AttributeValue::s("new")}},
                                         {"gone", {"DELETE", std::nullopt}}};
  // status is open, so this guard fails and n stays 1; otherwise the next run would not arrive at
  // 3.
  r.expected = common::json::Value::parse(R"({"status":{"Value":{"S":"done"}}})");
  EXPECT_EQ(run(r).error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  r.expected = common::json::Value::parse(R"({"status":{"Value":{"S":"open"}}})");
  r.return_values = "UPDATED_NEW";
  // n is 1 + 2 = 3. The deleted t and gone are missing, as the answer is picked from the new item.
  EXPECT_EQ(t::outcome(run(r)), R"(OK {"Attributes":{"n":{"N":"3"},"u":{"S":"new"}}})");
  r.expected.reset();
  r.return_values = "UPDATED_OLD";
  // The same updates run again: n goes from 3 to 5 and the answer shows the 3. t was already
  // removed by the run before.
  EXPECT_EQ(t::outcome(run(r)), R"(OK {"Attributes":{"n":{"N":"3"},"u":{"S":"new"}}})");
  EXPECT_EQ(stored("a"), R"({"n":{"N":"5"},"pk":{"S":"a"},"sk":{"S":"1"},"status":{"S":"open"},"u":{"S":"new"}})");

  // An Expected that is not a map of conditions refuses the update instead of dropping the guard.
  r.expected = common::json::Value::parse(R"(["status"])");
  // r still holds its updates, so running without the guard would add 2 once more and store 7; the
  // row below keeps 5.
  EXPECT_FALSE(run(r));
  EXPECT_EQ(stored("a"), R"({"n":{"N":"5"},"pk":{"S":"a"},"sk":{"S":"1"},"status":{"S":"open"},"u":{"S":"new"}})");
}

// With neither an expression nor legacy updates the item is still written: first created from its
// key, then rewritten as it was.
TEST_F(UpdateItem, NothingToChangeStillWrites) {
  UpdateItemRequest r = upd("a");
  r.return_values = "ALL_NEW";
  EXPECT_EQ(t::outcome(run(r)), R"(OK {"Attributes":{"pk":{"S":"a"},"sk":{"S":"1"}}})");
  r.return_values = "UPDATED_NEW";
  EXPECT_EQ(t::outcome(run(r)), "OK {}");
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event_name, "INSERT");
  EXPECT_EQ(records[1].event_name, "MODIFY");
}

TEST(UpdateItemReader, ConstraintsAndShapes) {
  // The member checks a client sees as ValidationException are wire cases
  // (server/testdata/wire_cases/item_write_members.json); the reader failures the wire
  // answers with a bare SerializationException keep their texts here.
  const std::vector<t::Refusal> cases = {
      {R"({"TableName":"T","Key":{},"AttributeUpdates":{"a":5}})",
       "invalid type: integer `5`, expected struct AttributeValueUpdate at line 1 column 51"},
      {R"({"TableName":"T","Key":{},"AttributeUpdates":{"a":["PUT",null,1]}})", "trailing characters at line 1 column 63"},
      {R"({"UpdateExpression":"a","UpdateExpression":"b"})", "duplicate field `UpdateExpression` at line 1 column 42"},
  };
  t::expect_refusals<UpdateItemRequest>(cases);
  // Entry b is an array, read by position as action and then value, with the value left off; its
  // lower-case spelling is kept. The unknown member Other in c is skipped. The second a replaces
  // the first whole, so the value 1 does not linger, and a null Value reads as absent.
  auto ok = UpdateItemRequest::deserialize(
      R"({"TableName":"T","Key":{"pk":{"S":"a"}},"AttributeUpdates":{"a":{"Value":{"S":"1"}},"b":["delete"],)"
      R"("c":{"Action":"ADD","Value":{"N":"1"},"Other":true},"a":{"Action":"DELETE","Value":null}},"Expected":7})");
  ASSERT_TRUE(ok) << ok.error();
  // A name given twice keeps its last entry; a missing Action is PUT.
  EXPECT_EQ(*ok->attribute_updates, (AttributeUpdates{{"a", {"DELETE", std::nullopt}},
                                                      {"b", {"delete", std::nullopt}},
                                                      {"c", {"ADD", AttributeValue::n("1")}}}));
  auto defaulted = UpdateItemRequest::deserialize(
      R"({"TableName":"T","Key":{},"AttributeUpdates":{"a":{"Value":{"S":"1"}}}})");
  ASSERT_TRUE(defaulted) << defaulted.error();
  EXPECT_EQ(defaulted->attribute_updates->at("a").action, "PUT");
  // The reader takes the 7 as it stands. Judging the form of Expected is left to execute, which
  // refuses what is not a map of conditions.
  EXPECT_EQ(*ok->expected, common::json::Value(7));
}

using actions::testing::FakeUpkeep;

// Runs execute directly rather than through the database object, so that a test can hand in an
// upkeep that fails on demand.
class UpdateItemWithIndexes : public t::FakeUpkeepTest<UpdateItemRequest, UpdateItemResponse, &execute> {
 protected:
  // Every update here is of the item keyed "a".
  errors::Result<UpdateItemResponse> run(UpdateItemRequest r, const FakeUpkeep& fake) {
    r.key = Item{{"pk", AttributeValue::s("a")}};
    return FakeUpkeepTest::run(std::move(r), fake);
  }
  std::vector<std::string> index_items(const char* index) {
    std::vector<std::string> out;
    auto rows = db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("I", storage::IndexKind::Gsi, index, {}); });
    for (const auto& row : rows.value()) out.push_back(row.item_json);
    return out;
  }
};

// An upkeep failure must undo the whole write: table row, both indexes and the change record. The
// first update succeeds and sets the state that the failing ones must leave.
TEST_F(UpdateItemWithIndexes, FailedUpkeepLeavesTheOldState) {
  UpdateItemRequest first = set_a("a", R"({"S":"old"})");
  first.return_consumed_capacity = "INDEXES";
  EXPECT_EQ(t::outcome(run(first, {})),
            R"(OK {"ConsumedCapacity":{"TableName":"I","CapacityUnits":4.0,"Table":{"CapacityUnits":1.0},)"
            R"("GlobalSecondaryIndexes":{"G1":{"CapacityUnits":1.0},"G2":{"CapacityUnits":2.0}}}})");
  const std::string before = *t::stored_row(db_, "I", "S:a");
  // Each of the two flags is set alone, so either failure has to roll back by itself.
  for (FakeUpkeep fake : {FakeUpkeep{true, false}, FakeUpkeep{false, true}}) {
    auto out = run(set_a("a", R"({"S":"new"})"), fake);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), errors::ErrorKind::InternalServerError);
    EXPECT_EQ(*t::stored_row(db_, "I", "S:a"), before);
    EXPECT_EQ(index_items("G1"), std::vector<std::string>{before});
    EXPECT_EQ(index_items("G2"), std::vector<std::string>{before});
    EXPECT_EQ(t::stream_records(db_, "I").size(), 1u);
  }
}

// Uses the default upkeep through the database object, and follows one item as its index key g
// goes from x to y and then away.
TEST(UpdateItemRealIndexUpkeep, MovesTheItemBetweenIndexKeys) {
  Database db = Database::memory().value();
  t::create_table(db, t::with_global_index());
  auto query = [&](const char* g) {
    return db.with_storage_for_testing([&](storage::Storage& s) {
      storage::QueryParams p;
      return s.query_index_items("T", storage::IndexKind::Gsi, "G", g, p);
    })->size();
  };
  UpdateItemRequest r;
  r.table_name = "T";
  r.key = Item{{"pk", AttributeValue::s("a")}};
  r.update_expression = "SET g = :g";
  r.expression_attribute_values = Item{{":g", AttributeValue::s("x")}};
  ASSERT_TRUE(db.update_item(r));
  EXPECT_EQ(query("S:x"), 1u);
  r.expression_attribute_values = Item{{":g", AttributeValue::s("y")}};
  ASSERT_TRUE(db.update_item(r));
  // The row under the old key must go, or the item would be found under both.
  EXPECT_EQ(query("S:x"), 0u);
  EXPECT_EQ(query("S:y"), 1u);
  // Without the index key the item leaves the index.
  r.update_expression = "REMOVE g";
  // :g would be unused in REMOVE g and the update refused for it.
  r.expression_attribute_values.reset();
  ASSERT_TRUE(db.update_item(r));
  EXPECT_EQ(query("S:y"), 0u);
}

// Both operations over the wire dispatch: the readers' constraint texts become
// ValidationExceptions, and the answers are written by the one shared writer.
TEST(ItemWritesOverTheWire, ReadExecuteAndAnswer) {
  Database db = Database::memory().value();
  t::create_table(db, t::with_sort_key());
  struct Case {
    const char* operation;
    const char* body;
    std::string expected;
  };
  // The cases share one item and depend on their order: n is created as 1, raised by 2 to 3 while
  // the answer shows the old 1, then deleted at 3, after which a second delete finds nothing. The
  // refused DeleteItem in between leaves the item in place. all_new is refused although execute
  // would fold it to upper case, because the reader checks the spelling first, together with the
  // missing key.
  const std::vector<Case> cases = {
      {"UpdateItem",
       R"({"TableName":"T","Key":{"pk":{"S":"a"},"sk":{"S":"1"}},"UpdateExpression":"ADD n :one",)"
       R"("ExpressionAttributeValues":{":one":{"N":"1"}},"ReturnValues":"ALL_NEW","ReturnConsumedCapacity":"TOTAL"})",
       R"(OK {"Attributes":{"n":{"N":"1"},"pk":{"S":"a"},"sk":{"S":"1"}},)"
       R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":1.0}})"},
      {"UpdateItem",
       R"({"TableName":"T","Key":{"pk":{"S":"a"},"sk":{"S":"1"}},"AttributeUpdates":{"n":{"Action":"ADD","Value":{"N":"2"}}},)"
       R"("ReturnValues":"UPDATED_OLD"})",
       R"(OK {"Attributes":{"n":{"N":"1"}}})"},
      {"UpdateItem", R"({"TableName":"T","ReturnValues":"all_new"})",
       "ValidationException: 2 validation errors detected: Value null at 'key' failed to satisfy constraint: Member "
       "must not be null; Value 'all_new' at 'returnValues' failed to satisfy constraint: Member must satisfy enum "
       "value set: [ALL_NEW, UPDATED_OLD, ALL_OLD, NONE, UPDATED_NEW]"},
      {"DeleteItem", R"({"TableName":"T","Key":{"pk":{"S":"a"},"sk":{"S":"1"}},"ReturnValues":"ALL_NEW"})",
       "ValidationException: 1 validation error detected: Value 'ALL_NEW' at 'returnValues' failed to satisfy "
       "constraint: Member must satisfy enum value set: [ALL_OLD, NONE]"},
      {"DeleteItem", R"({"TableName":"T","Key":{"pk":{"S":"a"},"sk":{"S":"1"}},"ReturnValues":"ALL_OLD"})",
       R"(OK {"Attributes":{"n":{"N":"3"},"pk":{"S":"a"},"sk":{"S":"1"}}})"},
      {"DeleteItem", R"({"TableName":"T","Key":{"pk":{"S":"a"},"sk":{"S":"1"}},"ReturnValues":"ALL_OLD"})", "OK {}"},
  };
  for (const auto& c : cases) {
    auto r = server::dispatch(db, c.operation, c.body);
    EXPECT_EQ(r ? "OK " + *r : short_type(r.error()) + ": " + r.error().message(), c.expected) << c.body;
  }
}

}  // namespace
}  // namespace tessaloy::actions::update_item
