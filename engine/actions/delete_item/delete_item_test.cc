#include "engine/actions/delete_item/delete_item.h"

#include <gtest/gtest.h>

#include "engine/actions/helpers.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::delete_item {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

using actions::testing::outcome;

Item item(const char* json) { return types::item_from_json_text(json).value(); }

DeleteItemRequest del(const std::string& pk, const std::string& table = "T") {
  DeleteItemRequest r;
  r.table_name = table;
  r.key = Item{{"pk", AttributeValue::s(pk)}};
  return r;
}

// An item whose size by the item-size rules is exactly `size` bytes (pk plus one S value).
Item item_of_size(const std::string& pk, size_t size) {
  Item out{{"pk", AttributeValue::s(pk)}};
  out["d"] = AttributeValue::s(std::string(size - (2 + pk.size() + 1), 'x'));
  EXPECT_EQ(types::item_size(out), size);
  return out;
}

class DeleteItem : public ::testing::Test {
 protected:
  void SetUp() override {
    t::create_table(db_, t::with_stream({}));
  }
  void put(Item i) {
    PutItemRequest r;
    r.table_name = "T";
    r.item = std::move(i);
    ASSERT_TRUE(db_.put_item(std::move(r)));
  }
  errors::Result<DeleteItemResponse> run(DeleteItemRequest r) { return db_.delete_item(std::move(r)); }
  bool stored(const std::string& pk) { return t::stored_row(db_, "T", "S:" + pk).has_value(); }
  Database db_ = Database::memory().value();
};

TEST_F(DeleteItem, RemovesTheItemAndRecordsTheRemoval) {
  put(item(R"({"pk":{"S":"a"},"n":{"N":"1"}})"));
  auto r = del("a");
  r.return_values = "all_old";  // any letter case in code
  EXPECT_EQ(outcome(run(r)), R"(OK {"Attributes":{"n":{"N":"1"},"pk":{"S":"a"}}})");
  EXPECT_FALSE(stored("a"));
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].event_name, "REMOVE");
  EXPECT_TRUE(records[1].old_image);
  EXPECT_FALSE(records[1].new_image);

  // A key with no item: success, nothing returned, no change record.
  EXPECT_EQ(outcome(run(r)), "OK {}");
  put(item(R"({"pk":{"S":"b"}})"));
  auto none = del("b");
  none.return_values = "NONE";
  EXPECT_EQ(outcome(run(none)), "OK {}");
  EXPECT_EQ(t::stream_records(db_, "T").size(), 4u);  // put a, remove a, put b, remove b
}

// Its refusals, each followed by a read of the item it left in place, are wire cases
// (server/testdata/wire_cases/delete_item_refusals.json).

TEST_F(DeleteItem, ConditionGuardsTheDelete) {
  put(item(R"({"pk":{"S":"a"},"v":{"S":"old"}})"));
  DeleteItemRequest r = del("a");
  r.condition_expression = "v = :want";
  r.resolved_values = Item{{":want", AttributeValue::s("other")}};
  r.expression_attribute_names = std::map<std::string, std::string>{{"#unused", "x"}};
  // A false condition wins over the unused name.
  auto plain = run(r);
  EXPECT_EQ(outcome(plain), "ConditionalCheckFailedException: The conditional request failed");
  EXPECT_FALSE(plain.error().item());
  r.return_values_on_condition_check_failure = "all_old";
  EXPECT_FALSE(run(r).error().item());
  r.return_values_on_condition_check_failure = "ALL_OLD";
  EXPECT_EQ(run(r).error().item(), item(R"({"pk":{"S":"a"},"v":{"S":"old"}})"));
  EXPECT_TRUE(stored("a"));

  // With the condition true the unused name is reported and nothing is deleted.
  r.resolved_values = Item{{":want", AttributeValue::s("old")}};
  EXPECT_EQ(outcome(run(r)),
            "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: keys: {#unused}");
  EXPECT_TRUE(stored("a"));
  r.expression_attribute_names.reset();
  EXPECT_EQ(outcome(run(r)), "OK {}");
  EXPECT_FALSE(stored("a"));

  // A missing item is an item without attributes: its carried copy is none.
  EXPECT_FALSE(run(r).error().item());
  DeleteItemRequest absent = del("a");
  absent.condition_expression = "attribute_not_exists(pk)";
  EXPECT_EQ(outcome(run(absent)), "OK {}");
}

