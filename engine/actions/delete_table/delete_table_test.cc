/*
 * Exercises table deletion through the Database interface and then looks for leftovers: table
 * names in the SQLite file, index rows, tags and stream records. Tests make their tables from JSON
 * with create and fill them with put_order, except the damaged-definition case, which sets the
 * stored texts directly through the test table helper. with_storage_for_testing reaches the store
 * itself where the ordinary calls do not show what remains. The last test checks
 * stored_index_names alone, without a database.
 */
#include "engine/actions/delete_table/delete_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/actions/create_table/request.h"
#include "engine/actions/describe_table/records.h"
#include "engine/actions/list_tables/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"
#include "engine/storage/testing.h"

namespace tessaloy::actions::delete_table {
namespace {

using types::AttributeValue;
namespace t = actions::testing;

using actions::testing::outcome;

// Has one global index, one local index, a stream and a tag, so that deleting it has something of
// each kind to remove.
constexpr const char* kOrders = R"({"TableName":"Orders",
  "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
  "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},
                          {"AttributeName":"status","AttributeType":"S"},{"AttributeName":"total","AttributeType":"N"}],
  "BillingMode":"PAY_PER_REQUEST",
  "StreamSpecification":{"StreamEnabled":true,"StreamViewType":"NEW_IMAGE"},
  "Tags":[{"Key":"team","Value":"a"}],
  "GlobalSecondaryIndexes":[{"IndexName":"byStatus","KeySchema":[{"AttributeName":"status","KeyType":"HASH"}],
                             "Projection":{"ProjectionType":"KEYS_ONLY"}}],
  "LocalSecondaryIndexes":[{"IndexName":"byTotal","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},
                             {"AttributeName":"total","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}]})";

// ASSERT in a helper returns only from the helper: a failed create is reported, but the calling
// test runs on.
void create(Database& db, const std::string& json, bool protect = false) {
  auto req = CreateTableRequest::deserialize(std::string_view(json));
  ASSERT_TRUE(req) << req.error().to_string();
  // Without protect the member is absent rather than false, as in a request that does not mention
  // it.
  req->deletion_protection_enabled = protect ? std::optional<bool>(true) : std::nullopt;
  auto r = db.create_table(std::move(req).value());
  ASSERT_TRUE(r) << r.error().fmt();
}

// Sets status and total, the key attributes of the two indexes, so that the index tables receive
// rows as well. The partition key is fixed, so a repeated sk would replace the earlier order
// instead of adding one.
void put_order(Database& db, const std::string& sk) {
  PutItemRequest put;
  put.table_name = "Orders";
  put.item = {{"pk", AttributeValue::s("c1")},
              {"sk", AttributeValue::s(sk)},
              {"status", AttributeValue::s("open")},
              {"total", AttributeValue::n("3")}};
  auto r = db.put_item(put);
  ASSERT_TRUE(r) << r.error().fmt();
}

// The names `.tables` of the sqlite3 program lists for the file.
std::set<std::string> sqlite_tables(const std::string& file) {
  // The listing is laid out in columns, so names are split on whitespace; this holds as long as no
  // table name contains a space.
  std::istringstream listed(storage::testing::sqlite_cli(file, ".tables"));
  std::set<std::string> out;
  for (std::string name; listed >> name;) out.insert(name);
  return out;
}

TEST(DeleteTable, RemovesTheTableWithEveryIndexTableFromTheFile) {
  storage::testing::TempDir dir;
  const std::string file = dir.file("db.sqlite");
  {
    // The inner scope destroys the database before the file is listed again, so the last check
    // sees what was left on disk after closing.
    Database db = Database::open(file).value();
    create(db, kOrders);
    create(db, R"({"TableName":"Other","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],
                   "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"BillingMode":"PAY_PER_REQUEST"})");
    put_order(db, "o1");
    put_order(db, "o2");
    // One change record for each of the two puts shows that the stream was really in use before
    // the delete.
    ASSERT_EQ(t::stream_records(db, "Orders").size(), 2u);
    // Pins the names the index tables have in the file. Without this, the check after the delete
    // could pass merely because the tables were never there or were named differently.
    auto before = sqlite_tables(file);
    for (const char* name : {"Orders", "Orders::gsi::byStatus", "Orders::lsi::byTotal", "Other"})
      EXPECT_TRUE(before.count(name)) << name;

    auto r = db.delete_table({"Orders"});
    ASSERT_TRUE(r) << r.error().fmt();
    const auto& d = r->table_description;
    EXPECT_EQ(d.table_status, "DELETING");
    EXPECT_EQ(d.item_count, 0) << "two items were stored, the answer says 0";
    EXPECT_EQ(d.table_size_bytes, 0);
    // Indexes and stream are still described because the answer is built from the row loaded
    // before the drop.
    ASSERT_TRUE(d.global_secondary_indexes);
    EXPECT_EQ((*d.global_secondary_indexes)[0].index_name, "byStatus");
    EXPECT_EQ((*d.global_secondary_indexes)[0].index_status, "ACTIVE");
    ASSERT_TRUE(d.stream_specification);
    EXPECT_EQ(d.stream_specification->stream_view_type, "NEW_IMAGE");
    EXPECT_EQ(d.key_schema.size(), 2u);

    auto described = db.describe_table({"Orders"});
    ASSERT_FALSE(described);
    EXPECT_EQ(outcome(described.error()), "ResourceNotFoundException: Requested resource not found: Table: Orders not found");
    // Other is still listed, so the delete reached only the named table.
    EXPECT_EQ(db.list_tables({}).value().table_names, std::vector<std::string>{"Other"});
  }
  auto after = sqlite_tables(file);
  // rfind with position 0 can match only at the start, which makes this a prefix test: it catches
  // "Orders" as well as "Orders::gsi::byStatus".
  for (const auto& name : after) EXPECT_EQ(name.rfind("Orders", 0), std::string::npos) << name;
  EXPECT_TRUE(after.count("Other"));
}

TEST(DeleteTable, ANewTableOfTheSameNameStartsEmpty) {
  Database db = Database::memory().value();
  create(db, kOrders);
  put_order(db, "o1");
  ASSERT_TRUE(db.delete_table({"Orders"}));

  // The same definition gives the same index table names, so rows that survived the delete would
  // show up in the scans below.
  create(db, kOrders);
  auto described = db.describe_table({"Orders"}).value();
  EXPECT_EQ(described.table.item_count, 0);
  EXPECT_TRUE(t::stream_records(db, "Orders").empty()) << "the old table's change records stay out of the stream";
  auto tags = db.with_storage_for_testing([](storage::Storage& s) { return s.get_tags("Orders"); }).value();
  EXPECT_EQ(tags.size(), 1u) << "only the new request's tag";
  // Adds up the rows of both index tables, so a total of 0 means that neither kept anything.
  auto rows = db.with_storage_for_testing([](storage::Storage& s) -> errors::Result<std::size_t> {
    auto g = QV_TRY(s.scan_index_items("Orders", storage::IndexKind::Gsi, "byStatus", {}));
    auto l = QV_TRY(s.scan_index_items("Orders", storage::IndexKind::Lsi, "byTotal", {}));
    return g.size() + l.size();
  });
  EXPECT_EQ(rows.value(), 0u) << "no index row of the old table reappears";

  put_order(db, "o9");
  auto records = t::stream_records(db, "Orders");
  ASSERT_EQ(records.size(), 1u);
  // The sort key o9 proves that the single record comes from the new put and is not the old o1
  // record.
  EXPECT_EQ(records[0].keys_json, R"({"pk":{"S":"c1"},"sk":{"S":"o9"}})");
}

// A refused delete must change nothing: the table keeps its items, its index rows and its ability
// to take writes.
TEST(DeleteTable, ProtectedTableStaysUsable) {
  Database db = Database::memory().value();
  create(db, kOrders, /*protect=*/true);
  put_order(db, "o1");
  auto r = db.delete_table({"Orders"});
  ASSERT_FALSE(r);
  EXPECT_EQ(outcome(r.error()),
            "ValidationException: Resource cannot be deleted as it is currently protected against deletion. Disable "
            "deletion protection first.");
  put_order(db, "o2");
  // The two items are o1, stored before the refusal, and o2, stored after it.
  EXPECT_EQ(db.describe_table({"Orders"}).value().table.item_count, 2);
  auto index_rows = db.with_storage_for_testing([](storage::Storage& s) { return s.scan_index_items("Orders", storage::IndexKind::Gsi, "byStatus", {}); });
  EXPECT_EQ(index_rows.value().size(), 2u);
  // Once protection is off (as UpdateTable turns it off), the delete goes through.
  ASSERT_TRUE(db.with_storage_for_testing([](storage::Storage& s) { return s.update_deletion_protection("Orders", false); }));
  EXPECT_TRUE(db.delete_table({"Orders"}));
}

// A missing table and a name outside the pattern, as a client sees them, are wire cases
// (server/testdata/wire_cases/table_names.json). An empty name is refused before the
// operation on the wire, so its own text is checked here on the call.
TEST(DeleteTable, EmptyNameRefused) {
  Database db = Database::memory().value();
  // The name is validated before the table is looked up, so the error is about the name's length
  // and not about a missing table.
  auto r = db.delete_table({""});
  ASSERT_FALSE(r);
  EXPECT_EQ(outcome(r.error()),
            "ValidationException: 1 validation error detected: Value '' at 'tableName' failed to satisfy constraint: "
            "Member must have length greater than or equal to 1");
}

// Stored definitions the index records cannot read still name the index tables to drop.
TEST(DeleteTable, DamagedIndexDefinitionsStillDropTheirTables) {
  Database db = Database::memory().value();
  t::TableShape shape;
  shape.name = "Worn";
  // Only the first two entries give a name: g1 has no key schema and g2 uses the alias beside an
  // unreadable one, yet both count. The number 5 is not an object, and the last entry's name is
  // not a string, so both are passed over.
  shape.gsi_definitions = R"([{"IndexName":"g1"},{"index_name":"g2","KeySchema":"junk"},5,{"IndexName":7}])";
  shape.lsi_definitions = R"([{"IndexName":"l1","Projection":null}])";
  shape.gsi_tables = {"g1", "g2"};
  shape.lsi_tables = {"l1"};
  t::create_table(db, shape);
  // Shows that the g2 table can be scanned while it exists, which gives the failing scans after
  // the delete their meaning.
  ASSERT_TRUE(db.with_storage_for_testing([](storage::Storage& s) { return s.scan_index_items("Worn", storage::IndexKind::Gsi, "g2", {}); }));
  ASSERT_TRUE(db.delete_table({"Worn"}));
  // Reading an index table fails once it is gone.
  for (const char* index : {"g1", "g2"}) {
    auto scan = db.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("Worn", storage::IndexKind::Gsi, index, {}); });
    EXPECT_FALSE(scan) << index;
  }
  // The local index takes a separate loop in the delete, so it is checked separately.
  auto scan = db.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("Worn", storage::IndexKind::Lsi, "l1", {}); });
  EXPECT_FALSE(scan);
}

// Covers what the function makes of absent text, text that is not JSON, an object in place of a
// list, and lists with mixed entries.
TEST(DeleteTable, StoredIndexNames) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> names;
  };
  // The result "b", "a" shows that stored order is kept and not sorted, and the missing "z" that
  // IndexName hides the alias in the same entry. In the last row null and "x" are skipped without
  // ending the walk.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"not json", {}},
      {R"({"IndexName":"a"})", {}},
      {"[]", {}},
      {R"([{"IndexName":"b"},{"IndexName":"a","index_name":"z"}])", {"b", "a"}},
      {R"([{"index_name":"snake"},null,"x",{"IndexName":1,"index_name":"second"}])", {"snake", "second"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_index_names(c.stored), c.names) << c.stored.value_or("(none)");
}

}  // namespace
}  // namespace tessaloy::actions::delete_table
