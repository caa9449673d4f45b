/*
 * Runs DescribeTable against in-memory databases and checks that its figures follow what is really
 * stored. The tests write through the ordinary operations, then describe the table and compare the
 * count and sizes with known numbers or with sums worked out from a scan. Others look at the JSON
 * of the answer, at a table whose data has gone, and at a refused name. Each test opens its own
 * database, so none depends on another's tables.
 */
#include "engine/actions/describe_table/describe_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/actions/batch_write_item/records.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/delete_item/records.h"
#include "engine/actions/execute_statement/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/scan/records.h"
#include "engine/actions/test_tables.h"
#include "engine/actions/transact_write_items/records.h"
#include "engine/actions/update_item/records.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::describe_table {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

using actions::testing::outcome;

TEST(DescribeTable, CountsTheItemsStoredAtTheMomentOfTheCall) {
  Database db = Database::memory().value();
  t::create_table(db, {});
  auto count = [&] {
    auto r = db.describe_table({"T"});
    EXPECT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->table.table_status, "ACTIVE");
    // A missing count becomes -1, which no real count can equal, so it fails the comparison
    // instead of passing for an empty table.
    return r->table.item_count.value_or(-1);
  };
  EXPECT_EQ(count(), 0);
  PutItemRequest put;
  put.table_name = "T";
  for (const char* pk : {"a", "b", "c"}) {
    put.item = {{"pk", AttributeValue::s(pk)}, {"big", AttributeValue::s(std::string(5000, 'x'))}};
    ASSERT_TRUE(db.put_item(put));
  }
  EXPECT_EQ(count(), 3);
  put.item = {{"pk", AttributeValue::s("a")}};  // replaces, adds nothing
  ASSERT_TRUE(db.put_item(put));
  EXPECT_EQ(count(), 3);
}

std::string text_of(const common::json::Error& e) { return e.to_string(); }

// Reads a request from JSON the way a client's body is read. A body that does not parse marks the
// test as failed and gives an empty request, since the ASSERT macros of GoogleTest cannot be used
// in a function that returns a value.
template <class R>
R request(const std::string& json) {
  auto r = R::deserialize(json);
  EXPECT_TRUE(r) << json << ": " << (r ? std::string() : text_of(r.error()));
  return r ? std::move(r).value() : R{};
}

// TableSizeBytes and each index's IndexSizeBytes are the sums of the item sizes (by the
// engine's own rule) of what the table and each index hold, after every kind of write.
TEST(DescribeTable, SizesAreTheSumsOfTheStoredItemSizes) {
  Database db = Database::memory().value();
  ASSERT_TRUE(db.create_table(request<CreateTableRequest>(
      R"({"TableName":"Sizes","BillingMode":"PAY_PER_REQUEST",)"
      R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],)"
      R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},)"
      R"({"AttributeName":"g","AttributeType":"S"},{"AttributeName":"l","AttributeType":"S"}],)"
      R"("GlobalSecondaryIndexes":[{"IndexName":"all","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"ALL"}},{"IndexName":"keys","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"KEYS_ONLY"}}],)"
      R"("LocalSecondaryIndexes":[{"IndexName":"local","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
      R"({"AttributeName":"l","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}]})")));
  // The expected figures, from a scan of the table.
  auto expected = [&] {
    // One scan is taken as the whole table and no later page is asked for, so the data written by
    // this test has to stay small enough for a single answer.
    auto scanned = db.scan(request<ScanRequest>(R"({"TableName":"Sizes"})")).value();
    std::int64_t table = 0, all = 0, keys = 0, local = 0;
    for (const auto& item : scanned.items.value()) {
      const auto size = static_cast<std::int64_t>(types::item_size(item));
      table += size;
      // An index holds only the items that have its key attribute, so an item without g adds
      // nothing to either global index.
      if (item.contains("g")) {
        all += size;
        types::Item key;
        // A KEYS_ONLY index holds the table's key and its own key and nothing else, so its size is
        // that of an item cut down to pk, sk and g. The "all" index counts the full item.
        for (const char* n : {"pk", "sk", "g"}) key.insert_or_assign(n, item.at(n));
        keys += static_cast<std::int64_t>(types::item_size(key));
      }
      if (item.contains("l")) local += size;
    }
    return std::vector<std::int64_t>{static_cast<std::int64_t>(scanned.items->size()), table, all, keys, local};
  };
  // The order must match that of expected(): count, table, "all", "keys", "local". Positions 0 and
  // 1 rely on the global indexes being described in the order the table was created with.
  auto figures = [&] {
    auto d = db.describe_table({"Sizes"}).value().table;
    return std::vector<std::int64_t>{d.item_count.value(), d.table_size_bytes.value(),
                                     d.global_secondary_indexes->at(0).index_size_bytes.value(),
                                     d.global_secondary_indexes->at(1).index_size_bytes.value(),
                                     d.local_secondary_indexes->at(0).index_size_bytes.value()};
  };
  EXPECT_EQ(figures(), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
  // The steps run in this order on one table and build on each other. Item b starts outside the
  // indexes, then the update gives it g and shrinks big from 3000 characters to 5. The batch adds
  // c and deletes a, the transaction takes l from c and adds d, the statement gives d an l, and
  // the delete removes b. Moving or dropping a step changes what later ones find.
  const std::vector<std::pair<std::string, std::function<bool()>>> writes = {
      {"put", [&] {
         return bool(db.put_item(request<PutItemRequest>(
             R"({"TableName":"Sizes","Item":{"pk":{"S":"a"},"sk":{"S":"1"},"g":{"S":"x"},"l":{"S":"y"},"n":{"N":"12345"}}})")));
       }},
      {"put without index keys", [&] {
         return bool(db.put_item(request<PutItemRequest>(
             R"({"TableName":"Sizes","Item":{"pk":{"S":"b"},"sk":{"S":"1"},"big":{"S":")" + std::string(3000, 'z') + R"("}}})")));
       }},
      {"update", [&] {
         return bool(db.update_item(request<UpdateItemRequest>(
             R"({"TableName":"Sizes","Key":{"pk":{"S":"b"},"sk":{"S":"1"}},"UpdateExpression":"SET g = :g, big = :b",)"
             R"("ExpressionAttributeValues":{":g":{"S":"gg"},":b":{"S":"short"}}})")));
       }},
      {"batch write", [&] {
         return bool(db.batch_write_item(request<BatchWriteItemRequest>(
             R"({"RequestItems":{"Sizes":[{"PutRequest":{"Item":{"pk":{"S":"c"},"sk":{"S":"1"},"l":{"S":"q"}}}},)"
             R"({"DeleteRequest":{"Key":{"pk":{"S":"a"},"sk":{"S":"1"}}}}]}})")));
       }},
      {"transaction", [&] {
         return bool(db.transact_write_items(request<TransactWriteItemsRequest>(
             R"({"TransactItems":[{"Put":{"TableName":"Sizes","Item":{"pk":{"S":"d"},"sk":{"S":"2"},"g":{"S":"t"},"m":{"L":[{"BOOL":true}]}}}},)"
             R"({"Update":{"TableName":"Sizes","Key":{"pk":{"S":"c"},"sk":{"S":"1"}},"UpdateExpression":"REMOVE l"}}]})")));
       }},
      {"partiql", [&] {
         return bool(db.execute_statement(request<ExecuteStatementRequest>(
             R"({"Statement":"UPDATE Sizes SET l = 'partiql' WHERE pk = 'd' AND sk = '2'"})")));
       }},
      {"delete", [&] {
         return bool(db.delete_item(request<DeleteItemRequest>(R"({"TableName":"Sizes","Key":{"pk":{"S":"b"},"sk":{"S":"1"}}})")));
       }},
      {"import", [&] {
         std::vector<types::Item> items;
         // The l values run from 0 to 19 characters, so the items differ in size. For i0 it is the
         // empty string, and expected() still counts that item for the local index because it only
         // asks whether l is there.
         for (int i = 0; i < 20; ++i)
           items.push_back({{"pk", AttributeValue::s("i" + std::to_string(i))}, {"sk", AttributeValue::s("1")},
                            {"g", AttributeValue::s("imp")}, {"l", AttributeValue::s(std::string(i, 'v'))}});
         return bool(db.import_items_fresh("Sizes", std::move(items), false, false));
       }},
  };
  for (const auto& [what, write] : writes) {
    ASSERT_TRUE(write()) << what;
    // Compared after each write, so that an error made by one kind of write is reported under its
    // name and cannot be cancelled out by a later one.
    EXPECT_EQ(figures(), expected()) << what;
  }
  // Makes sure the table did not end up empty, where the last comparison would hold with nothing
  // but zeros.
  EXPECT_GT(expected()[1], 0);
}

