/*
 * Runs batches against in-memory databases and compares the rendered outcome, stored rows, change
 * records and index rows with what is expected. The fixture's cases call execute directly on the
 * storage, which lets one of them swap in an index upkeep that fails; the later cases go through
 * the database's own batch_write_item, or only read request bodies. Batches are put together from
 * the small builders below. Since a refused or failed batch must leave nothing behind, several
 * cases look at rows and change records as well as at the message.
 */
#include "engine/actions/batch_write_item/batch_write_item.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::batch_write_item {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

using actions::testing::outcome;

// A full key for A only. B also has a numeric sort key, so its items and keys need an sk beside
// this.
Item key(const std::string& pk) { return Item{{"pk", AttributeValue::s(pk)}}; }

WriteRequest put(Item item) { return WriteRequest{PutRequest{std::move(item)}, std::nullopt}; }
WriteRequest del(Item key) { return WriteRequest{std::nullopt, DeleteRequest{std::move(key)}}; }

// An item of exactly `size` bytes by the item-size rules (pk plus one S value "d").
Item item_of_size(const std::string& pk, size_t size) {
  Item item = key(pk);
  // The fixed part is the name pk (2), the key's value and the name d (1): for pk "a" and size
  // 1024 that is 4, leaving 1020 x's. The size must be at least pk.size() + 3, or the unsigned
  // subtraction wraps to a huge length.
  item["d"] = AttributeValue::s(std::string(size - (2 + pk.size() + 1), 'x'));
  // Guards the sum above against a change in the size rules. It has to be EXPECT, as gtest's
  // ASSERT macros return void and can't be used in a function with a result.
  EXPECT_EQ(types::item_size(item), size);
  return item;
}

BatchWriteItemRequest batch(std::map<std::string, std::vector<WriteRequest>> items) {
  BatchWriteItemRequest r;
  r.request_items = std::move(items);
  return r;
}

std::vector<WriteRequest> puts(const std::string& prefix, int n) {
  std::vector<WriteRequest> out;
  // The running number keeps the keys distinct, so these lists never trip the repeated-key check.
  for (int i = 0; i < n; ++i) out.push_back(put(key(prefix + std::to_string(i))));
  return out;
}

class BatchWriteItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only A has a stream, so the checks on change records look at A; B brings in the numeric sort
    // key.
    t::create_table(db_, t::with_stream(t::named("A")));
    t::create_table(db_, t::named("B", t::with_sort_key("N")));
  }
  errors::Result<BatchWriteItemResponse> run(const BatchWriteItemRequest& r,
                                             const IndexUpkeep& upkeep = default_index_upkeep()) {
    // Goes past the database's own batch call, since only execute takes an upkeep to be replaced.
    return db_.with_storage_for_testing([&](storage::Storage& s) { return execute(s, r, upkeep); });
  }
  size_t rows(const std::string& table) {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_items(table, {}); })->size();
  }
  // gtest builds a new fixture for each test, so every test starts with its own empty database.
  Database db_ = Database::memory().value();
};

