/*
 * Checks PutItem on in-memory databases, from the reading of a request to the stored row, index
 * rows, change records and answer. Requests start from put() and key(), and a test then sets the
 * members it is about. They go in by two routes: Database::put_item, or a fixture's run(), which
 * calls execute() on the store. The second fixture works with a fake index upkeep that can be made
 * to fail, which shows whether a write is undone as a whole. Within a test, later requests rely on
 * the rows left by earlier ones.
 */
#include "engine/actions/put_item/put_item.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::put_item {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

constexpr const char* kConditionFailed = "The conditional request failed";

PutItemRequest put(Item item) {
  PutItemRequest r;
  r.table_name = "T";
  r.item = std::move(item);
  return r;
}

Item key(const std::string& pk) { return Item{{"pk", AttributeValue::s(pk)}}; }

// An item whose size by the item-size rules is exactly `size` bytes (pk plus one S value).
Item item_of_size(const std::string& pk, size_t size) {
  Item item = key(pk);
  // For pk "a" the fixed part is 2 + 1 + 1 = 4 bytes, so a size of 1024 gets a text of 1020. The
  // size must not be below the fixed part, or the unsigned subtraction in the next line wraps
  // round to a huge length.
  const size_t fixed = 2 + pk.size() + 1;  // "pk" + value, "d" name
  item["d"] = AttributeValue::s(std::string(size - fixed, 'x'));
  EXPECT_EQ(types::item_size(item), size);
  return item;
}

using actions::testing::outcome;

class PutItem : public ::testing::Test {
 protected:
  void SetUp() override { t::create_table(db_, {}); }
  // The upkeep is passed on by reference because execute_checked compares its address with that of
  // default_index_upkeep(). Only with the default one can a put take the path that writes the row
  // without a transaction; a copy would silently turn that path off.
  errors::Result<PutItemResponse> run(PutItemRequest r, const IndexUpkeep& upkeep = default_index_upkeep()) {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return execute(s, std::move(r), upkeep); });
  }
  std::optional<Item> stored(const std::string& pk) {
    auto row = t::stored_row(db_, "T", "S:" + pk);
    if (!row) return std::nullopt;
    return types::item_from_json_text(*row).value();
  }
  Database db_ = Database::memory().value();
};

TEST_F(PutItem, ThroughTheFacadeWritesAndReplaces) {
  auto first = db_.put_item(put({{"pk", AttributeValue::s("a")}, {"n", AttributeValue::n("1")}}));
  ASSERT_TRUE(first) << first.error().fmt();
  EXPECT_EQ(PutItemResponse::serialize(*first), "{}");
  EXPECT_EQ(stored("a"), (Item{{"pk", AttributeValue::s("a")}, {"n", AttributeValue::n("1")}}));

  auto second = put({{"pk", AttributeValue::s("a")}, {"n", AttributeValue::n("2")}});
  second.return_values = "all_old";  // any letter case in code
  EXPECT_EQ(outcome(db_.put_item(second)), R"(OK {"Attributes":{"n":{"N":"1"},"pk":{"S":"a"}}})");
  EXPECT_EQ(stored("a")->at("n"), AttributeValue::n("2"));

  auto fresh = put(key("b"));
  fresh.return_values = "ALL_OLD";
  // Nothing was stored under b, so there is no replaced item and Attributes is left out, not sent
  // empty. The next put does replace b, but NONE keeps it out of the answer.
  EXPECT_EQ(outcome(db_.put_item(fresh)), "OK {}");
  auto none = put(key("b"));
  none.return_values = "NONE";
  EXPECT_EQ(outcome(db_.put_item(none)), "OK {}");
}

