// Global-index upkeep against a real in-memory store: which items get rows, what the rows
// hold, how they move on overwrite and go on delete, and the write units reported.
#include "engine/actions/gsi.h"

#include <gtest/gtest.h>

#include "engine/actions/helpers.h"
#include "engine/actions/test_tables.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::gsi {
namespace {

using storage::ItemRow;
using types::AttributeValue;
namespace t = actions::testing;

// Table T: partition key A, sort key B (both S). Indexes:
//   ByCD   C (hash) + D (range), ALL
//   ByC    C (hash) only, KEYS_ONLY
//   ByCInc C (hash) + D (range), INCLUDE [E, F]
constexpr const char* kGsis =
    R"([{"IndexName":"ByCD","KeySchema":[{"AttributeName":"C","KeyType":"HASH"},{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}},)"
    R"({"IndexName":"ByC","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{"ProjectionType":"KEYS_ONLY"}},)"
    R"({"IndexName":"ByCInc","KeySchema":[{"AttributeName":"C","KeyType":"HASH"},{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["E","F"]}}])";

// Each test gets a fresh table T with its three index tables. Tests go through write(), which
// returns the units charged per index, and then read the index tables back through query() for one
// partition or all_rows() for a whole index.
class GsiUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    // C is declared S and D is declared N, so the index sort key holds numbers. The ordering test
    // depends on this.
    t::TableShape shape =
        t::keyed_a_b(R"({"AttributeName":"C","AttributeType":"S"},{"AttributeName":"D","AttributeType":"N"})");
    shape.gsi_definitions = kGsis;
    // These names have to match the IndexName values in kGsis. The upkeep writes to one table per
    // defined index, and a definition without its table makes the call fail, as the "Gone" cases
    // below show.
    shape.gsi_tables = {"ByCD", "ByC", "ByCInc"};
    t::open_store_with_table(table_, shape);
  }

  storage::Storage& store() { return *table_.store; }

  // Writes `item` the way the item operations do: the base row first, then the upkeep.
  WriteUnits write(const Item& item) {
    // The helper returns a value, so it can use only EXPECT checks: gtest's ASSERT macros return
    // without one. The schema comes from the same metadata the upkeep receives, so the base row
    // and index rows share their key texts, for example "S:a" and "S:b".
    auto schema = helpers::parse_key_schema(table_.meta);
    EXPECT_TRUE(schema);
    auto keys = helpers::extract_key_strings(item, *schema);
    EXPECT_TRUE(keys) << keys.error();
    auto& sb = store();
    EXPECT_TRUE(sb.put_item_with_hash("T", keys->first, keys->second, types::item_to_json(item),
                                      static_cast<std::int64_t>(types::item_size(item)), ""));
    // The last two arguments are the names of the table's own key attributes, not their values.
    // The values travel as the key texts before the item.
    auto units = maintain_gsis_after_write(sb, "T", table_.meta, keys->first, keys->second, item, "A", std::string("B"));
    EXPECT_TRUE(units) << units.error();
    // A failed upkeep has already been recorded as a test failure. The empty map keeps the caller
    // running, and a later units.at() then throws instead of reading a made-up charge.
    return units ? *units : WriteUnits{};
  }

  // `pk` is the key text with its kind prefix, such as "S:c", not the bare attribute value. On a
  // store failure the result is empty, so callers check the size before they index into it.
  std::vector<ItemRow> query(const std::string& index, const std::string& pk, bool forward = true) {
    storage::QueryParams p;
    p.forward = forward;
    auto rows = table_.store->query_index_items("T", storage::IndexKind::Gsi, index, pk, p);
    EXPECT_TRUE(rows) << rows.error().fmt();
    return rows ? *rows : std::vector<ItemRow>{};
  }

  // Reads the index across all its partitions, so a stale row left under an old partition key is
  // seen too.
  std::vector<ItemRow> all_rows(const std::string& index) { return table_.index_rows(storage::IndexKind::Gsi, index); }

  t::StoreWithTable table_;
};

Item item(std::initializer_list<std::pair<const std::string, AttributeValue>> attrs) { return Item(attrs); }

