// Local-index upkeep against a real in-memory store: rows keyed by the base partition and
// the index sort key, sparse on that sort key, moved on overwrite and removed on delete.
#include "engine/actions/lsi.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::lsi {
namespace {

using storage::ItemRow;
using types::AttributeValue;
namespace t = actions::testing;

// Table T: partition key A, sort key B. ByD: A + D, ALL. ByE: A + E, KEYS_ONLY.
constexpr const char* kLsis =
    R"([{"IndexName":"ByD","KeySchema":[{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}},)"
    R"({"IndexName":"ByE","KeySchema":[{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"E","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])";

// GoogleTest builds a new fixture for each test, so rows never carry over. The tests call the
// upkeep functions directly and write no base items; only index rows change.
class LsiUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    t::TableShape shape =
        t::keyed_a_b(R"({"AttributeName":"D","AttributeType":"N"},{"AttributeName":"E","AttributeType":"S"})");
    // Upkeep follows the definitions, while the rows live in the index tables, so both lists must
    // name the same indexes. A definition without its table makes the store call fail, as the last
    // test shows with "Gone".
    shape.lsi_definitions = kLsis;
    shape.lsi_tables = {"ByD", "ByE"};
    t::open_store_with_table(table_, shape);
  }

  storage::Storage& store() { return *table_.store; }

  // The base key texts come from the item itself, so every item passed in needs A and B with
  // key-type values. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
  void write(const Item& item) {
    auto& sb = store();
    auto pk = *item.at("A").to_key_string();
    auto sk = *item.at("B").to_key_string();
    auto r = maintain_lsis_after_write(sb, "T", table_.meta, pk, sk, item, "A", std::string("B"));
    ASSERT_TRUE(r) << r.error();
  }

  std::vector<ItemRow> rows(const std::string& index) { return table_.index_rows(storage::IndexKind::Lsi, index); }

  t::StoreWithTable table_;
};

Item item(std::initializer_list<std::pair<const std::string, AttributeValue>> attrs) { return Item(attrs); }