TEST_F(BatchWriteItem, RefusalsInOrderWriteNothing) {
  const std::string dup = "ValidationException: Provided list of item keys contains duplicates";
  const std::string not_one =
      "ValidationException: Supplied AttributeValue has more than one datatypes set, must contain exactly one of the "
      "supported datatypes";
  // The key is valid, so the empty set is the only thing to refuse, in a put's item and in a
  // delete's key alike.
  Item empty_set = {{"pk", AttributeValue::s("a")}, {"s", AttributeValue::ss({})}};
  struct Case {
    std::map<std::string, std::vector<WriteRequest>> items;
    std::string expected;
  };
  // A case with two faults pins the order of the checks: "!x" sorts before "A" in the map, yet A's
  // empty list is what gets reported, and the oversized item wins over the missing table. 409601
  // is one byte over the limit of 409600.
  const std::vector<Case> cases = {
      {{}, "ValidationException: The requestItems parameter is required for BatchWriteItem"},
      // Every list is looked at before any name, whatever the map's order.
      {{{"!x", {put(key("a"))}}, {"A", {}}},
       "ValidationException: 1 validation error detected: Value at 'requestItems.A.member' failed to satisfy "
       "constraint: Member must have length greater than or equal to 1"},
      {{{"b!", {put(key("a"))}}},
       "ValidationException: 1 validation error detected: Value 'b!' at 'tableName' failed to satisfy constraint: "
       "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
      {{{"A", {WriteRequest{}}}}, not_one},
      // Both parts at once is refused too, rather than putting and ignoring the delete.
      {{{"A", {WriteRequest{PutRequest{key("a")}, DeleteRequest{key("b")}}}}}, not_one},
      {{{"A", {put(empty_set)}}},
       "ValidationException: One or more parameter values were invalid: An string set  may not be empty"},
      {{{"A", {del(empty_set)}}},
       "ValidationException: One or more parameter values were invalid: An string set  may not be empty"},
      {{{"A", {put(item_of_size("a", 409601))}}}, "ValidationException: Item size has exceeded the maximum allowed size"},
      // Values and sizes are checked before any table is looked up.
      {{{"Missing", {put(item_of_size("a", 409601))}}},
       "ValidationException: Item size has exceeded the maximum allowed size"},
      {{{"A", {put(key("a"))}}, {"Missing", {put(key("a"))}}}, "ResourceNotFoundException: Requested resource not found"},
      {{{"A", {put({{"x", AttributeValue::s("a")}})}}},
       "ValidationException: One or more parameter values were invalid: Missing the key pk in the item"},
      {{{"A", {del({{"pk", AttributeValue::n("1")}})}}},
       "ValidationException: The provided key element does not match the schema"},
      {{{"A", {put(key("a")), put(key("a"))}}}, dup},
      {{{"A", {put(key("a")), del(key("a"))}}}, dup},
      // Numbers that differ only in spelling are the same key.
      {{{"B", {put({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("1")}}),
               del({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("1.0")}})}}},
       dup},
  };
  // All cases share one database, so the empty tables checked after the loop speak for every
  // refusal at once, including the batch that pairs a good put on A with a missing table.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(run(batch(c.items))), c.expected);
  }
  EXPECT_EQ(rows("A"), 0u);
  EXPECT_EQ(rows("B"), 0u);
  EXPECT_TRUE(t::stream_records(db_, "A").empty());
}

TEST_F(BatchWriteItem, MoreThanTwentyFiveShowsTheLongestList) {
  // 20 puts and 5 puts make exactly 25, the largest batch allowed; the count runs over all tables
  // together.
  auto ok = run(batch({{"A", puts("a", 20)},
                       {"B", {put({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("1")}}),
                              put({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("2")}}),
                              put({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("3")}}),
                              put({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("4")}}),
                              put({{"pk", AttributeValue::s("p")}, {"sk", AttributeValue::n("5")}})}}}));
  EXPECT_EQ(outcome(ok), R"(OK {"UnprocessedItems":{}})");

  // 13 and 13: of equally long lists the one met last is shown.
  const WriteRequest rich = put({{"pk", AttributeValue::s("q")},
                                 {"l", AttributeValue::l({AttributeValue::boolean(true), AttributeValue::null()})},
                                 {"n", AttributeValue::n("1.50")}});
  // 12 deletes and the put added below make 13, and with A's 13 the batch holds 26, one too many.
  // The deletes share one key, so the expected message also shows that the count is checked before
  // repeated keys.
  std::vector<WriteRequest> b(12, del({{"pk", AttributeValue::s("k")}, {"sk", AttributeValue::n("7")}}));
  b.push_back(rich);
  std::string list = "[";
  for (int i = 0; i < 12; ++i)
    list += R"(WriteRequest { put_request: None, delete_request: Some(DeleteRequest { key: {"pk": S("k"), "sk": N("7")} }) }, )";
  // Attributes are listed by name (l, n, pk), whatever order the item was written in, and the
  // number keeps its spelling 1.50 because the message shows the request as sent.
  list += R"(WriteRequest { put_request: Some(PutRequest { item: {"l": L([BOOL(true), NULL(true)]), "n": N("1.50"), )"
          R"("pk": S("q")} }), delete_request: None }])";
  EXPECT_EQ(outcome(run(batch({{"A", puts("a", 13)}, {"B", b}}))),
            "ValidationException: 1 validation error detected: Value '{B=[" + list +
                "]}' at 'requestItems' failed to satisfy constraint: Map value must satisfy constraint: [Member must "
                "have length less than or equal to 25, Member must have length greater than or equal to 1]");
}