// The two indexes are judged separately. An item with C but no usable D gets a row in ByC, which
// needs only C, and none in ByCD. Lacking an index key is no error: the write still succeeds.
TEST_F(GsiUpkeep, OnlyItemsWithUsableIndexKeysGetRows) {
  struct Case {
    std::string label;
    Item item;
    // Rows expected in ByCD and ByC as (gsi_pk, gsi_sk); none when absent.
    std::optional<std::pair<std::string, std::string>> by_cd;
    std::optional<std::pair<std::string, std::string>> by_c;
  };
  const auto a = AttributeValue::s("a");
  const auto b = AttributeValue::s("b");
  // The expected number text comes from to_key_string(), so the cases do not pin down how numbers
  // are encoded. ByC has no sort key, so its rows expect an empty sort text. Binary keys appear as
  // lower-case hex: the bytes 01 and ff give "B:01ff".
  const std::vector<Case> cases = {
      {"both keys", item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c")}, {"D", AttributeValue::n("5")}}),
       {{"S:c", *AttributeValue::n("5").to_key_string()}}, {{"S:c", ""}}},
      {"binary partition key", item({{"A", a}, {"B", b}, {"C", AttributeValue::b(std::string("\x01\xff", 2))},
                                     {"D", AttributeValue::n("5")}}),
       {{"B:01ff", *AttributeValue::n("5").to_key_string()}}, {{"B:01ff", ""}}},
      {"no index sort key", item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c")}}), std::nullopt, {{"S:c", ""}}},
      {"no index partition key", item({{"A", a}, {"B", b}, {"D", AttributeValue::n("5")}}), std::nullopt,
       std::nullopt},
      {"partition key of kind BOOL",
       item({{"A", a}, {"B", b}, {"C", AttributeValue::boolean(true)}, {"D", AttributeValue::n("5")}}), std::nullopt,
       std::nullopt},
      {"partition key of kind NULL", item({{"A", a}, {"B", b}, {"C", AttributeValue::null()}}), std::nullopt,
       std::nullopt},
      {"sort key of kind L",
       item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c")}, {"D", AttributeValue::l({AttributeValue::n("5")})}}),
       std::nullopt, {{"S:c", ""}}},
      {"sort key of kind SS",
       item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c")}, {"D", AttributeValue::ss({"x"})}}), std::nullopt,
       {{"S:c", ""}}},
      {"table keys only", item({{"A", a}, {"B", b}}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Start each case from a full row in every index so that a missing row shows removal.
    write(item({{"A", a}, {"B", b}, {"C", AttributeValue::s("old")}, {"D", AttributeValue::n("1")}}));
    // This overwrites the same base item, a and b, so the row keyed "S:old" has to go in each
    // case, whether or not a new one replaces it.
    WriteUnits units = write(c.item);
    // A failed ASSERT inside the lambda leaves only the lambda, so ByC is still checked after ByCD
    // fails.
    auto check = [&](const std::string& index, const std::optional<std::pair<std::string, std::string>>& want) {
      auto rows = all_rows(index);
      if (!want) {
        EXPECT_TRUE(rows.empty()) << c.label << " " << index << " " << (rows.empty() ? "" : rows[0].pk);
        // Removing the old row without adding a new one is not charged: the index is absent from
        // the map, not present with 0.
        EXPECT_EQ(units.count(index), 0u) << c.label << " " << index;
        return;
      }
      ASSERT_EQ(rows.size(), 1u) << c.label << " " << index;
      EXPECT_EQ(rows[0].pk, want->first) << c.label << " " << index;
      EXPECT_EQ(rows[0].sk, want->second) << c.label << " " << index;
      EXPECT_EQ(units.count(index), 1u) << c.label << " " << index;
      // No row is ever keyed by an empty partition text.
      EXPECT_FALSE(rows[0].pk.empty()) << c.label;
    };
    check("ByCD", c.by_cd);
    check("ByC", c.by_c);
  }
}

// The item has E but no F, and G is in no INCLUDE list. ALL therefore keeps all six attributes,
// KEYS_ONLY keeps A, B and C, and INCLUDE keeps five. D is missing from ByC because it is neither
// a table key nor a key of that index.
TEST_F(GsiUpkeep, RowsHoldTheProjectedItemAsCompactJson) {
  const Item it = item({{"A", AttributeValue::s("a")}, {"B", AttributeValue::s("b")}, {"C", AttributeValue::s("c")},
                        {"D", AttributeValue::n("5")}, {"E", AttributeValue::s("e")},
                        {"G", AttributeValue::boolean(false)}});
  write(it);
  auto all = query("ByCD", "S:c");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].item_json, types::item_to_json(it));
  auto keys = query("ByC", "S:c");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].item_json, R"({"A":{"S":"a"},"B":{"S":"b"},"C":{"S":"c"}})");
  // INCLUDE [E, F] on an item without F: the keys plus E.
  auto inc = query("ByCInc", "S:c");
  ASSERT_EQ(inc.size(), 1u);
  EXPECT_EQ(inc[0].item_json, R"({"A":{"S":"a"},"B":{"S":"b"},"C":{"S":"c"},"D":{"N":"5"},"E":{"S":"e"}})");
  // The stored text reads back as the same item.
  auto back = types::item_from_json_text(inc[0].item_json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), 5u);
}