// The row's text is written before the lock from the item as given; a number not in
// canonical form, however deep, must still reach the row normalized.
TEST_F(PutItem, StoredTextIsTheNormalizedItem) {
  struct Case {
    Item item;
    std::string row;
  };
  // The first item is canonical already, so the text made by check() is stored as it is. In the
  // others normalizing changes a number (01.500 to 1.5, 1E+3 to 1000, 6.0 to 6), and
  // execute_checked must drop that text and have the row written from the changed item. The last
  // two hide the number inside a list and inside a set in a list in a map.
  const std::vector<Case> cases = {
      {{{"pk", AttributeValue::s("a")}, {"n", AttributeValue::n("7")}, {"ss", AttributeValue::ss({"x", "y"})}},
       R"({"n":{"N":"7"},"pk":{"S":"a"},"ss":{"SS":["x","y"]}})"},
      {{{"pk", AttributeValue::s("b")}, {"n", AttributeValue::n("01.500")}}, R"({"n":{"N":"1.5"},"pk":{"S":"b"}})"},
      {{{"pk", AttributeValue::s("c")}, {"l", AttributeValue::l({AttributeValue::n("1E+3")})}},
       R"({"l":{"L":[{"N":"1000"}]},"pk":{"S":"c"}})"},
      {{{"pk", AttributeValue::s("d")}, {"m", AttributeValue::m({{"l", AttributeValue::l({AttributeValue::ns({"5", "6.0"})})}})}},
       R"({"m":{"M":{"l":{"L":[{"NS":["5","6"]}]}}},"pk":{"S":"d"}})"},
  };
  for (const auto& c : cases) {
    const std::string pk = c.item.at("pk").text();
    auto written = db_.put_item(put(c.item));
    ASSERT_TRUE(written) << pk << ": " << written.error().fmt();
    EXPECT_EQ(t::stored_row(db_, "T", "S:" + pk), c.row) << pk;
  }
}

// The other refusals, each followed by a read that finds no item, are wire cases
// (server/testdata/wire_cases/put_item_refusals.json); items of the size limit are kept
// out of the case files.
TEST_F(PutItem, RefusalsInOrder) {
  auto with = [](auto edit) {
    PutItemRequest r = put(key("a"));
    edit(r);
    return r;
  };
  struct Case {
    PutItemRequest request;
    std::string expected;
  };
  // 409601 is one byte over the limit. The second case would fail on the table as well, but
  // check() looks at the size before execute_checked looks up the table.
  const std::vector<Case> cases = {
      {with([](auto& r) { r.item = item_of_size("a", 409601); }),
       "ValidationException: Item size has exceeded the maximum allowed size"},
      // Too large for a table that does not exist: the size is checked first.
      {with([](auto& r) {
         r.table_name = "Missing";
         r.item = item_of_size("a", 409601);
       }),
       "ValidationException: Item size has exceeded the maximum allowed size"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run(c.request)), c.expected);
  EXPECT_FALSE(stored("a"));
  // Exactly 409600 bytes is accepted, since check() refuses only sizes greater than the limit.
  EXPECT_TRUE(run(with([](auto& r) { r.item = item_of_size("a", 409600); })));
}

TEST_F(PutItem, ConditionGuardsTheWrite) {
  ASSERT_TRUE(run(put({{"pk", AttributeValue::s("a")}, {"v", AttributeValue::s("old")}})));
  PutItemRequest r = put({{"pk", AttributeValue::s("a")}, {"v", AttributeValue::s("new")}});
  r.condition_expression = "attribute_not_exists(pk)";
  auto plain = run(r);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  EXPECT_EQ(plain.error().message(), kConditionFailed);
  EXPECT_FALSE(plain.error().item());

  // This member is matched in its exact letter case: "all_old" is not an error, but the failure
  // then comes without the stored item. ReturnValues differs, as its letter case is ignored.
  r.return_values_on_condition_check_failure = "all_old";
  EXPECT_FALSE(run(r).error().item());
  r.return_values_on_condition_check_failure = "ALL_OLD";
  auto with_old = run(r);
  ASSERT_FALSE(with_old);
  EXPECT_EQ(with_old.error().item(), (Item{{"pk", AttributeValue::s("a")}, {"v", AttributeValue::s("old")}}));
  EXPECT_EQ(stored("a")->at("v"), AttributeValue::s("old"));

  // A false condition wins over an unused value placeholder.
  r.expression_attribute_values = Item{{":unused", AttributeValue::s("x")}};
  // The write body calls guard.require() before guard.check_unused(), so the false condition is
  // what the caller sees. Swapping the two calls would change the error kind.
  EXPECT_EQ(run(r).error().kind(), errors::ErrorKind::ConditionalCheckFailed);

  PutItemRequest fresh = put(key("b"));
  fresh.condition_expression = "attribute_not_exists(pk)";
  // With no row under b the condition is tested against an empty item, so attribute_not_exists(pk)
  // is true and the put goes through.
  EXPECT_TRUE(run(fresh));
  EXPECT_TRUE(stored("b"));
}