TEST_F(BatchWriteItem, AggregateSizeOfLargeDeleteKeys) {
  std::vector<WriteRequest> deletes;
  // Each key takes 700002 bytes, so 25 of them make 17500050, above the limit of 16777216. Only
  // deletes can get there: 25 puts of at most 409600 bytes reach 10240000. The letters a to y keep
  // the keys distinct, so the repeated-key check can't answer instead.
  for (int i = 0; i < 25; ++i) deletes.push_back(del(key(std::string(700000, static_cast<char>('a' + i)))));
  EXPECT_EQ(outcome(run(batch({{"A", deletes}}))),
            "ValidationException: Item collection too large: aggregate size of items in BatchWriteItem exceeds 16MB "
            "limit");
}

TEST_F(BatchWriteItem, AppliesPutsAndDeletesOverTables) {
  // Stores the row that the batch will delete; its INSERT is the first of the three records
  // counted at the end.
  ASSERT_TRUE(run(batch({{"A", {put({{"pk", AttributeValue::s("old")}, {"v", AttributeValue::n("1")}})}}})));
  auto r = batch({{"A",
                   {put({{"pk", AttributeValue::s("new")}, {"ns", AttributeValue::ns({"1.50", "2"})}}),
                    del(key("old")), del(key("never"))}},
                  // The same key in another table is no duplicate.
                  {"B", {put({{"pk", AttributeValue::s("new")}, {"sk", AttributeValue::n("1")}})}}});
  EXPECT_EQ(outcome(run(r)), R"(OK {"UnprocessedItems":{}})");
  // The set's 1.50 comes back as 1.5: numbers are stored in normal form, unlike in the
  // too-many-requests message.
  EXPECT_EQ(t::stored_row(db_, "A", "S:new"), R"({"ns":{"NS":["1.5","2"]},"pk":{"S":"new"}})");
  EXPECT_FALSE(t::stored_row(db_, "A", "S:old"));
  EXPECT_EQ(rows("B"), 1u);
  // INSERT old, INSERT new, REMOVE old; nothing for the key that held no item.
  auto records = t::stream_records(db_, "A");
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].event_name, "INSERT");
  EXPECT_EQ(records[2].event_name, "REMOVE");
}

TEST_F(BatchWriteItem, ConsumedCapacityPerTable) {
  // Makes the later put of "r" a replacement of a 5000-byte item by a tiny one. Charging by the
  // old size would give 5 units for it instead of 1.
  ASSERT_TRUE(run(batch({{"A", {put(item_of_size("r", 5000))}}})));
  struct Case {
    std::optional<std::string> choice;
    std::string expected;
  };
  // A: 1024 bytes -> 1, 1025 -> 2, a replacement counts its new size only (1), a delete of
  // nothing 1; B: an item of 409600 bytes -> 400.
  const std::vector<Case> cases = {
      {"TOTAL",
       R"(OK {"UnprocessedItems":{},"ConsumedCapacity":[{"TableName":"A","CapacityUnits":5.0},)"
       R"({"TableName":"B","CapacityUnits":400.0}]})"},
      {"NONE", R"(OK {"UnprocessedItems":{}})"},
      {"total", R"(OK {"UnprocessedItems":{}})"},
      {std::nullopt, R"(OK {"UnprocessedItems":{}})"},
  };
  // Leaves 3 bytes for the sk added next, so that the whole item is exactly 409600 bytes, the
  // largest allowed, and costs 409600 / 1024 = 400 units.
  Item big = item_of_size("p", 409600 - 3);
  big["sk"] = AttributeValue::n("1");
  ASSERT_EQ(types::item_size(big), 409600u);
  // The choice is matched by its exact spelling: "total" is not refused but gives no report, just
  // like NONE or no choice.
  for (const auto& c : cases) {
    auto r = batch({{"A", {put(item_of_size("a", 1024)), put(item_of_size("b", 1025)), put(key("r")), del(key("x"))}},
                    {"B", {put(big)}}});
    r.return_consumed_capacity = c.choice;
    EXPECT_EQ(outcome(run(r)), c.expected);
  }
}