// An index is charged one unit for each started 1024 bytes of the projected item, with a minimum
// of one. So 1024 bytes cost 1.0, 1025 cost 2.0 and 2049 cost 3.0.
TEST_F(GsiUpkeep, WriteUnitsFollowTheProjectedSize) {
  // Keys A, B, C, D as one-character names and one-character S values: 8 bytes; the rest
  // in P.
  auto sized = [](std::size_t total) {
    Item it = item({{"A", AttributeValue::s("a")}, {"B", AttributeValue::s("b")}, {"C", AttributeValue::s("c")},
                    {"D", AttributeValue::n("1")}});
    std::size_t used = types::item_size(it);
    // The extra 1 taken off is the attribute name P, which counts towards the item size along with
    // its value. The check below confirms that the sum comes out exactly at `total`.
    it["P"] = AttributeValue::s(std::string(total - used - 1, 'p'));
    EXPECT_EQ(types::item_size(it), total);
    return it;
  };
  struct Case {
    std::size_t size;
    double all_units;
  };
  // All cases overwrite one base item, and the order matters: 20 bytes follows 2049 and costs 1.0,
  // so the charge depends on the new item alone and not on the larger row it replaces.
  for (const auto& c : std::vector<Case>{{1024, 1.0}, {1025, 2.0}, {2048, 2.0}, {2049, 3.0}, {20, 1.0}}) {
    WriteUnits units = write(sized(c.size));
    EXPECT_EQ(units.at("ByCD"), c.all_units) << c.size;
    // The other two project only keys (P is not listed), so the units follow that size.
    EXPECT_EQ(units.at("ByC"), 1.0) << c.size;
    EXPECT_EQ(units.at("ByCInc"), 1.0) << c.size;
  }
  EXPECT_EQ(index_write_units(0), 1.0);
  EXPECT_EQ(index_write_units(1), 1.0);
  EXPECT_EQ(index_write_units(1024), 1.0);
  EXPECT_EQ(index_write_units(1025), 2.0);
}