TEST_F(DeleteItem, LegacyExpectedGuardsTheDelete) {
  put(item(R"({"pk":{"S":"a"},"status":{"S":"open"}})"));
  DeleteItemRequest r = del("a");
  r.expected = common::json::Value::parse(R"({"status":{"Value":{"S":"done"}}})");
  EXPECT_EQ(run(r).error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  EXPECT_TRUE(stored("a"));
  r.expected = common::json::Value::parse(R"({"status":{"Value":{"S":"open"}}})");
  ASSERT_TRUE(run(r));
  EXPECT_FALSE(stored("a"));

  // An Expected that is not a map of conditions refuses the delete instead of dropping the guard.
  put(item(R"({"pk":{"S":"b"}})"));
  DeleteItemRequest odd = del("b");
  odd.expected = common::json::Value::parse(R"("not a map")");
  EXPECT_FALSE(run(odd));
  EXPECT_TRUE(stored("b"));
  // ConditionalOperator alone changes nothing.
  DeleteItemRequest op = del("b");
  op.conditional_operator = "OR";
  EXPECT_TRUE(run(op));
  EXPECT_FALSE(stored("b"));
}

TEST_F(DeleteItem, WriteUnitsFollowTheDeletedItem) {
  struct Case {
    std::optional<size_t> size;  // none: no item under the key
    double units;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 1.0}, {10, 1.0}, {1024, 1.0}, {1025, 2.0}, {2500, 3.0}}) {
    if (c.size) put(item_of_size("a", *c.size));
    DeleteItemRequest r = del("a");
    r.return_consumed_capacity = "TOTAL";
    auto out = run(r);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->consumed_capacity);
    EXPECT_EQ(out->consumed_capacity->capacity_units, c.units) << (c.size ? *c.size : 0);
  }
  DeleteItemRequest lower = del("a");
  lower.return_consumed_capacity = "total";
  EXPECT_FALSE(run(lower)->consumed_capacity);
}

TEST(DeleteItemWire, ReadsTheBodyAndDeletes) {
  auto db = Database::memory().value();
  t::create_table(db, {});
  PutItemRequest p;
  p.table_name = "T";
  p.item = item(R"({"pk":{"S":"a"},"v":{"N":"5"}})");
  ASSERT_TRUE(db.put_item(p));
  // The values arrive as JSON and are checked and typed by the execution.
  auto bad = DeleteItemRequest::deserialize(
      R"({"TableName":"T","Key":{"pk":{"S":"a"}},"ConditionExpression":"v = :v","ExpressionAttributeValues":{"v":{"N":"5"}}})");
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ(outcome(db.delete_item(*bad)),
            R"(ValidationException: ExpressionAttributeValues contains invalid key: Syntax error; key: "v")");
  auto r = DeleteItemRequest::deserialize(
      R"({"TableName":"T","Key":{"pk":{"S":"a"}},"ConditionExpression":"v = :v","ExpressionAttributeValues":)"
      R"({":v":{"N":"5"}},"ReturnValues":"ALL_OLD","Unknown":[1,2]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(outcome(db.delete_item(*r)), R"(OK {"Attributes":{"pk":{"S":"a"},"v":{"N":"5"}}})");
  EXPECT_FALSE(t::stored_row(db, "T", "S:a"));
}

TEST(DeleteItemReader, ConstraintsAndShapes) {
  // The member checks a client sees as ValidationException are wire cases
  // (server/testdata/wire_cases/item_write_members.json); the reader failures the wire
  // answers with a bare SerializationException keep their texts here.
  const std::vector<t::Refusal> cases = {
      {R"({"TableName":"T","Key":{},"Key":{}})", "duplicate field `Key` at line 1 column 31"},
      {R"("x")", "invalid type: string \"x\", expected struct DeleteItemRequestRaw at line 1 column 3"},
      {R"(["T",{},null,null,null,null,null,null,null,null,null,null])", "trailing characters at line 1 column 54"},
  };
  t::expect_refusals<DeleteItemRequest>(cases);
  auto ok = DeleteItemRequest::deserialize(R"(["T",{"pk":{"S":"a"}},"ALL_NEW"] )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->table_name, "T");
  EXPECT_EQ(ok->return_values, "ALL_NEW");  // admitted by the reader, refused by the execution
  EXPECT_FALSE(DeleteItemRequest::deserialize(R"({"TableName":"T","Key":{}} x)"));
}

TEST(DeleteItemWriter, MembersInOrderAbsentOnesLeftOut) {
  DeleteItemResponse r;
  EXPECT_EQ(DeleteItemResponse::serialize(r), "{}");
  r.item_collection_metrics = types::ItemCollectionMetrics{item(R"({"pk":{"S":"a"}})"), {0.0, 0.0}};
  r.consumed_capacity = types::ConsumedCapacity{};
  r.consumed_capacity->table_name = "T";
  r.consumed_capacity->capacity_units = 1.0;
  r.attributes = item(R"({"pk":{"S":"a"}})");
  EXPECT_EQ(DeleteItemResponse::serialize(r),
            R"({"Attributes":{"pk":{"S":"a"}},"ConsumedCapacity":{"TableName":"T","CapacityUnits":1.0},)"
            R"("ItemCollectionMetrics":{"ItemCollectionKey":{"pk":{"S":"a"}},"SizeEstimateRangeGB":[0.0,0.0]}})");
}

using actions::testing::FakeUpkeep;

class DeleteItemWithIndexes : public t::FakeUpkeepTest<DeleteItemRequest, DeleteItemResponse, &execute> {
 protected:
  void SetUp() override {
    FakeUpkeepTest::SetUp();
    ASSERT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      QV_TRY(s.put_item_with_hash("I", "S:a", "", R"({"pk":{"S":"a"}})", 6, ""));
      for (const char* g : {"G1", "G2"}) QV_TRY(s.insert_index_item("I", storage::IndexKind::Gsi, g, "S:a", "", "S:a", "", R"({"pk":{"S":"a"}})"));
      return {};
    }));
  }
};

