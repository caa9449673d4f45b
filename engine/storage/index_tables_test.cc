// Secondary-index tables: creation with the base-key index, rows, order with ties, start
// rows, segments by the base partition, and LSI partition sizes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/storage/storage.h"
#include "engine/storage/testing.h"
#include "engine/storage/sql_builders.h"

namespace tessaloy::storage {
namespace {

using testing::sqlite_cli;
using testing::TempDir;

// Gives each test a new database holding one GSI and one LSI table of Orders. The data table of
// Orders itself is not created, so index tables work here without it.
class IndexTables : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Storage::open(dir_.file("db.sqlite"));
    ASSERT_TRUE(opened) << opened.error().fmt();
    store_.emplace(std::move(opened).value());
    ASSERT_TRUE(s().create_index_table("Orders", storage::IndexKind::Gsi, "ByCustomer"));
    ASSERT_TRUE(s().create_index_table("Orders", storage::IndexKind::Lsi, "ByDate"));
  }
  Storage& s() { return *store_; }
  std::vector<std::string> base_keys(const std::vector<ItemRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.item_json);  // the tests store the base key there
    return out;
  }

  // Declared before store_ so that it is destroyed after it: members go in reverse order, and the
  // store must end while its directory object still exists.
  TempDir dir_;
  std::optional<Storage> store_;
};

TEST_F(IndexTables, CreatedWithBaseKeyIndexAndDroppedTwice) {
  EXPECT_EQ(sqlite_cli(dir_.file("db.sqlite"),
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                       "'%::base_key' ORDER BY name"),
            "Orders::gsi::ByCustomer::base_key\nOrders::lsi::ByDate::base_key\n");
  auto again = s().create_index_table("Orders", storage::IndexKind::Gsi, "ByCustomer");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().fmt().find("already exists"), std::string::npos);
  EXPECT_TRUE(s().drop_index_table("Orders", storage::IndexKind::Gsi, "ByCustomer"));
  // A second drop of the same table succeeds, so dropping needs no check beforehand, while the
  // second create above is an error.
  EXPECT_TRUE(s().drop_index_table("Orders", storage::IndexKind::Gsi, "ByCustomer"));
  EXPECT_TRUE(s().drop_index_table("Orders", storage::IndexKind::Lsi, "ByDate"));
  EXPECT_TRUE(s().drop_index_table("Orders", storage::IndexKind::Lsi, "ByDate"));
  EXPECT_EQ(sqlite_cli(dir_.file("db.sqlite"),
                       "SELECT count(*) FROM sqlite_master WHERE name LIKE 'Orders::%'"),
            "0\n");
  // A query on a dropped index table reports an error rather than an empty result, so callers can
  // tell the two apart.
  auto gone = s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:c", {});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().fmt().find("no such table"), std::string::npos);
}