TEST(DescribeTable, AnswersTheStoredDescription) {
  Database db = Database::memory().value();
  t::TableShape shape = t::with_sort_key("N");
  shape.stream_view_type = "KEYS_ONLY";
  t::create_table(db, shape);
  auto r = db.describe_table({"T"});
  ASSERT_TRUE(r) << r.error().fmt();
  const std::string json = common::json::to_string(*r);
  // rfind with position 0 tests for a prefix. The text stops just before the id, whose value is
  // not fixed here.
  EXPECT_EQ(json.rfind(R"({"Table":{"TableName":"T","TableId":")", 0), 0u) << json;
  EXPECT_NE(json.find(R"("StreamSpecification":{"StreamEnabled":true,"StreamViewType":"KEYS_ONLY"})"),
            std::string::npos)
      << json;
  // For an empty table both figures are written as 0. They are left out only when they cannot be
  // read, as the next test shows.
  EXPECT_NE(json.find(R"("ItemCount":0,"TableSizeBytes":0)"), std::string::npos) << json;
}

// The record and the data are stored apart, so the description can be built while the figures
// fail. Both must then be absent, since a 0 would claim that the table is empty.
TEST(DescribeTable, CountFailureLeavesTheFiguresOut) {
  Database db = Database::memory().value();
  t::create_table(db, {});
  // A catalogue row whose data table is gone: the description still comes back.
  ASSERT_TRUE(db.with_storage_for_testing([](storage::Storage& s) { return s.drop_data_table("T"); }));
  auto r = db.describe_table({"T"});
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE(r->table.item_count);
  EXPECT_FALSE(r->table.table_size_bytes);
}

// A missing table and a name outside the pattern, as a client sees them, are wire cases
// (server/testdata/wire_cases/table_names.json). An empty name is refused before the
// operation on the wire, so its own text is checked here on the call.
TEST(DescribeTable, EmptyNameRefused) {
  // No table is created because the name is checked before the store is searched, so the answer is
  // a validation error and not a missing table. Building the request directly skips the body
  // reader and its minimum of 3 characters, which is why this text speaks of a minimum of 1.
  Database db = Database::memory().value();
  auto r = db.describe_table({""});
  ASSERT_FALSE(r);
  EXPECT_EQ(outcome(r.error()),
            "ValidationException: 1 validation error detected: Value '' at 'tableName' failed to satisfy constraint: "
            "Member must have length greater than or equal to 1");
}

}  // namespace
}  // namespace tessaloy::actions::describe_table
