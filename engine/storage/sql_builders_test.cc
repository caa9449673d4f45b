/*
 * Pins the exact text and bound values that the sql_builders functions return, without opening a
 * database. The tests fill scan or query parameters, or pass plain names, and compare the built
 * statement with a literal, so a change of spacing, placeholder number or bind order fails here.
 * They cover scans, queries, quoting, index statements, segment bounds, prefix ranges and the
 * random table id.
 */
#include "engine/storage/sql_builders.h"

#include <gtest/gtest.h>

namespace tessaloy::storage::sql_builders {
namespace {

using storage::QueryParams;
using storage::ScanParams;

// Wraps literals as text parameters; an integer or SqlNull at the same position then compares
// unequal by its variant alternative.
std::vector<SqlParam> texts(std::initializer_list<const char*> v) {
  std::vector<SqlParam> out;
  for (auto* s : v) out.emplace_back(std::string(s));
  return out;
}

// The start row's prefix is not given, so the statement looks it up by key, and ?1 and ?2 each
// serve twice. Segment 1 of 3 covers 556 to aaa; its upper bound is bound as the exclusive text
// aab, so that a longer prefix such as aaa9f0 still falls inside.
TEST(SqlBuilders, SegmentedScanWithStartRowMatchesTheDocumentedStatement) {
  ScanParams p;
  p.segment = 1;
  p.total_segments = 3;
  p.start_pk = "S:a";
  p.start_sk = "S:b";
  p.limit = 100;
  BuiltSql b = scan_items("T", p);
  EXPECT_EQ(b.sql,
            "SELECT pk, sk, item_json FROM \"T\" WHERE (hash_prefix, pk, sk) > ((SELECT "
            "hash_prefix FROM \"T\" WHERE pk = ?1 AND sk = ?2 LIMIT 1), ?1, ?2) AND "
            "hash_prefix >= ?3 AND hash_prefix < ?4 ORDER BY "
            "hash_prefix ASC, pk ASC, sk ASC LIMIT 100");
  EXPECT_EQ(b.params, texts({"S:a", "S:b", "556", "aab"}));
}

// A known prefix takes ?1 and spares the subselect. Segment 0 of 2 ends at 7ff; raising the last
// character gives 7fg, which is no hexadecimal number but a correct text bound, as 7fffff sorts
// below it. An empty start_sk still counts as given.
TEST(SqlBuilders, SegmentedScanWithKnownStartPrefixBindsIt) {
  ScanParams p;
  p.segment = 0;
  p.total_segments = 2;
  p.start_pk = "S:a";
  p.start_sk = "";
  p.start_hash_prefix = "0c1d2e";
  BuiltSql b = scan_items("T", p);
  EXPECT_EQ(b.sql,
            "SELECT pk, sk, item_json FROM \"T\" WHERE (hash_prefix, pk, sk) > (?1, ?2, ?3) AND "
            "hash_prefix >= ?4 AND hash_prefix < ?5 ORDER BY "
            "hash_prefix ASC, pk ASC, sk ASC");
  EXPECT_EQ(b.params, texts({"0c1d2e", "S:a", "", "000", "7fg"}));
}

TEST(SqlBuilders, UnsegmentedScans) {
  ScanParams p;
  EXPECT_EQ(scan_items("T", p).sql, "SELECT pk, sk, item_json FROM \"T\" ORDER BY pk ASC, sk ASC");
  p.start_pk = "S:a";  // without start_sk: no start condition
  EXPECT_EQ(scan_items("T", p).sql, "SELECT pk, sk, item_json FROM \"T\" ORDER BY pk ASC, sk ASC");
  p.start_sk = "";
  // A limit of zero is written out and returns no rows; treating it as absent would read the whole
  // table.
  p.limit = 0;
  BuiltSql b = scan_items("T", p);
  EXPECT_EQ(b.sql,
            "SELECT pk, sk, item_json FROM \"T\" WHERE (pk, sk) > (?1, ?2) ORDER BY pk ASC, sk "
            "ASC LIMIT 0");
  EXPECT_EQ(b.params, texts({"S:a", ""}));
}

// The fragment brings its own placeholders, ?2 and ?3, because ?1 is the partition key; the start
// key takes the next free one, ?4. Reading backward turns > into < and ASC into DESC together, so
// a page continues past its start key.
TEST(SqlBuilders, QueryWithConditionStartAndLimit) {
  QueryParams p;
  p.sk_condition = "AND sk >= ?2 AND sk <= ?3";
  p.sk_values = {"S:a", "S:m"};
  p.start_sk = "S:c";
  p.limit = 25;
  BuiltSql b = query_items("T", "S:p", p);
  EXPECT_EQ(b.sql,
            "SELECT pk, sk, item_json FROM \"T\" WHERE pk = ?1 AND sk >= ?2 AND sk <= ?3 AND sk "
            "> ?4 ORDER BY sk ASC LIMIT 25");
  EXPECT_EQ(b.params, texts({"S:p", "S:a", "S:m", "S:c"}));
  p.forward = false;
  p.sk_condition.reset();  // values are not bound without a fragment
  p.limit.reset();
  b = query_items("T", "S:p", p);
  EXPECT_EQ(b.sql,
            "SELECT pk, sk, item_json FROM \"T\" WHERE pk = ?1 AND sk < ?2 ORDER BY sk DESC");
  EXPECT_EQ(b.params, texts({"S:p", "S:c"}));
}

// The name also appears in the derived index name and in a subselect, so each use needs the
// doubling. That subselect carries cached_at over, which INSERT OR REPLACE would otherwise lose
// with the old row.
TEST(SqlBuilders, DoubleQuotesInNamesAreDoubledEverywhere) {
  const std::string t = "we\"ird";
  const std::string q = "\"we\"\"ird\"";
  EXPECT_EQ(escape_table_name(t), "we\"\"ird");
  EXPECT_EQ(create_data_table(t),
            "CREATE TABLE " + q +
                " (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT NULL, "
                "item_size INTEGER NOT NULL, cached_at REAL, hash_prefix TEXT NOT NULL DEFAULT "
                "'', PRIMARY KEY (pk, sk));CREATE INDEX IF NOT EXISTS \"we\"\"ird#segment\" ON " + q +
                " (hash_prefix, pk, sk)");
  EXPECT_EQ(drop_data_table(t), "DROP TABLE IF EXISTS " + q);
  EXPECT_EQ(get_item(t), "SELECT item_json FROM " + q + " WHERE pk = ?1 AND sk = ?2");
  EXPECT_EQ(put_item_with_hash(t),
            "INSERT OR REPLACE INTO " + q +
                " (pk, sk, item_json, item_size, cached_at, hash_prefix) VALUES (?1, ?2, ?3, ?4, "
                "(SELECT cached_at FROM " + q + " WHERE pk = ?1 AND sk = ?2), ?5)");
  EXPECT_EQ(delete_item(t, "a", "b").sql, "DELETE FROM " + q + " WHERE pk = ?1 AND sk = ?2");
  EXPECT_EQ(count_items(t), "SELECT COUNT(*) FROM " + q);
  EXPECT_EQ(create_gsi_table(t, "i\"x"),
            "CREATE TABLE \"we\"\"ird::gsi::i\"\"x\" (gsi_pk TEXT NOT NULL, gsi_sk TEXT NOT NULL "
            "DEFAULT '', table_pk TEXT NOT NULL, table_sk TEXT NOT NULL DEFAULT '', item_json "
            "TEXT NOT NULL, PRIMARY KEY (gsi_pk, gsi_sk, table_pk, table_sk));CREATE INDEX IF "
            "NOT EXISTS \"we\"\"ird::gsi::i\"\"x::base_key\" ON \"we\"\"ird::gsi::i\"\"x\" "
            "(table_pk, table_sk)");
}

TEST(SqlBuilders, IndexStatements) {
  EXPECT_EQ(create_lsi_table("Orders", "ByDate"),
            "CREATE TABLE \"Orders::lsi::ByDate\" (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT "
            "'', base_pk TEXT NOT NULL, base_sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT "
            "NULL, PRIMARY KEY (pk, sk, base_pk, base_sk));CREATE INDEX IF NOT EXISTS "
            "\"Orders::lsi::ByDate::base_key\" ON \"Orders::lsi::ByDate\" (base_pk, base_sk)");
  EXPECT_EQ(gsi_insert_sql("O", "G"),
            "INSERT OR REPLACE INTO \"O::gsi::G\" (gsi_pk, gsi_sk, table_pk, table_sk, "
            "item_json) VALUES (?1, ?2, ?3, ?4, ?5)");
  EXPECT_EQ(delete_lsi_item("O", "L"),
            "DELETE FROM \"O::lsi::L\" WHERE base_pk = ?1 AND base_sk = ?2");

  // Index scans pick a segment by hashing the base partition key modulo the total, since index
  // tables have no hash_prefix column: ?5 is the total, 4, and ?6 the segment, 2.
  ScanParams s;
  s.start_pk = "S:g";
  s.start_sk = "S:h";
  s.start_base_pk = "S:p";
  s.start_base_sk = "";
  s.segment = 2;
  s.total_segments = 4;
  s.limit = 10;
  BuiltSql b = scan_gsi_items("O", "G", s);
  EXPECT_EQ(b.sql,
            "SELECT gsi_pk, gsi_sk, item_json FROM \"O::gsi::G\" WHERE (gsi_pk, gsi_sk, "
            "table_pk, table_sk) > (?1, ?2, ?3, ?4) AND (fnv1a_hash(table_pk) % ?5) = ?6 ORDER "
            "BY gsi_pk ASC, gsi_sk ASC, table_pk ASC, table_sk ASC LIMIT 10");
  ASSERT_EQ(b.params.size(), 6u);
  EXPECT_EQ(b.params[4], SqlParam(std::int64_t{4}));
  EXPECT_EQ(b.params[5], SqlParam(std::int64_t{2}));
  s.start_base_pk.reset();
  EXPECT_EQ(scan_lsi_items("O", "L", s).sql,
            "SELECT pk, sk, item_json FROM \"O::lsi::L\" WHERE (pk, sk) > (?1, ?2) AND "
            "(fnv1a_hash(base_pk) % ?3) = ?4 ORDER BY pk ASC, sk ASC, base_pk ASC, base_sk ASC "
            "LIMIT 10");

  QueryParams q;
  q.sk_condition = "AND sk >= ?2 AND sk <= ?3";
  q.sk_values = {"S:a", "S:z"};
  q.start_sk = "S:c";
  q.start_base_pk = "S:p";
  q.start_base_sk = "S:q";
  q.forward = false;
  EXPECT_EQ(query_gsi_items("O", "G", "S:g", q).sql,
            "SELECT gsi_pk, gsi_sk, item_json FROM \"O::gsi::G\" WHERE gsi_pk = ?1 AND gsi_sk >= "
            "?2 AND gsi_sk <= ?3 AND (gsi_sk, table_pk, table_sk) < (?4, ?5, ?6) ORDER BY gsi_sk "
            "DESC, table_pk DESC, table_sk DESC");
  EXPECT_EQ(query_lsi_items("O", "L", "S:g", q).sql,
            "SELECT pk, sk, item_json FROM \"O::lsi::L\" WHERE pk = ?1 AND sk >= ?2 AND sk <= "
            "?3 AND (sk, base_pk, base_sk) < (?4, ?5, ?6) ORDER BY sk DESC, base_pk DESC, "
            "base_sk DESC");
  // The fragment names its column sk, which becomes gsi_sk for a GSI; LIKE and ESCAPE show that
  // other words stay as they are. Without a start base key the comparison uses gsi_sk alone.
  q.sk_condition = "AND sk LIKE ?2 ESCAPE '\\'";
  q.sk_values = {"S:a%"};
  q.start_base_pk.reset();
  q.forward = true;
  EXPECT_EQ(query_gsi_items("O", "G", "S:g", q).sql,
            "SELECT gsi_pk, gsi_sk, item_json FROM \"O::gsi::G\" WHERE gsi_pk = ?1 AND gsi_sk "
            "LIKE ?2 ESCAPE '\\' AND gsi_sk > ?3 ORDER BY gsi_sk ASC, table_pk ASC, table_sk ASC");
}

// The 4096 three-digit prefixes are shared out in order: three segments get 1366, 1365 and 1365 of
// them. With 8192 segments some must stay empty, which shows as an upper bound below the lower
// one, such as fff and ffe for segment 8191.
TEST(SqlBuilders, SegmentRanges) {
  struct Case {
    std::uint32_t segment, total;
    const char* lower;
    const char* upper;
  };
  for (const Case& c : {Case{0, 1, "000", "fff"}, Case{0, 3, "000", "555"},
                        Case{1, 3, "556", "aaa"}, Case{2, 3, "aab", "fff"},
                        Case{0, 8192, "000", "000"}, Case{2, 8192, "001", "001"},
                        Case{999755, 1000000, "fff", "fff"},
                        Case{999999, 1000000, "fff", "ffe"}, Case{8191, 8192, "fff", "ffe"}}) {
    SegmentRange r = segment_range(c.segment, c.total);
    EXPECT_EQ(r.lower, c.lower) << c.segment << "/" << c.total;
    EXPECT_EQ(r.upper, c.upper) << c.segment << "/" << c.total;
  }
  // An empty segment: its upper bound lies below its lower bound.
  SegmentRange empty = segment_range(1, 8192);
  EXPECT_EQ(empty.lower, "001");
  EXPECT_EQ(empty.upper, "000");
}

// The successor raises the last byte that is not 0xFF and drops what follows, so a, 0xFF, 0xFF
// gives b. A percent sign is an ordinary byte here: 0x25 becomes 0x26, the ampersand.
TEST(SqlBuilders, PrefixRange) {
  EXPECT_EQ(prefix_successor("S:abc"), "S:abd");
  EXPECT_EQ(prefix_successor(std::string("a\xff\xff", 3)), "b");
  EXPECT_EQ(prefix_successor(std::string("\xff", 1)), std::nullopt);
  EXPECT_EQ(prefix_successor(""), std::nullopt);
  SkFragment f = sort_key_begins_with("S:ab%", 2);
  EXPECT_EQ(f.sql, "AND sk >= ?2 AND sk < ?3");
  EXPECT_EQ(f.values, (std::vector<std::string>{"S:ab%", "S:ab&"}));
}

// The id set in the metadata is passed over, and two calls give different ids. Index 14 holds a
// UUID's version digit: eight characters, a hyphen, four characters and a hyphen come before it.
TEST(SqlBuilders, TableMetadataInsertMakesAFreshTableId) {
  storage::TableMetadata m;
  m.table_name = "T";
  m.key_schema = "[]";
  m.attribute_definitions = "[]";
  m.table_id = "ignored";
  BuiltSql a = insert_table_metadata(m).value();
  BuiltSql b = insert_table_metadata(m).value();
  ASSERT_EQ(a.params.size(), 13u);
  const auto& id = std::get<std::string>(a.params[12]);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, std::get<std::string>(b.params[12]));
  EXPECT_EQ(a.params[3], SqlParam(SqlNull{}));
  EXPECT_EQ(a.params[9], SqlParam(std::int64_t{0}));
}

}  // namespace
}  // namespace tessaloy::storage::sql_builders