TEST_F(IndexTables, TiesAreOrderedByBaseKeysAndStartRowsContinueStrictlyAfter) {
  // Three items share the index key (S:c, S:d); one has a later index sort key.
  ASSERT_TRUE(s().insert_gsi_items("Orders", "ByCustomer",
                                   {{"S:c", "S:d", "S:o2", "S:1", "o2/1"},
                                    {"S:c", "S:d", "S:o1", "S:2", "o1/2"},
                                    {"S:c", "S:d", "S:o1", "S:1", "o1/1"},
                                    {"S:c", "S:e", "S:o0", "S:1", "o0/1"},
                                    {"S:x", "S:d", "S:o9", "S:1", "o9/1"}}));
  QueryParams q;
  // Order is index sort key, then base partition key, then base sort key: o0/1 has the smallest
  // base key in S:c but comes last because S:e follows S:d.
  EXPECT_EQ(base_keys(s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:c", q).value()),
            (std::vector<std::string>{"o1/1", "o1/2", "o2/1", "o0/1"}));
  // Reading backwards turns the ties round as well, so the result is the exact reverse.
  q.forward = false;
  EXPECT_EQ(base_keys(s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:c", q).value()),
            (std::vector<std::string>{"o0/1", "o2/1", "o1/2", "o1/1"}));
  q.forward = true;
  // The start position names the tied row o1/2 in full; o1/1 and o1/2 are skipped, and the third
  // tie o2/1 is still returned.
  q.start_sk = "S:d";
  q.start_base_pk = "S:o1";
  q.start_base_sk = "S:2";
  EXPECT_EQ(base_keys(s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:c", q).value()),
            (std::vector<std::string>{"o2/1", "o0/1"}));
  q.start_base_pk.reset();  // the index sort key alone skips every tie
  EXPECT_EQ(base_keys(s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:c", q).value()),
            (std::vector<std::string>{"o0/1"}));
  // A prefix condition on the index sort key goes through the column rewrite.
  auto f = storage::sql_builders::sort_key_begins_with("S:e", 2);
  QueryParams pre;
  pre.sk_condition = f.sql;
  pre.sk_values = f.values;
  EXPECT_EQ(base_keys(s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:c", pre).value()),
            (std::vector<std::string>{"o0/1"}));
  // Deleting by base key removes the item's row only.
  ASSERT_TRUE(s().delete_index_item("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:o1", "S:2"));
  ASSERT_TRUE(s().delete_index_item("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:none", ""));
  // Five rows less one: o1/1 shares the base partition S:o1 but has another base sort key, so it
  // stays, and the delete of the unknown key removed nothing and was no error.
  EXPECT_EQ(s().scan_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", {}).value().size(), 4u);
}

TEST_F(IndexTables, IndexWithoutSortKeyOrdersByBaseKeys) {
  for (const char* b : {"S:b", "S:a", "S:c"}) {
    // The empty text stands for a missing sort key, in the index and in the base table alike; all
    // three rows tie on S:k and only the base partition key orders them.
    ASSERT_TRUE(s().insert_index_item("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:k", "", b, "", b));
  }
  EXPECT_EQ(base_keys(s().query_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", "S:k", {}).value()),
            (std::vector<std::string>{"S:a", "S:b", "S:c"}));
  ScanParams p;
  p.start_pk = "S:k";
  // Missing sort keys are set to the empty text and not left unset, so the start position is
  // complete and only S:a itself is passed over.
  p.start_sk = "";
  p.start_base_pk = "S:a";
  p.start_base_sk = "";
  EXPECT_EQ(base_keys(s().scan_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", p).value()),
            (std::vector<std::string>{"S:b", "S:c"}));
}

TEST_F(IndexTables, SegmentsFollowTheBasePartition) {
  std::vector<GsiItemRow> rows;
  for (int i = 0; i < 120; ++i) {
    const std::string base = "S:base" + std::to_string(i % 30);
    // Thirty bases hold four rows each. The rows of base0 are 0, 30, 60 and 90, which fall into
    // index partitions g0, g2, g4 and g6, so cutting by the index key could split a base over
    // segments.
    rows.push_back({"S:g" + std::to_string(i % 7), "S:" + std::to_string(i), base,
                    "S:" + std::to_string(i), base});
  }
  ASSERT_TRUE(s().insert_gsi_items("Orders", "ByCustomer", rows));
  std::map<std::string, std::set<std::uint32_t>> segments;
  std::size_t total = 0;
  for (std::uint32_t seg = 0; seg < 4; ++seg) {
    ScanParams p;
    p.segment = seg;
    p.total_segments = 4;
    auto page = s().scan_index_items("Orders", storage::IndexKind::Gsi, "ByCustomer", p).value();
    total += page.size();
    for (const auto& r : page) segments[r.item_json].insert(seg);
  }
  // The total guards against lost or repeated rows; the sets checked below hold the segments in
  // which each base was met.
  EXPECT_EQ(total, rows.size());
  for (const auto& [base, segs] : segments) EXPECT_EQ(segs.size(), 1u) << base;
}

TEST_F(IndexTables, LsiRowsAndPartitionSize) {
  EXPECT_EQ(s().get_lsi_partition_size("Orders", "ByDate", "S:p").value(), 0);
  ASSERT_TRUE(s().insert_index_item("Orders", storage::IndexKind::Lsi, "ByDate", "S:p", "S:2024", "S:p", "S:1",
                                  "{\"n\":{\"S\":\"\xc3\xa9t\xc3\xa9\"}}"));  // "été"
  ASSERT_TRUE(s().insert_index_item("Orders", storage::IndexKind::Lsi, "ByDate", "S:p", "S:2023", "S:p", "S:2", "{}"));
  // Characters, not bytes: the first JSON text has 17 characters in 20 bytes.
  EXPECT_EQ(s().get_lsi_partition_size("Orders", "ByDate", "S:p").value(), 17 + 2);
  QueryParams q;
  q.forward = false;
  auto rows = s().query_index_items("Orders", storage::IndexKind::Lsi, "ByDate", "S:p", q).value();
  ASSERT_EQ(rows.size(), 2u);
  // Backwards order follows the index sort key, so S:2024 comes first although its base sort key
  // S:1 is the smaller one.
  EXPECT_EQ(rows[0].sk, "S:2024");
  ScanParams p;
  p.segment = 0;
  p.total_segments = 1;
  EXPECT_EQ(s().scan_index_items("Orders", storage::IndexKind::Lsi, "ByDate", p).value().size(), 2u);
  // The row is found by its base key; its index sort key S:2024 is not needed.
  ASSERT_TRUE(s().delete_index_item("Orders", storage::IndexKind::Lsi, "ByDate", "S:p", "S:1"));
  EXPECT_EQ(s().scan_index_items("Orders", storage::IndexKind::Lsi, "ByDate", {}).value().size(), 1u);
}

}  // namespace
}  // namespace tessaloy::storage