// An upkeep that writes nothing and fails on its `fail_at`-th call.
IndexUpkeep failing_upkeep(int& calls, int fail_at) {
  // The caller's counter is held by reference and must outlive the returned upkeep. Only the first
  // callback counts and can fail; the second just succeeds.
  return IndexUpkeep{
      [&calls, fail_at](storage::Storage&, const IndexWrite&) -> errors::Result<types::IndexUnits> {
        if (++calls == fail_at) return common::Err{errors::TessaloyError::internal_server_error("index upkeep failed")};
        return types::IndexUnits{};
      },
      [](storage::Storage&, const IndexWrite&) -> errors::Status { return {}; }};
}

TEST_F(BatchWriteItem, FailurePartWayLeavesNothingOfTheBatch) {
  ASSERT_TRUE(run(batch({{"A", {put(key("kept"))}}})));
  int calls = 0;
  // Deletes don't use this upkeep, so the calls are a1, a2, then B's two puts. The fourth fails on
  // the batch's last put, when A's writes, the delete of "kept" among them, have already been made
  // and must be undone.
  const IndexUpkeep upkeep = failing_upkeep(calls, 4);
  auto r = batch({{"A", {put(key("a1")), put(key("a2")), del(key("kept"))}},
                  {"B", {put({{"pk", AttributeValue::s("b")}, {"sk", AttributeValue::n("1")}}),
                         put({{"pk", AttributeValue::s("b")}, {"sk", AttributeValue::n("2")}})}}});
  EXPECT_EQ(outcome(run(r, upkeep)), "InternalServerError: index upkeep failed");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(rows("A"), 1u);
  EXPECT_TRUE(t::stored_row(db_, "A", "S:kept"));
  EXPECT_EQ(rows("B"), 0u);
  // Only the seed's INSERT is left: the change records of the failed batch are rolled back along
  // with its rows.
  EXPECT_EQ(t::stream_records(db_, "A").size(), 1u);
}