TEST_F(PutItem, LegacyExpectedBecomesTheCondition) {
  ASSERT_TRUE(run(put({{"pk", AttributeValue::s("a")}, {"status", AttributeValue::s("open")}})));
  PutItemRequest r = put({{"pk", AttributeValue::s("a")}, {"status", AttributeValue::s("closed")}});
  r.expected = common::json::Value::parse(R"({"status":{"Value":{"S":"done"}}})");
  EXPECT_EQ(run(r).error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  r.expected = common::json::Value::parse(R"({"status":{"Value":{"S":"open"}}})");
  ASSERT_TRUE(run(r));
  EXPECT_EQ(stored("a")->at("status"), AttributeValue::s("closed"));

  // Attribute names that are not plain identifiers still reach their attribute.
  ASSERT_TRUE(run(put({{"pk", AttributeValue::s("c")}, {"first-name", AttributeValue::s("Ann")}})));
  PutItemRequest odd = put({{"pk", AttributeValue::s("c")}, {"first-name", AttributeValue::s("Bob")}});
  // Here "a.b" is the name of one attribute, not a path into a map. It is absent in both requests,
  // so the outcome hangs on first-name alone: Zed does not match the stored Ann and fails, while
  // Ann below succeeds.
  odd.expected = common::json::Value::parse(R"({"first-name":{"Value":{"S":"Zed"}},"a.b":{"Exists":false}})");
  EXPECT_EQ(run(odd).error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  odd.expected = common::json::Value::parse(R"({"first-name":{"Value":{"S":"Ann"}},"a.b":{"Exists":false}})");
  ASSERT_TRUE(run(odd));
  EXPECT_EQ(stored("c")->at("first-name"), AttributeValue::s("Bob"));

  PutItemRequest bad_rules = put(key("a"));
  bad_rules.expected = common::json::Value::parse(R"({"status":{"Exists":true}})");
  EXPECT_EQ(outcome(run(bad_rules)),
            "ValidationException: One or more parameter values were invalid: Value must be provided when Exists is "
            "true for Attribute: status");
}

TEST_F(PutItem, MalformedExpectedFailsAndWritesNothing) {
  ASSERT_TRUE(run(put({{"pk", AttributeValue::s("a")}, {"v", AttributeValue::s("old")}})));
  // The four texts break Expected at different depths: the whole is no map, an entry is no object,
  // a Value is empty, and Exists is no boolean. Some fail while being read and others on a rule,
  // so either error kind will do.
  for (const char* json : {R"("not a map")", R"({"v":"x"})", R"({"v":{"Value":{}}})", R"({"v":{"Exists":"no"}})"}) {
    PutItemRequest r = put({{"pk", AttributeValue::s("a")}, {"v", AttributeValue::s("new")}});
    r.expected = common::json::Value::parse(json);
    auto out = run(r);
    ASSERT_FALSE(out) << json;
    EXPECT_TRUE(out.error().kind() == errors::ErrorKind::Validation ||
                out.error().kind() == errors::ErrorKind::Serialization)
        << json;
  }
  // Had a malformed Expected been ignored, the put would have run without its guard and v would
  // now be "new".
  EXPECT_EQ(stored("a")->at("v"), AttributeValue::s("old"));

  // A null Expected is an absent one.
  PutItemRequest null_expected = put({{"pk", AttributeValue::s("a")}, {"v", AttributeValue::s("new")}});
  null_expected.expected = common::json::Value(nullptr);
  EXPECT_TRUE(run(null_expected));
  EXPECT_EQ(stored("a")->at("v"), AttributeValue::s("new"));
}

TEST_F(PutItem, WriteCapacity) {
  struct Case {
    size_t size;
    const char* expected;
  };
  // Each started 1024 bytes costs one unit, so one byte more doubles the figure.
  for (const Case& c : std::vector<Case>{{1024, R"({"TableName":"T","CapacityUnits":1.0})"},
                                         {1025, R"({"TableName":"T","CapacityUnits":2.0})"}}) {
    PutItemRequest r = put(item_of_size("a", c.size));
    r.return_consumed_capacity = "TOTAL";
    auto out = run(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->consumed_capacity->to_json(), c.expected);
  }
  PutItemRequest lower = put(key("a"));
  lower.return_consumed_capacity = "total";
  // The lower-case word is not refused; it simply asks for nothing, and the answer has no
  // capacity.
  EXPECT_FALSE(run(lower)->consumed_capacity);
}

using actions::testing::FakeUpkeep;

using PutItemWithIndexes = t::FakeUpkeepTest<PutItemRequest, PutItemResponse, &execute>;

TEST_F(PutItemWithIndexes, GlobalIndexUnitsJoinTheCapacity) {
  PutItemRequest r = put(key("a"));
  r.return_consumed_capacity = "TOTAL";
  EXPECT_EQ(outcome(run(r, {})), R"(OK {"ConsumedCapacity":{"TableName":"I","CapacityUnits":4.0}})");
  r.return_consumed_capacity = "INDEXES";
  EXPECT_EQ(outcome(run(r, {})),
            R"(OK {"ConsumedCapacity":{"TableName":"I","CapacityUnits":4.0,"Table":{"CapacityUnits":1.0},)"
            R"("GlobalSecondaryIndexes":{"G1":{"CapacityUnits":1.0},"G2":{"CapacityUnits":2.0}}}})");
}

TEST_F(PutItemWithIndexes, StreamRecordsInsertThenModify) {
  ASSERT_TRUE(run(put(key("a")), {}));
  ASSERT_TRUE(run(put(key("a")), {}));
  auto records = t::stream_records(db_, "I");
  // The second put writes an identical item and still gets a record. It counts as MODIFY because a
  // row was there to be replaced, not because a value changed.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event_name, "INSERT");
  EXPECT_TRUE(records[0].new_image);
  EXPECT_FALSE(records[0].old_image);
  EXPECT_EQ(records[1].event_name, "MODIFY");
  EXPECT_TRUE(records[1].new_image);
  EXPECT_TRUE(records[1].old_image);
}

TEST_F(PutItemWithIndexes, FailedUpkeepLeavesNothingBehind) {
  // The two flags are tried one at a time, and either failure must undo the row, the index rows
  // and the change record together. That holds because execute_checked uses a write transaction
  // whenever the upkeep is not the default one.
  for (FakeUpkeep fake : {FakeUpkeep{true, false}, FakeUpkeep{false, true}}) {
    auto out = run(put(key("a")), fake);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), errors::ErrorKind::InternalServerError);
    EXPECT_FALSE(t::stored_row(db_, "I", "S:a"));
    EXPECT_EQ(index_rows("G1"), 0u);
    EXPECT_EQ(index_rows("G2"), 0u);
    EXPECT_TRUE(t::stream_records(db_, "I").empty());
  }
}