// The partition key of the index row changes with C, so an overwrite cannot simply replace the row
// in place. The old one has to be found by the base keys and removed.
TEST_F(GsiUpkeep, OverwriteMovesTheRowAndRewriteChargesAgain) {
  const auto a = AttributeValue::s("a");
  const auto b = AttributeValue::s("b");
  write(item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c1")}, {"D", AttributeValue::n("1")}}));
  ASSERT_EQ(query("ByCD", "S:c1").size(), 1u);

  WriteUnits units = write(item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c2")}, {"D", AttributeValue::n("1")}}));
  EXPECT_TRUE(query("ByCD", "S:c1").empty());
  ASSERT_EQ(query("ByCD", "S:c2").size(), 1u);
  // One row in the whole index shows a move rather than a copy. The move is reported as one entry
  // per index, not as a removal plus an insertion.
  EXPECT_EQ(all_rows("ByCD").size(), 1u);
  EXPECT_EQ(units.size(), 3u);

  // The same item again: still one row per index, charged again.
  units = write(item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c2")}, {"D", AttributeValue::n("1")}}));
  EXPECT_EQ(all_rows("ByCD").size(), 1u);
  EXPECT_EQ(all_rows("ByC").size(), 1u);
  EXPECT_EQ(units, (WriteUnits{{"ByC", 1.0}, {"ByCD", 1.0}, {"ByCInc", 1.0}}));
}

// The values are chosen so that text order would fail: as text "10" comes before "9", but by value
// the order is -1.5, 9, 10. Three items share D = 9 and are told apart by A first and then by B.
TEST_F(GsiUpkeep, RowsReadBackInIndexKeyOrder) {
  // Same index partition; numbers sort by value, ties by the base keys.
  const auto c = AttributeValue::s("c");
  write(item({{"A", AttributeValue::s("a1")}, {"B", AttributeValue::s("x")}, {"C", c}, {"D", AttributeValue::n("10")}}));
  write(item({{"A", AttributeValue::s("a2")}, {"B", AttributeValue::s("x")}, {"C", c}, {"D", AttributeValue::n("9")}}));
  write(item({{"A", AttributeValue::s("a3")}, {"B", AttributeValue::s("x")}, {"C", c}, {"D", AttributeValue::n("-1.5")}}));
  write(item({{"A", AttributeValue::s("a0")}, {"B", AttributeValue::s("y")}, {"C", c}, {"D", AttributeValue::n("9")}}));
  write(item({{"A", AttributeValue::s("a0")}, {"B", AttributeValue::s("x")}, {"C", c}, {"D", AttributeValue::n("9")}}));
  // This item sits in index partition "S:d". Its D of 0 would land between -1.5 and 9 if a query
  // for "S:c" let other partitions in.
  write(item({{"A", AttributeValue::s("other")}, {"B", AttributeValue::s("x")}, {"C", AttributeValue::s("d")},
              {"D", AttributeValue::n("0")}}));

  // The order is read from the stored JSON rather than from the key texts. It needs rows that
  // project D, so it is used on ByCD and not on the keys-only ByC.
  auto order = [](const std::vector<ItemRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      auto it = types::item_from_json_text(r.item_json);
      EXPECT_TRUE(it);
      out.push_back(it->at("A").text() + "/" + it->at("B").text() + "/" + it->at("D").text());
    }
    return out;
  };
  EXPECT_EQ(order(query("ByCD", "S:c")),
            (std::vector<std::string>{"a3/x/-1.5", "a0/x/9", "a0/y/9", "a2/x/9", "a1/x/10"}));
  // Reading backwards reverses the ties as well, so a0/y now comes before a0/x.
  EXPECT_EQ(order(query("ByCD", "S:c", false)),
            (std::vector<std::string>{"a1/x/10", "a2/x/9", "a0/y/9", "a0/x/9", "a3/x/-1.5"}));
  // Without an index sort key the partition is ordered by base keys alone.
  auto by_c = query("ByC", "S:c");
  ASSERT_EQ(by_c.size(), 5u);
  EXPECT_EQ(by_c[0].item_json, R"({"A":{"S":"a0"},"B":{"S":"x"},"C":{"S":"c"}})");
  EXPECT_EQ(by_c[4].item_json, R"({"A":{"S":"a3"},"B":{"S":"x"},"C":{"S":"c"}})");
}

// Both items have the same index keys, C = c and D = 1, and differ only in B. The delete has to
// pick its row by the base keys, or it would take the "keep" row with it.
TEST_F(GsiUpkeep, DeleteRemovesRowsAndChargesEveryIndex) {
  const auto a = AttributeValue::s("a");
  const auto b = AttributeValue::s("b");
  write(item({{"A", a}, {"B", b}, {"C", AttributeValue::s("c")}, {"D", AttributeValue::n("1")}}));
  write(item({{"A", a}, {"B", AttributeValue::s("keep")}, {"C", AttributeValue::s("c")}, {"D", AttributeValue::n("1")}}));
  auto& sb = store();
  // Only the index upkeep runs here. It gets no item, just the key texts, so it has to find the
  // rows from those alone.
  auto units = maintain_gsis_after_delete(sb, "T", table_.meta, "S:a", "S:b");
  ASSERT_TRUE(units) << units.error();
  // Unlike a write that leaves no row, a delete charges every defined index a flat 1.0.
  EXPECT_EQ(*units, (WriteUnits{{"ByC", 1.0}, {"ByCD", 1.0}, {"ByCInc", 1.0}}));
  for (const char* index : {"ByCD", "ByC", "ByCInc"}) {
    auto rows = all_rows(index);
    ASSERT_EQ(rows.size(), 1u) << index;
    EXPECT_NE(rows[0].item_json.find("keep"), std::string::npos) << index;
  }

  // Two indexes, an item that never had rows: 1.0 each all the same.
  auto two = table_.meta;
  two.gsi_definitions =
      R"([{"IndexName":"ByCD","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}},)"
      R"({"IndexName":"ByC","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}}])";
  auto none = maintain_gsis_after_delete(sb, "T", two, "S:never", "S:there");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, (WriteUnits{{"ByC", 1.0}, {"ByCD", 1.0}}));
}

