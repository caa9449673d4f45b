/*
 * Runs imports through the Database against a table with one global index, one local index and an
 * enabled stream, then checks the result with plain SQL on the same connection. A SQLite trace
 * hook counts transaction statements, which lets the tests tell one transaction per batch from one
 * per group or item. Between them the tests cover counts and byte totals, rollback, which items
 * get index rows, replacement of stored keys, and the two option flags.
 */
#include "engine/actions/import_items/import_items.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "engine/database.h"
#include "engine/database_testing.h"
#include "engine/database_records.h"
#include "engine/import/test_files.h"

namespace tessaloy::actions::import_items {
namespace {

using types::AttributeValue;

// Counts the transaction statements the connection runs.
struct TransactionTrace {
  int begins = 0;
  int commits = 0;
  int rollbacks = 0;
  // The signature is the one sqlite3_trace_v2 asks for. With SQLITE_TRACE_STMT the third argument
  // is the prepared statement, and the second is the pointer given at registration.
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* t = static_cast<TransactionTrace*>(self);
    std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // Compares the whole text, so a plain BEGIN or a differently spelled statement is not counted.
    if (sql == "BEGIN IMMEDIATE") ++t->begins;
    if (sql == "COMMIT") ++t->commits;
    if (sql == "ROLLBACK") ++t->rollbacks;
    return 0;
  }
};

// Builds the database in a temporary directory and leaves the trace attached for the length of
// each test.
class ImportItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(Database::open((tree_.root() / "db.sqlite").string()).value());
    // The global index projects keys only and the local one everything, so both ways of building
    // an index row's JSON get used. The stream is on, so a lack of change records in a test comes
    // from the import's flag and not from the table.
    auto request = CreateTableRequest::deserialize(std::string_view(R"({
      "TableName": "Tab",
      "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}, {"AttributeName": "sk", "KeyType": "RANGE"}],
      "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"},
                               {"AttributeName": "sk", "AttributeType": "S"},
                               {"AttributeName": "g", "AttributeType": "S"},
                               {"AttributeName": "gs", "AttributeType": "S"},
                               {"AttributeName": "l", "AttributeType": "S"}],
      "GlobalSecondaryIndexes": [{"IndexName": "Gix", "KeySchema": [{"AttributeName": "g", "KeyType": "HASH"},
                                  {"AttributeName": "gs", "KeyType": "RANGE"}], "Projection": {"ProjectionType": "KEYS_ONLY"}}],
      "LocalSecondaryIndexes": [{"IndexName": "Lix", "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"},
                                 {"AttributeName": "l", "KeyType": "RANGE"}], "Projection": {"ProjectionType": "ALL"}}],
      "BillingMode": "PAY_PER_REQUEST",
      "StreamSpecification": {"StreamEnabled": true, "StreamViewType": "NEW_AND_OLD_IMAGES"}})"));
    ASSERT_TRUE(request) << request.error().to_string();
    ASSERT_TRUE(db_->create_table(std::move(request).value()));
    // Attached after the table is created, so the counters start at zero for the test body.
    db_->with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      sqlite3_trace_v2(s.raw_handle(), SQLITE_TRACE_STMT, &TransactionTrace::on_statement, &trace_);
      return {};
    }).value();
  }
  // The hook holds a pointer to trace_, which is declared after db_ and so destroyed before it.
  // Detaching here keeps the connection from calling into a dead object while it closes.
  void TearDown() override {
    db_->with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      sqlite3_trace_v2(s.raw_handle(), 0, nullptr, nullptr);
      return {};
    }).value();
  }

  static Item item(const std::string& pk, const std::string& sk) {
    return Item{{"pk", AttributeValue::s(pk)}, {"sk", AttributeValue::s(sk)}};
  }
  // Gives -1 if there is no row or the SQL does not prepare: stepping a null statement returns an
  // error code and finalizing one does nothing. No test expects -1, so a mistyped query shows up
  // as a failure.
  std::int64_t count(const std::string& sql) {
    return db_->with_storage_for_testing([&](storage::Storage& s) -> errors::Result<std::int64_t> {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(s.raw_handle(), sql.c_str(), -1, &st, nullptr);
      std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
      sqlite3_finalize(st);
      return n;
    }).value();
  }
  // Joins the first column of the rows with semicolons, so one comparison checks the values, their
  // number and their order.
  std::string text(const std::string& sql) {
    return db_->with_storage_for_testing([&](storage::Storage& s) -> errors::Result<std::string> {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(s.raw_handle(), sql.c_str(), -1, &st, nullptr);
      std::string out;
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += ";";
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
      return out;
    }).value();
  }

  import::testing::TempTree tree_;
  // Declared after tree_ so that the database closes before its directory is removed.
  std::optional<Database> db_;
  TransactionTrace trace_;
};