TEST_F(PutItemWithIndexes, FalseConditionLeavesTableIndexesAndStream) {
  ASSERT_TRUE(run(put(key("a")), {}));
  PutItemRequest r = put({{"pk", AttributeValue::s("a")}, {"v", AttributeValue::n("1")}});
  r.condition_expression = "attribute_not_exists(pk)";
  EXPECT_EQ(run(r, {}).error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  // The counts are those of the first put: the failed condition ended the body before write_row
  // and before the stream record.
  EXPECT_EQ(index_rows("G1"), 1u);
  EXPECT_EQ(t::stream_records(db_, "I").size(), 1u);
  EXPECT_EQ(*t::stored_row(db_, "I", "S:a"), R"({"pk":{"S":"a"}})");
}

TEST(PutItemCollectionMetrics, OnlyOnTablesWithLocalIndexes) {
  auto db = Database::memory().value();
  t::create_table(db, t::with_local_index());
  t::TableShape plain = t::with_sort_key();
  t::create_table(db, plain);

  PutItemRequest r = put({{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::s("1")}});
  r.return_item_collection_metrics = "SIZE";
  auto none = db.put_item(r);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->item_collection_metrics);
  r.table_name = "L";
  auto some = db.put_item(r);
  ASSERT_TRUE(some);
  ASSERT_TRUE(some->item_collection_metrics);
  // The estimate is in units of 2^30 bytes. The collection holds this one item of 2 + 1 + 2 + 1 =
  // 6 bytes, and the lower and upper ends of the range are the same number.
  const double s = static_cast<double>(types::item_size(r.item)) / 1073741824.0;
  EXPECT_EQ(some->item_collection_metrics->size_estimate_range_gb, (std::vector<double>{s, s}));
  EXPECT_EQ(some->item_collection_metrics->item_collection_key, (Item{{"pk", AttributeValue::s("a")}}));
}