// A real failure: the global index of the later table has lost its index table, so the
// delete's index upkeep fails after the earlier table's writes.
TEST(BatchWriteItemRealIndexes, BrokenIndexRollsBackEarlierTables) {
  Database db = Database::memory().value();
  t::TableShape a = t::with_global_index();
  a.name = "A";
  t::create_table(db, a);
  t::TableShape broken = a;
  broken.name = "Z";
  // The table keeps its index definition but gets no index table, so upkeep on it fails inside the
  // storage.
  broken.gsi_tables = {};
  t::create_table(db, broken);

  BatchWriteItemRequest r;
  // "A" sorts before "Z" in the map, so A's row and index row are written before Z's delete fails.
  r.request_items = {{"A", {put({{"pk", AttributeValue::s("a")}, {"g", AttributeValue::s("x")}})}},
                     {"Z", {del(key("z"))}}};
  auto out = db.batch_write_item(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_NE(out.error().message().find("no such table"), std::string::npos) << out.error().message();
  EXPECT_FALSE(t::stored_row(db, "A", "S:a"));
  EXPECT_TRUE(db.with_storage_for_testing([](storage::Storage& s) { return s.scan_index_items("A", storage::IndexKind::Gsi, "G", {}); })->empty());

  // Without the broken table the same writes go through, index rows and units included.
  r.request_items.erase("Z");
  r.return_consumed_capacity = "INDEXES";
  // One unit for the table and one for index G add up to the total of 2.0.
  EXPECT_EQ(outcome(db.batch_write_item(r)),
            R"(OK {"UnprocessedItems":{},"ConsumedCapacity":[{"TableName":"A","CapacityUnits":2.0,)"
            R"("Table":{"CapacityUnits":1.0},"GlobalSecondaryIndexes":{"G":{"CapacityUnits":1.0}}}]})");
  EXPECT_EQ(db.with_storage_for_testing([](storage::Storage& s) { return s.scan_index_items("A", storage::IndexKind::Gsi, "G", {}); })->size(), 1u);
  r.request_items = {{"A", {del(key("a"))}}};
  ASSERT_TRUE(db.batch_write_item(r));
  EXPECT_TRUE(db.with_storage_for_testing([](storage::Storage& s) { return s.scan_index_items("A", storage::IndexKind::Gsi, "G", {}); })->empty());
}

TEST(BatchWriteItemCollectionMetrics, OncePerPartitionOfTablesWithLocalIndexes) {
  Database db = Database::memory().value();
  t::create_table(db, t::with_local_index());
  t::TableShape plain = t::with_sort_key();
  t::create_table(db, plain);

  auto row = [](const char* pk, const char* sk) {
    return put({{"pk", AttributeValue::s(pk)}, {"sk", AttributeValue::s(sk)}});
  };
  BatchWriteItemRequest r;
  // Three puts on L fall into two partitions, so two entries are expected; T has no local index
  // and gets none.
  r.request_items = {{"L", {row("a", "1"), row("a", "2"), row("b", "1")}}, {"T", {row("a", "1")}}};
  r.return_item_collection_metrics = "SIZE";
  auto out = db.batch_write_item(r);
  ASSERT_TRUE(out) << out.error().fmt();
  ASSERT_TRUE(out->item_collection_metrics);
  ASSERT_EQ(out->item_collection_metrics->size(), 1u);
  const auto& list = out->item_collection_metrics->at("L");
  ASSERT_EQ(list.size(), 2u);
  // Both rows of partition "a" have the same size, so twice one row is the partition's size after
  // the whole batch, here in units of 2^30 bytes. Both ends of the range hold that same figure.
  const double two = 2.0 * static_cast<double>(types::item_size(r.request_items["L"][0].put_request->item)) /
                     1073741824.0;
  EXPECT_EQ(list[0].item_collection_key, key("a"));
  EXPECT_EQ(list[0].size_estimate_range_gb, (std::vector<double>{two, two}));
  EXPECT_EQ(list[1].item_collection_key, key("b"));

  // Only tables without local indexes: the member is left out.
  r.request_items = {{"T", {row("c", "1")}}};
  EXPECT_EQ(outcome(db.batch_write_item(r)), R"(OK {"UnprocessedItems":{}})");
}

TEST(BatchWriteItemReader, ShapesAndTexts) {
  // Columns count from 1 and point at the last character read: in the case with [5] the digit is
  // character 23. An array is accepted in place of an object, with members by position, so [] is
  // refused for its length and not for its type.
  const std::vector<t::Refusal> cases = {
      {"{}", "missing field `RequestItems` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct BatchWriteItemRequest with 3 elements at line 1 column 2"},
      {R"({"RequestItems":{"T":[{"PutRequest":[]}]}})",
       "invalid length 0, expected struct PutRequest with 1 element at line 1 column 38"},
      {R"({"RequestItems":{"T":[{"DeleteRequest":{}}]}})", "missing field `Key` at line 1 column 41"},
      {R"({"RequestItems":{"T":[{"PutRequest":null,"PutRequest":null}]}})",
       "duplicate field `PutRequest` at line 1 column 53"},
      {R"({"RequestItems":{"T":[5]}})", "invalid type: integer `5`, expected struct WriteRequest at line 1 column 23"},
      {R"({"RequestItems":{}} x)", "trailing characters at line 1 column 21"},
  };
  t::expect_refusals<BatchWriteItemRequest>(cases);
  // The second list for T uses the array form: null for the put, then a delete that is itself an
  // array holding its key. The unknown member "Other" is skipped.
  auto ok = BatchWriteItemRequest::deserialize(
      R"({"RequestItems":{"T":[{"PutRequest":{"Item":{"pk":{"S":"a"}}},"DeleteRequest":null,"Other":1}],)"
      R"("T":[[null,[{"pk":{"S":"b"}}]],{}]},"ReturnConsumedCapacity":null,"ReturnItemCollectionMetrics":"SIZE"})");
  ASSERT_TRUE(ok) << ok.error();
  // The later list of a table named twice replaces the earlier.
  ASSERT_EQ(ok->request_items.at("T").size(), 2u);
  const auto& first = ok->request_items.at("T")[0];
  EXPECT_FALSE(first.put_request);
  ASSERT_TRUE(first.delete_request);
  EXPECT_EQ(first.delete_request->key, key("b"));
  // An empty write request passes the reader; refusing it is left to execute.
  EXPECT_FALSE(ok->request_items.at("T")[1].put_request || ok->request_items.at("T")[1].delete_request);
  EXPECT_FALSE(ok->return_consumed_capacity);
  EXPECT_EQ(ok->return_item_collection_metrics, "SIZE");
}

}  // namespace
}  // namespace tessaloy::actions::batch_write_item