// 2500 items make two full groups of 1000 and a last one of 500, so a transaction per group would
// show up as three begins.
TEST_F(ImportItemsTest, OneTransactionPerBatchAndNoChangeRecords) {
  std::vector<Item> items;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 2500; ++i) {
    items.push_back(item("p" + std::to_string(i), "s"));
    // Added up before the vector is moved into the import.
    bytes += types::item_size(items.back());
  }
  auto written = db_->import_items_fresh("Tab", std::move(items), false, false);
  ASSERT_TRUE(written) << written.error().fmt();
  EXPECT_EQ(*written, (ImportCounts{2500, bytes}));
  EXPECT_EQ(trace_.begins, 1);
  EXPECT_EQ(trace_.commits, 1);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "Tab")"), 2500);
  EXPECT_EQ(count("SELECT count(*) FROM _stream_records"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "Tab" WHERE cached_at IS NOT NULL)"), 0);

  // The empty batch opens no transaction.
  EXPECT_EQ(*db_->import_items_fresh("Tab", {}, false, false), (ImportCounts{0, 0}));
  // Still 1 from the first import: the empty batch returned before any BEGIN.
  EXPECT_EQ(trace_.begins, 1);
}

TEST_F(ImportItemsTest, AFailingItemLeavesNothingOfItsBatch) {
  std::vector<Item> items;
  for (int i = 0; i < 10; ++i) {
    Item it = item("p" + std::to_string(i), "s");
    it["g"] = AttributeValue::s("g");
    it["l"] = AttributeValue::s("l");
    // The seventh item loses its sort key, while the items before it are valid and would have rows
    // in both indexes.
    if (i == 6) it.erase("sk");
    items.push_back(std::move(it));
  }
  auto written = db_->import_items_fresh("Tab", std::move(items), false, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().fmt(), "One or more parameter values were invalid: Missing the key sk in the item");
  // Ten items do not fill a group, so the failure comes before the first flush; the transaction is
  // already open by then and still has to be rolled back.
  EXPECT_EQ(trace_.rollbacks, 1);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "Tab")"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "Tab::gsi::Gix")"), 0);
  EXPECT_EQ(count(R"(SELECT count(*) FROM "Tab::lsi::Lix")"), 0);

  // The key is valid, so it is the empty set that gets this item refused.
  Item empty_set = item("p", "s");
  empty_set["e"] = AttributeValue::ss({});
  EXPECT_FALSE(db_->import_items_fresh("Tab", {empty_set}, false, false));
}

// The three items differ in which index attributes they hold: the first has both global index
// keys, the second has the global hash key and the local sort key, and the third has none of them.
TEST_F(ImportItemsTest, IndexRowsFollowTheIndexKeys) {
  Item both = item("a", "1");
  both["g"] = AttributeValue::s("G1");
  both["gs"] = AttributeValue::s("x");
  Item no_sort = item("b", "1");
  no_sort["g"] = AttributeValue::s("G2");
  no_sort["l"] = AttributeValue::s("L");
  Item none = item("c", "1");
  ASSERT_TRUE(db_->import_items_fresh("Tab", {both, no_sort, none}, false, false));
  // Item b has no "gs" but still gets a global index row, with empty sort text after the bar. Item
  // c has no "g" and is absent.
  EXPECT_EQ(text(R"(SELECT gsi_pk || '|' || gsi_sk FROM "Tab::gsi::Gix" ORDER BY gsi_pk)"), "S:G1|S:x;S:G2|");
  // A keys-only projection keeps the index's keys and the table's keys.
  EXPECT_EQ(text(R"(SELECT item_json FROM "Tab::gsi::Gix" WHERE gsi_pk = 'S:G1')"),
            R"({"g":{"S":"G1"},"gs":{"S":"x"},"pk":{"S":"a"},"sk":{"S":"1"}})");
  // Only b has "l", so only b has a row in the local index.
  EXPECT_EQ(text(R"(SELECT base_pk FROM "Tab::lsi::Lix")"), "S:b");
}