// Absent definitions and an empty list both mean no indexes. Each call has to succeed with an
// empty map without reaching the store.
TEST_F(GsiUpkeep, TableWithoutGlobalIndexesNeedsNoIndexTables) {
  auto plain = table_.meta;
  plain.table_name = "Plain";
  plain.gsi_definitions.reset();
  auto& sb = store();
  // "Plain" has no index tables at all: any statement would fail.
  auto w = maintain_gsis_after_write(sb, "Plain", plain, "S:a", "", item({{"A", AttributeValue::s("a")}}), "A",
                                     std::nullopt);
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->empty());
  plain.gsi_definitions = "[]";
  auto d = maintain_gsis_after_delete(sb, "Plain", plain, "S:a", "");
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->empty());
}

// Definitions are parsed before any row is touched, so unreadable ones fail the call while the
// existing ByCD row stays. Write and delete report the identical error.
TEST_F(GsiUpkeep, FailuresAreReportedAndBadDefinitionsTouchNothing) {
  write(item({{"A", AttributeValue::s("a")}, {"B", AttributeValue::s("b")}, {"C", AttributeValue::s("c")},
              {"D", AttributeValue::n("1")}}));
  auto& sb = store();

  auto bad = table_.meta;
  bad.gsi_definitions = "{";
  auto w = maintain_gsis_after_write(sb, "T", bad, "S:a", "S:b", {}, "A", std::string("B"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), errors::ErrorKind::InternalServerError);
  // rfind with position 0 tests for a prefix, leaving the parser's own wording after it open.
  EXPECT_EQ(w.error().message().rfind("Bad GSI JSON: ", 0), 0u);
  auto d = maintain_gsis_after_delete(sb, "T", bad, "S:a", "S:b");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), w.error());
  EXPECT_EQ(all_rows("ByCD").size(), 1u);

  // An index whose table is missing: the store's failure as an internal error.
  auto missing = table_.meta;
  missing.gsi_definitions =
      R"([{"IndexName":"Gone","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}}])";
  auto m = maintain_gsis_after_delete(sb, "T", missing, "S:a", "S:b");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_NE(m.error().message().find("no such table"), std::string::npos) << m.error().message();
}

// Upkeep does not undo its own partial work; it relies on the transaction its caller holds.
TEST_F(GsiUpkeep, AFailureInsideTheCallersTransactionLeavesNoRows) {
  // ByCD is written first, then the missing index fails; the caller's rollback undoes ByCD.
  auto partly = table_.meta;
  // ByCD is redefined here with C alone as its key, so an item without D still gets a row there
  // before "Gone" fails. Otherwise the table would be empty even without a rollback.
  partly.gsi_definitions =
      R"([{"IndexName":"ByCD","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}},)"
      R"({"IndexName":"Gone","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}}])";
  auto& sb = store();
  const Item it = item({{"A", AttributeValue::s("a")}, {"B", AttributeValue::s("b")}, {"C", AttributeValue::s("c")}});
  // The result type is spelled out because it cannot be deduced from a lambda passed as a
  // std::function.
  auto r = helpers::with_write_transaction<WriteUnits>(
      sb, [&]() { return maintain_gsis_after_write(sb, "T", partly, "S:a", "S:b", it, "A", std::string("B")); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(all_rows("ByCD").empty());
}

}  // namespace
}  // namespace tessaloy::actions::gsi