TEST_F(DeleteItemWithIndexes, FailedUpkeepLeavesNothingChanged) {
  for (FakeUpkeep fake : {FakeUpkeep{true, false}, FakeUpkeep{false, true}}) {
    auto out = run(del("a"), fake);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), errors::ErrorKind::InternalServerError);
    EXPECT_TRUE(t::stored_row(db_, "I", "S:a"));
    EXPECT_EQ(index_rows("G1"), 1u);
    EXPECT_EQ(index_rows("G2"), 1u);
    EXPECT_TRUE(t::stream_records(db_, "I").empty());
  }
}

TEST_F(DeleteItemWithIndexes, EveryGlobalIndexIsCharged) {
  DeleteItemRequest r = del("a");
  r.return_consumed_capacity = "INDEXES";
  EXPECT_EQ(outcome(run(r, {})),
            R"(OK {"ConsumedCapacity":{"TableName":"I","CapacityUnits":3.0,"Table":{"CapacityUnits":1.0},)"
            R"("GlobalSecondaryIndexes":{"G1":{"CapacityUnits":1.0},"G2":{"CapacityUnits":1.0}}}})");
  EXPECT_EQ(index_rows("G1"), 0u);
  // Nothing left to delete: still one base unit and one per index.
  r.return_consumed_capacity = "TOTAL";
  EXPECT_EQ(outcome(run(r, {})), R"(OK {"ConsumedCapacity":{"TableName":"I","CapacityUnits":3.0}})");
}

// The real upkeep, reached through the core that batch and transaction writes share: the
// row goes from the base table and from its global and local indexes.
TEST(DeleteItemRealIndexUpkeep, RemovesTheIndexRows) {
  Database db = Database::memory().value();
  t::TableShape shape = t::with_sort_key();
  shape.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},)"
                                R"({"AttributeName":"g","AttributeType":"S"}])";
  shape.gsi_definitions =
      R"([{"IndexName":"G","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
  shape.lsi_definitions = R"([{"IndexName":"L","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
                          R"({"AttributeName":"g","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}])";
  shape.gsi_tables = {"G"};
  shape.lsi_tables = {"L"};
  t::create_table(db, shape);
  PutItemRequest p;
  p.table_name = "T";
  p.item = item(R"({"pk":{"S":"a"},"sk":{"S":"1"},"g":{"S":"x"}})");
  ASSERT_TRUE(db.put_item(p));

  auto rows = [&](bool global) {
    return db.with_storage_for_testing([&](storage::Storage& s) {
      return global ? s.scan_index_items("T", storage::IndexKind::Gsi, "G", {}) : s.scan_index_items("T", storage::IndexKind::Lsi, "L", {});
    })->size();
  };
  ASSERT_EQ(rows(true), 1u);
  ASSERT_EQ(rows(false), 1u);
  // An upkeep that sets only the write hooks falls back to the default delete upkeep.
  const IndexUpkeep writes_only{default_index_upkeep().gsis_after_write, default_index_upkeep().lsis_after_write};
  auto done = db.with_storage_for_testing([&](storage::Storage& s) -> errors::Result<DeleteOutcome> {
    auto meta = QV_TRY(helpers::require_table(s, "T"));
    return helpers::with_write_transaction<DeleteOutcome>(
        s, [&] { return delete_in_transaction(s, meta, "T", "S:a", "S:1", writes_only); });
  });
  ASSERT_TRUE(done) << done.error().fmt();
  EXPECT_EQ(done->deleted, p.item);
  EXPECT_EQ(done->gsi_units, (types::IndexUnits{{"G", 1.0}}));
  EXPECT_EQ(rows(true), 0u);
  EXPECT_EQ(rows(false), 0u);
  EXPECT_FALSE(t::stored_row(db, "T", "S:a", "S:1"));
}

}  // namespace
}  // namespace tessaloy::actions::delete_item