// The three versions of one key differ in their index attributes: the second drops "l" and the
// padding that the first had, and the third brings "l" back.
TEST_F(ImportItemsTest, AStoredKeyIsReplacedWhollyWithItsIndexRows) {
  Item first = item("a", "1");
  first["g"] = AttributeValue::s("old");
  first["l"] = AttributeValue::s("old");
  first["pad"] = AttributeValue::s(std::string(100, 'x'));
  Item second = item("a", "1");
  second["g"] = AttributeValue::s("mid");
  Item third = item("a", "1");
  third["g"] = AttributeValue::s("new");
  third["l"] = AttributeValue::s("new");
  Item other = item("b", "1");

  // In one batch, and again from a later batch.
  auto one = db_->import_items_fresh("Tab", {first, second, other}, false, false);
  ASSERT_TRUE(one);
  // Three items were given, but two share a key, so two were added.
  EXPECT_EQ(one->first, 2u);
  // The first version's size is added and then taken off again, which leaves no trace of its 100
  // bytes of padding.
  EXPECT_EQ(one->second, types::item_size(second) + types::item_size(other));
  auto two = db_->import_items_fresh("Tab", {third}, false, false);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->first, 0u);
  // Sums over batches are the stored totals (a batch's byte change wraps below zero).
  EXPECT_EQ(one->second + two->second, types::item_size(third) + types::item_size(other));
  EXPECT_EQ(count(R"(SELECT sum(item_size) FROM "Tab")"),
            static_cast<std::int64_t>(types::item_size(third) + types::item_size(other)));

  // A single row in each index shows that the rows of the earlier versions were deleted, both
  // within a batch and across batches.
  EXPECT_EQ(text(R"(SELECT gsi_pk FROM "Tab::gsi::Gix")"), "S:new");
  EXPECT_EQ(text(R"(SELECT sk FROM "Tab::lsi::Lix")"), "S:new");
  // The padding is gone as well, so the new item replaces the old one and is not merged with it.
  EXPECT_EQ(text(R"(SELECT item_json FROM "Tab" WHERE pk = 'S:a')"),
            R"({"g":{"S":"new"},"l":{"S":"new"},"pk":{"S":"a"},"sk":{"S":"1"}})");
}

TEST_F(ImportItemsTest, OptionsWriteChangeRecordsAndCacheTimes) {
  Item a = item("a", "1");
  // The list copies the item, so it can be extended below and imported again under the same key.
  ASSERT_TRUE(db_->import_items_fresh("Tab", {a}, true, true));
  Item a2 = a;
  a2["v"] = AttributeValue::n("2");
  ASSERT_TRUE(db_->import_items_fresh("Tab", {a2}, true, true));
  // The second import finds the key stored and passes the old item along, which makes its event a
  // MODIFY.
  EXPECT_EQ(text("SELECT event_name FROM _stream_records ORDER BY id"), "INSERT;MODIFY");
  // One row, because both imports wrote the same key.
  EXPECT_EQ(count(R"(SELECT count(*) FROM "Tab" WHERE cached_at > 1000000000)"), 1);
}

TEST_F(ImportItemsTest, AMissingTableIsRefused) {
  // The item itself is valid, so the refusal comes from the table lookup.
  auto r = db_->import_items_fresh("Nope", {item("a", "1")}, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "Requested resource not found: Table: Nope not found");
}

}  // namespace
}  // namespace tessaloy::actions::import_items