TEST(PutItemReader, ConstraintsAndShapes) {
  // The member checks a client sees as ValidationException are wire cases
  // (server/testdata/wire_cases/item_write_members.json); the reader failures the wire
  // answers with a bare SerializationException keep their texts here.
  const std::vector<t::Refusal> cases = {
      {R"({"TableName":"T","TableName":"U","Item":{}})", "duplicate field `TableName` at line 1 column 28"},
      {R"(5)", "invalid type: integer `5`, expected struct PutItemRequestRaw at line 1 column 1"},
  };
  // Column 28 is the closing quote of the second "TableName", the point where the repeat is
  // noticed.
  t::expect_refusals<PutItemRequest>(cases);
  // The reader is lenient where check() is not: it takes the ReturnValues word ALL_NEW, which
  // check() refuses, and an Expected of any JSON type. It also ignores an unknown member and reads
  // a null ConditionalOperator as absent.
  auto ok = PutItemRequest::deserialize(
      R"({"TableName":"T","Item":{"pk":{"S":"a"}},"ReturnValues":"ALL_NEW","Expected":"anything","Other":1,)"
      R"("ConditionalOperator":null} )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->item, key("a"));
  ASSERT_TRUE(ok->expected);
  EXPECT_EQ(*ok->expected, common::json::Value("anything"));
  EXPECT_FALSE(ok->conditional_operator);
  // An array is read by position, with the table name first and the item second.
  auto arr = PutItemRequest::deserialize(R"(["T",{"pk":{"S":"a"}}])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->table_name, "T");
  EXPECT_FALSE(PutItemRequest::deserialize(R"({"TableName":"T","Item":{}} x)"));
}

}  // namespace
}  // namespace tessaloy::actions::put_item

namespace tessaloy::actions::put_item {
namespace {

// The real index upkeep: a put writes the projected row into a global index and reports
// its units; an item without the index key gets no row there.
TEST(PutItemRealIndexUpkeep, KeepsAGlobalIndexInStep) {
  Database db = Database::memory().value();
  t::create_table(db, t::with_global_index());
  PutItemRequest with_key = put({{"pk", AttributeValue::s("a")}, {"g", AttributeValue::s("x")}});
  with_key.return_consumed_capacity = "INDEXES";
  auto r = db.put_item(with_key);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(PutItemResponse::serialize(*r),
            R"({"ConsumedCapacity":{"TableName":"T","CapacityUnits":2.0,"Table":{"CapacityUnits":1.0},)"
            R"("GlobalSecondaryIndexes":{"G":{"CapacityUnits":1.0}}}})");
  // This item has no g and so belongs in no partition of G. The query below reads the partition of
  // x, where the row of a must be the only one.
  ASSERT_TRUE(db.put_item(put({{"pk", AttributeValue::s("b")}})));
  auto rows = db.with_storage_for_testing([&](storage::Storage& s) {
    storage::QueryParams p;
    return s.query_index_items("T", storage::IndexKind::Gsi, "G", "S:x", p);
  });
  ASSERT_TRUE(rows) << rows.error().fmt();
  ASSERT_EQ(rows->size(), 1u);
}

}  // namespace
}  // namespace tessaloy::actions::put_item