// Each index is judged on its own: an item can have a row in one and none in the other, whether
// the sort attribute is absent or has a kind that cannot be a key.
TEST_F(LsiUpkeep, RowsNeedAUsableIndexSortKey) {
  const auto a = AttributeValue::s("a");
  const auto b = AttributeValue::s("b");
  struct Case {
    std::string label;
    Item item;
    std::optional<std::string> by_d_sk;  // the ByD row's sk, none when no row
    std::optional<std::string> by_e_sk;
  };
  // Expected number keys are computed with to_key_string rather than spelled out, which keeps the
  // cases free of the number encoding; string keys are simply the text behind "S:".
  const std::vector<Case> cases = {
      {"both", item({{"A", a}, {"B", b}, {"D", AttributeValue::n("3")}, {"E", AttributeValue::s("e")}}),
       AttributeValue::n("3").to_key_string(), "S:e"},
      {"no D", item({{"A", a}, {"B", b}, {"E", AttributeValue::s("e")}}), std::nullopt, "S:e"},
      {"D of kind BOOL", item({{"A", a}, {"B", b}, {"D", AttributeValue::boolean(true)}}), std::nullopt,
       std::nullopt},
      {"E of kind M", item({{"A", a}, {"B", b}, {"D", AttributeValue::n("3")}, {"E", AttributeValue::m({})}}),
       AttributeValue::n("3").to_key_string(), std::nullopt},
      {"table keys only", item({{"A", a}, {"B", b}}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case first puts a row in both indexes under the same base key. An expected absence
    // therefore proves that the old row was removed, not merely that none was added, and leftovers
    // of the previous case are replaced.
    write(item({{"A", a}, {"B", b}, {"D", AttributeValue::n("1")}, {"E", AttributeValue::s("old")}}));
    write(c.item);
    auto check = [&](const std::string& index, const std::optional<std::string>& sk) {
      auto got = rows(index);
      if (!sk) {
        EXPECT_TRUE(got.empty()) << c.label << " " << index;
        return;
      }
      // Exactly one row means the "old" one was replaced. The assertion also guards got[0] below;
      // on failure it leaves the lambda only, so the other index is still checked.
      ASSERT_EQ(got.size(), 1u) << c.label << " " << index;
      // The partition text is the base item's, not looked up again in the item.
      EXPECT_EQ(got[0].pk, "S:a") << c.label;
      EXPECT_EQ(got[0].sk, *sk) << c.label << " " << index;
    };
    check("ByD", c.by_d_sk);
    check("ByE", c.by_e_sk);
  }
}

// The D values 20, 3 and -7 are chosen so that numeric and plain text order differ: as text, "20"
// would come before "3".
TEST_F(LsiUpkeep, RowsHoldTheProjectionAndReadBackInSortKeyOrder) {
  const auto a = AttributeValue::s("a");
  write(item({{"A", a}, {"B", AttributeValue::s("1")}, {"D", AttributeValue::n("20")}, {"E", AttributeValue::s("z")},
              {"X", AttributeValue::s("extra")}}));
  write(item({{"A", a}, {"B", AttributeValue::s("2")}, {"D", AttributeValue::n("3")}, {"E", AttributeValue::s("y")}}));
  write(item({{"A", a}, {"B", AttributeValue::s("3")}, {"D", AttributeValue::n("-7")}}));
  // The same B as the first item but another partition; the queries for "S:a" below must not
  // return it.
  write(item({{"A", AttributeValue::s("other")}, {"B", AttributeValue::s("1")}, {"D", AttributeValue::n("0")}}));

  auto by_d = table_.store->query_index_items("T", storage::IndexKind::Lsi, "ByD", "S:a", {});
  ASSERT_TRUE(by_d) << by_d.error().fmt();
  std::vector<std::string> bs;
  for (const auto& r : *by_d) bs.push_back(types::item_from_json_text(r.item_json)->at("B").text());
  // Ascending D is -7, 3, 20, which belongs to B = 3, 2, 1, the reverse of the write order.
  EXPECT_EQ(bs, (std::vector<std::string>{"3", "2", "1"}));
  // The last row is the one with D = 20; projection ALL keeps even X, which is no key of the table
  // or of either index.
  EXPECT_EQ(by_d->back().item_json, R"({"A":{"S":"a"},"B":{"S":"1"},"D":{"N":"20"},"E":{"S":"z"},"X":{"S":"extra"}})");

  auto by_e = table_.store->query_index_items("T", storage::IndexKind::Lsi, "ByE", "S:a", {});
  ASSERT_TRUE(by_e) << by_e.error().fmt();
  // The item with B = 3 has no E, so ByE holds only two of the three items in this partition.
  // KEYS_ONLY drops D and X but keeps the table keys A and B beside E.
  ASSERT_EQ(by_e->size(), 2u);
  EXPECT_EQ((*by_e)[0].item_json, R"({"A":{"S":"a"},"B":{"S":"2"},"E":{"S":"y"}})");
  EXPECT_EQ((*by_e)[1].item_json, R"({"A":{"S":"a"},"B":{"S":"1"},"E":{"S":"z"}})");
}

TEST_F(LsiUpkeep, OverwriteMovesTheRowAndDeleteRemovesIt) {
  const auto a = AttributeValue::s("a");
  const auto b = AttributeValue::s("b");
  write(item({{"A", a}, {"B", b}, {"D", AttributeValue::n("1")}, {"E", AttributeValue::s("e")}}));
  // This item has the same index partition, D and E as the first, so only its base sort key tells
  // the two rows apart. Upkeep for "b" must leave it alone.
  write(item({{"A", a}, {"B", AttributeValue::s("keep")}, {"D", AttributeValue::n("1")}, {"E", AttributeValue::s("e")}}));
  write(item({{"A", a}, {"B", b}, {"D", AttributeValue::n("2")}, {"E", AttributeValue::s("e")}}));
  auto by_d = rows("ByD");
  ASSERT_EQ(by_d.size(), 2u);
  // Rows come in sort key order: "keep" stays at D = 1 while "b" has moved from 1 to 2.
  EXPECT_EQ(by_d[0].sk, *AttributeValue::n("1").to_key_string());
  EXPECT_NE(by_d[0].item_json.find("keep"), std::string::npos);
  EXPECT_EQ(by_d[1].sk, *AttributeValue::n("2").to_key_string());

  auto& sb = store();
  auto d = maintain_lsis_after_delete(sb, "T", table_.meta, "S:a", "S:b");
  ASSERT_TRUE(d) << d.error();
  // The delete takes only base key texts, no item, and still has to clear the row from both
  // indexes.
  for (const char* index : {"ByD", "ByE"}) {
    auto left = rows(index);
    ASSERT_EQ(left.size(), 1u) << index;
    EXPECT_NE(left[0].item_json.find("keep"), std::string::npos) << index;
  }
  // Deleting an item without rows succeeds.
  EXPECT_TRUE(maintain_lsis_after_delete(sb, "T", table_.meta, "S:none", "S:none"));
}

// Covers what the metadata can hold besides good definitions: none at all, one without a sort key,
// one that does not parse, and one whose index table does not exist.
TEST_F(LsiUpkeep, DefinitionsAndStoreFailures) {
  auto& sb = store();
  const Item it = item({{"A", AttributeValue::s("a")}, {"B", AttributeValue::s("b")}, {"D", AttributeValue::n("1")}});

  // No local indexes: nothing to do, no index table needed.
  auto plain = table_.meta;
  plain.lsi_definitions.reset();
  EXPECT_TRUE(maintain_lsis_after_write(sb, "Plain", plain, "S:a", "S:b", it, "A", std::string("B")));
  EXPECT_TRUE(maintain_lsis_after_delete(sb, "Plain", plain, "S:a", "S:b"));

  // A stored definition without a sort key gives no row (and removes an old one).
  write(it);
  auto hash_only = table_.meta;
  hash_only.lsi_definitions =
      R"([{"IndexName":"ByD","KeySchema":[{"AttributeName":"A","KeyType":"HASH"}],"Projection":{}}])";
  // The row from the write above goes because the delete runs before the sort key is looked at;
  // the missing sort key then skips the insert.
  ASSERT_TRUE(maintain_lsis_after_write(sb, "T", hash_only, "S:a", "S:b", it, "A", std::string("B")));
  EXPECT_TRUE(rows("ByD").empty());

  auto bad = table_.meta;
  // Valid JSON, but the array element is a number instead of an index object, so parsing the
  // definitions fails before the store is used.
  bad.lsi_definitions = "[1]";
  auto w = maintain_lsis_after_write(sb, "T", bad, "S:a", "S:b", it, "A", std::string("B"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), errors::ErrorKind::InternalServerError);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(w.error().message().rfind("Bad LSI JSON: ", 0), 0u) << w.error().message();

  auto missing = table_.meta;
  missing.lsi_definitions =
      R"([{"IndexName":"Gone","KeySchema":[{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{}}])";
  // This definition parses, so the failure comes from the store and reaches the caller through
  // operation_error.
  auto m = maintain_lsis_after_delete(sb, "T", missing, "S:a", "S:b");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_NE(m.error().message().find("no such table"), std::string::npos) << m.error().message();
}

}  // namespace
}  // namespace tessaloy::actions::lsi
