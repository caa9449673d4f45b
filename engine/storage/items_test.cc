// Data tables: item rows, queries in sort-key order, scans in pages and segments, and the
// busy timeout against another process holding the write lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "engine/storage/hash_prefix.h"
#include "engine/storage/storage.h"
#include "engine/storage/testing.h"
#include "engine/storage/failure.h"
#include "engine/storage/sql_builders.h"

namespace tessaloy::storage {
namespace {

using testing::sqlite_cli;
using testing::TempDir;

// Metadata for a table with hash key p and range key s. Tests that store the empty text as sort
// key use it too, and the store accepts such rows all the same.
TableMetadata table(const std::string& name) {
  TableMetadata m;
  m.table_name = name;
  m.key_schema = R"([{"AttributeName":"p","KeyType":"HASH"},{"AttributeName":"s","KeyType":"RANGE"}])";
  m.attribute_definitions = "[]";
  return m;
}

// Opens a new database file for each test and gives out its path, so tests can read and change the
// same file with the sqlite3 program while the store is open. An ASSERT that fails inside make or
// put only leaves that helper; the test body goes on.
class DataTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Storage::open(file());
    ASSERT_TRUE(s) << s.error().fmt();
    store_.emplace(std::move(s).value());
  }
  std::string file() const { return dir_.file("db.sqlite"); }
  Storage& s() { return *store_; }
  void make(const std::string& name) {
    // Neither step does the other's work: create_data_table alone leaves table_exists false, and
    // the metadata alone gives the items no place.
    ASSERT_TRUE(s().insert_table_metadata(table(name)));
    ASSERT_TRUE(s().create_data_table(name));
  }
  // Puts an item with S partition key `p` and S sort key `sk`.
  void put(const std::string& t, const std::string& p, const std::string& sk) {
    // The texts go into the JSON unescaped, so p and sk must hold no quote or backslash.
    const std::string json = R"({"p":{"S":")" + p + R"("},"s":{"S":")" + sk + R"("}})";
    // Items put this way have size 10, which the size sums in the tests rely on. The key carries
    // the S: tag, but the prefix is computed from the bare text p.
    auto r = s().put_item_with_hash(t, "S:" + p, "S:" + sk, json, 10,
                                    compute_hash_prefix(AttributeValue::s(p)));
    ASSERT_TRUE(r) << r.error().fmt();
  }
  std::vector<std::string> sort_keys(const std::vector<ItemRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.sk);
    return out;
  }

  TempDir dir_;
  std::optional<Storage> store_;
};

TEST_F(DataTable, PutGetDeleteAndSizes) {
  make("T");
  auto first = s().put_item_with_hash("T", "S:a", "", "{\"v\":1}", 7, "abcdef");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), std::nullopt);
  EXPECT_EQ(sqlite_cli(file(), "SELECT cached_at IS NULL, hash_prefix, item_size FROM \"T\""),
            "1|abcdef|7\n");
  // put_item_with_hash has no argument for cached_at, so the value is set from outside; the
  // rewrite below must change the text and leave it alone. 12.5 is exact in binary and so prints
  // back unchanged.
  ASSERT_EQ(sqlite_cli(file(), "UPDATE \"T\" SET cached_at = 12.5"), "");
  auto second = s().put_item_with_hash("T", "S:a", "", "{\"v\":2}", 8, "abcdef");
  EXPECT_EQ(second.value(), "{\"v\":1}");
  EXPECT_EQ(sqlite_cli(file(), "SELECT cached_at, item_json FROM \"T\""), "12.5|{\"v\":2}\n");
  // A stored row of another hash prefix takes the new one, and still keeps its cached_at.
  ASSERT_EQ(sqlite_cli(file(), "UPDATE \"T\" SET hash_prefix = 'stale'"), "");
  EXPECT_EQ(s().put_item_with_hash("T", "S:a", "", "{\"v\":2}", 8, "abcdef").value(), "{\"v\":2}");
  EXPECT_EQ(sqlite_cli(file(), "SELECT cached_at, hash_prefix, item_size, count(*) FROM \"T\""),
            "12.5|abcdef|8|1\n");
  EXPECT_EQ(s().get_item("T", "S:a", "").value(), "{\"v\":2}");
  // An empty key text given as a view without storage is still the empty text, not NULL.
  EXPECT_EQ(s().get_item("T", "S:a", std::string_view{}).value(), "{\"v\":2}");
  EXPECT_EQ(s().get_item_size("T", "S:a", std::string_view{}).value(), 8);
  EXPECT_EQ(s().get_partition_size("T", "S:a").value(), 8);
  EXPECT_EQ(s().get_partition_size("T", "S:none").value(), 0);
  EXPECT_EQ(s().delete_item("T", "S:a", "").value(), "{\"v\":2}");
  EXPECT_EQ(s().delete_item("T", "S:a", "").value(), std::nullopt);
  EXPECT_EQ(s().get_item("T", "S:a", "").value(), std::nullopt);
  EXPECT_EQ(s().count_items("T").value(), 0);
}

TEST_F(DataTable, WriteWithoutThePreviousTextLeavesTheSameRows) {
  // put_item_row is put_item_with_hash without reading the replaced text: the rows after
  // the same writes (new row, rewrite in place, prefix change) are the same.
  using Write = std::function<errors::Status(Storage&, const std::string&, std::string_view, std::string_view,
                                             std::int64_t, std::string_view)>;
  // Each entry names the table it writes to, so the two ways of writing leave separate tables that
  // are compared with one expected text.
  const std::vector<std::pair<std::string, Write>> writes = {
      {"WithPrevious",
       [](Storage& st, const std::string& t, std::string_view pk, std::string_view json, std::int64_t size,
          std::string_view prefix) -> errors::Status {
         QV_TRY(st.put_item_with_hash(t, pk, "", json, size, prefix));
         return {};
       }},
      {"WithoutPrevious",
       [](Storage& st, const std::string& t, std::string_view pk, std::string_view json, std::int64_t size,
          std::string_view prefix) { return st.put_item_row(t, pk, "", json, size, prefix); }},
  };
  for (const auto& [t, write] : writes) {
    SCOPED_TRACE(t);
    make(t);
    ASSERT_TRUE(write(s(), t, "S:a", "{\"v\":1}", 7, "abcdef"));
    ASSERT_TRUE(write(s(), t, "S:b", "{\"w\":1}", 7, "bbbbbb"));
    // Sets cached_at on S:a and S:b; S:c is written later and so shows an empty column for it in
    // the expected text.
    ASSERT_EQ(sqlite_cli(file(), "UPDATE \"" + t + "\" SET cached_at = 12.5"), "");
    ASSERT_TRUE(write(s(), t, "S:a", "{\"v\":2}", 8, "abcdef"));   // in place
    ASSERT_TRUE(write(s(), t, "S:b", "{\"w\":2}", 9, "cccccc"));   // another prefix
    ASSERT_TRUE(write(s(), t, "S:c", "{\"x\":1}", 10, "dddddd"));  // new
    EXPECT_EQ(sqlite_cli(file(), "SELECT pk, item_json, item_size, cached_at, hash_prefix FROM \"" + t +
                                     "\" ORDER BY pk"),
              "S:a|{\"v\":2}|8|12.5|abcdef\nS:b|{\"w\":2}|9|12.5|cccccc\nS:c|{\"x\":1}|10||dddddd\n");
  }
}

TEST_F(DataTable, BatchRowsKeepTheirCachedAt) {
  make("T");
  ASSERT_TRUE(s().put_base_items("T", {}));
  ASSERT_TRUE(s().put_base_items("T", {{"S:a", "", "{}", 3, 99.25, "000111"},
                                      {"S:b", "", "{}", 4, std::nullopt, "000222"}}));
  EXPECT_EQ(sqlite_cli(file(), "SELECT pk, cached_at, hash_prefix FROM \"T\" ORDER BY pk"),
            "S:a|99.25|000111\nS:b||000222\n");
  EXPECT_EQ(s().count_items("T").value(), 2);
  EXPECT_FALSE(s().put_base_items("Missing", {}));
}

TEST_F(DataTable, ExistenceFollowsTheCatalogueNotTheDataTable) {
  ASSERT_TRUE(s().create_data_table("Orphan"));
  // Only the data table was created and no metadata was inserted, so table_exists answers false,
  // though a second create finds the SQL table.
  EXPECT_FALSE(s().table_exists("Orphan").value());
  auto again = s().create_data_table("Orphan");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().fmt().find("already exists"), std::string::npos);
  ASSERT_TRUE(s().drop_data_table("Orphan"));
  ASSERT_TRUE(s().drop_data_table("Orphan"));
  auto missing = s().get_item("Orphan", "S:a", "");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().fmt().find("no such table"), std::string::npos);
}

TEST_F(DataTable, NameWithADoubleQuoteWorksEverywhere) {
  // A double quote ends a quoted SQL identifier unless it is doubled, so the calls below put such
  // a table name through writes, reads, scans, sums and drops, and an index name gets the same
  // trial.
  const std::string t = "we\"ird";
  make(t);
  put(t, "p", "a");
  put(t, "p", "b");
  EXPECT_TRUE(s().get_item(t, "S:p", "S:a").value());
  EXPECT_EQ(s().query_items(t, "S:p", {}).value().size(), 2u);
  ScanParams seg;
  seg.segment = 0;
  seg.total_segments = 1;
  // No start_hash_prefix is given; the start row still exists, so its stored prefix can be used.
  // One of the two rows comes after it.
  seg.start_pk = "S:p";
  seg.start_sk = "S:a";
  EXPECT_EQ(s().scan_items(t, seg).value().size(), 1u);
  EXPECT_EQ(s().count_items(t).value(), 2);
  EXPECT_EQ(s().get_partition_size(t, "S:p").value(), 20);
  ASSERT_TRUE(s().create_index_table(t, storage::IndexKind::Gsi, "g\"i"));
  ASSERT_TRUE(s().insert_index_item(t, storage::IndexKind::Gsi, "g\"i", "S:x", "", "S:p", "S:a", "{}"));
  EXPECT_EQ(s().query_index_items(t, storage::IndexKind::Gsi, "g\"i", "S:x", {}).value().size(), 1u);
  ASSERT_TRUE(s().delete_index_item(t, storage::IndexKind::Gsi, "g\"i", "S:p", "S:a"));
  ASSERT_TRUE(s().drop_index_table(t, storage::IndexKind::Gsi, "g\"i"));
  EXPECT_TRUE(s().delete_item(t, "S:p", "S:b").value());
  ASSERT_TRUE(s().drop_data_table(t));
}

TEST_F(DataTable, QueriesInSortKeyOrderBothWays) {
  make("T");
  for (const char* sk : {"m", "a", "z", "c"}) put("T", "p", sk);
  put("T", "other", "b");
  QueryParams q;
  EXPECT_EQ(sort_keys(s().query_items("T", "S:p", q).value()),
            (std::vector<std::string>{"S:a", "S:c", "S:m", "S:z"}));
  q.forward = false;
  // The start row itself is left out and the query goes on towards smaller keys: from S:m to S:c
  // and S:a.
  q.start_sk = "S:m";
  EXPECT_EQ(sort_keys(s().query_items("T", "S:p", q).value()),
            (std::vector<std::string>{"S:c", "S:a"}));
  q.forward = true;
  q.start_sk = "S:c";
  q.limit = 1;
  EXPECT_EQ(sort_keys(s().query_items("T", "S:p", q).value()), (std::vector<std::string>{"S:m"}));
  // A limit of 0 means no rows, not no limit.
  q.limit = 0;
  EXPECT_TRUE(s().query_items("T", "S:p", q).value().empty());
  // A visitor may stop early; rows come one at a time.
  int seen = 0;
  // The visitor returns true to go on. Its second call compares 2 < 2, returns false, and the two
  // remaining rows are not delivered.
  ASSERT_TRUE(s().query_items_each("T", "S:p", {}, [&](ItemRow&&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

TEST_F(DataTable, BeginsWithIsByteExactAndCaseSensitive) {
  make("T");
  // The keys are picked to catch a plain LIKE pattern: there % and _ are wildcards, and SQLite's
  // LIKE ignores ASCII case by default, so a_ would also match abc, and ABC would also match abcd.
  for (const char* sk : {"abc", "ABCD", "abx", "abcd", "a%c", "a_c", "axc", "ab"}) put("T", "p", sk);
  auto with_prefix = [&](const std::string& prefix) {
    auto f = storage::sql_builders::sort_key_begins_with("S:" + prefix, 2);
    QueryParams q;
    q.sk_condition = f.sql;
    q.sk_values = f.values;
    return sort_keys(s().query_items("T", "S:p", q).value());
  };
  EXPECT_EQ(with_prefix("abc"), (std::vector<std::string>{"S:abc", "S:abcd"}));
  EXPECT_EQ(with_prefix("ABC"), (std::vector<std::string>{"S:ABCD"}));
  EXPECT_EQ(with_prefix("a%"), (std::vector<std::string>{"S:a%c"}));
  EXPECT_EQ(with_prefix("a_"), (std::vector<std::string>{"S:a_c"}));
  EXPECT_EQ(with_prefix("").size(), 8u);
}

TEST_F(DataTable, UnsegmentedScanPagesContinueAfterADeletedStartRow) {
  make("T");
  for (int i = 0; i < 10; ++i) put("T", "p" + std::to_string(i), "s");
  ScanParams p;
  p.limit = 4;
  auto page = s().scan_items("T", p).value();
  ASSERT_EQ(page.size(), 4u);
  // The start pair marks a position, not a row to look up: after p0 to p3 are read and p3 is
  // deleted, the next page still begins at p4 and holds p4 to p7.
  ASSERT_TRUE(s().delete_item("T", page.back().pk, page.back().sk));
  p.start_pk = page.back().pk;
  p.start_sk = page.back().sk;
  auto next = s().scan_items("T", p).value();
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next.front().pk, "S:p4");
}

// Every row exactly once over all segments and pages, also when each page's rows are deleted
// before the next page is read (the start row then no longer exists).
void check_segments_cover_every_row(Storage& s, std::uint32_t total, bool delete_pages) {
  // All runs share one store, so the segment count and the mode make the table name unique, such
  // as Seg7 and Seg7d.
  const std::string t = "Seg" + std::to_string(total) + (delete_pages ? "d" : "");
  ASSERT_TRUE(s.insert_table_metadata(table(t)));
  ASSERT_TRUE(s.create_data_table(t));
  std::vector<BaseItemRow> rows;
  for (int i = 0; i < 240; ++i) {
    // Sixty partitions of four rows each: part0 holds rows 0, 60, 120 and 180. With pages of seven
    // rows, a page end can fall inside a partition, where the start sort key decides what comes
    // next.
    std::string p = "part" + std::to_string(i % 60);
    rows.push_back({"S:" + p, "S:" + std::to_string(i), "{\"p\":{\"S\":\"" + p + "\"}}", 1,
                    std::nullopt, compute_hash_prefix(AttributeValue::s(p))});
  }
  ASSERT_TRUE(s.put_base_items(t, rows));
  std::map<std::pair<std::string, std::string>, int> seen;
  std::map<std::string, std::set<std::uint32_t>> segments_of_partition;
  for (std::uint32_t seg = 0; seg < total; ++seg) {
    ScanParams p;
    p.segment = seg;
    p.total_segments = total;
    p.limit = 7;
    while (true) {
      auto page = s.scan_items(t, p);
      ASSERT_TRUE(page) << page.error().fmt();
      for (const auto& r : page.value()) {
        ++seen[{r.pk, r.sk}];
        segments_of_partition[r.pk].insert(seg);
        if (delete_pages) ASSERT_TRUE(s.delete_item(t, r.pk, r.sk));
      }
      // A page shorter than the limit is the last one. When the rows of a segment are a multiple
      // of seven, one more read returns an empty page and ends the loop.
      if (page.value().size() < 7) break;
      const auto& last = page.value().back();
      p.start_pk = last.pk;
      p.start_sk = last.sk;
      // Computed from the key and not read from the row, which may be deleted by now. substr(2)
      // removes the S: tag, as the prefix covers the bare text.
      p.start_hash_prefix = compute_hash_prefix(AttributeValue::s(last.pk.substr(2)));
    }
  }
  EXPECT_EQ(seen.size(), rows.size()) << total;
  for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key.first << " " << key.second;
  for (const auto& [pk, segs] : segments_of_partition) EXPECT_EQ(segs.size(), 1u) << pk;
}

TEST_F(DataTable, SegmentsHoldEveryRowExactlyOnce) {
  // Segments are cut by three hex digits, which have 16 * 16 * 16 = 4096 values. 3 and 7 do not
  // divide that evenly, and 5000 asks for more segments than there are values, so some must come
  // back empty.
  for (std::uint32_t total : {1u, 2u, 3u, 7u, 4096u, 5000u}) {
    check_segments_cover_every_row(s(), total, false);
    check_segments_cover_every_row(s(), total, true);
  }
}

TEST_F(DataTable, SegmentedScanWithoutTheStartPrefixStopsAtADeletedStartRow) {
  // The stored-row lookup is kept for callers that cannot supply the prefix; it finds no
  // row once the start row is gone, which is why callers pass start_hash_prefix.
  make("T");
  for (int i = 0; i < 5; ++i) put("T", "q" + std::to_string(i), "s");
  ScanParams p;
  p.segment = 0;
  p.total_segments = 1;
  p.limit = 2;
  auto page = s().scan_items("T", p).value();
  ASSERT_EQ(page.size(), 2u);
  ASSERT_TRUE(s().delete_item("T", page[1].pk, page[1].sk));
  p.start_pk = page[1].pk;
  p.start_sk = page[1].sk;
  EXPECT_TRUE(s().scan_items("T", p).value().empty());
  p.start_hash_prefix = compute_hash_prefix(AttributeValue::s(page[1].pk.substr(2)));
  EXPECT_EQ(s().scan_items("T", p).value().size(), 2u);
}

TEST_F(DataTable, RowsWithoutAPrefixBelongToNoSegment) {
  make("T");
  // The empty prefix has no digits to place the row by, so even a single segment spanning the
  // table leaves it out; a scan without segments still returns it.
  ASSERT_TRUE(s().put_item_with_hash("T", "S:a", "", "{}", 1, ""));
  ScanParams p;
  EXPECT_EQ(s().scan_items("T", p).value().size(), 1u);
  p.segment = 0;
  p.total_segments = 1;
  EXPECT_TRUE(s().scan_items("T", p).value().empty());
}

TEST_F(DataTable, WriteWaitsForAnotherProcessThenFailsAsBusy) {
  make("T");
  // The sqlite3 CLI takes the write lock and holds it while we try to write.
  const std::string cmd = "sqlite3 " + testing::shell_quote(file()) + " >/dev/null 2>&1";
  FILE* cli = popen(cmd.c_str(), "w");
  ASSERT_NE(cli, nullptr);
  fputs("BEGIN IMMEDIATE;\nINSERT INTO _config VALUES ('held', 'x');\n", cli);
  // Without the flush the commands could stay in this process's buffer and the CLI would take no
  // lock.
  fflush(cli);
  // Wait until the CLI really holds the lock: a probe connection without a busy timeout
  // then fails to begin a write at once.
  for (int i = 0; i < 100; ++i) {
    sqlite3* probe = nullptr;
    sqlite3_open(file().c_str(), &probe);
    // When the lock is still free, the probe takes it and gives it back at once, so it leaves
    // nothing behind; the loop retries every 50 ms for about 5 seconds at most.
    const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(probe);
    if (rc == SQLITE_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto start = std::chrono::steady_clock::now();
  auto r = s().put_item_with_hash("T", "S:a", "", "{}", 1, "000000");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The CLI is told to stop before the first ASSERT on the result, since a failing ASSERT returns
  // at once and would leave it running. pclose waits for its end, so the lock is gone before the
  // last write.
  fputs("ROLLBACK;\n.quit\n", cli);
  pclose(cli);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().sqlite_failure(), nullptr);
  EXPECT_EQ(r.error().sqlite_failure()->primary_code(), SQLITE_BUSY);
  EXPECT_EQ(storage::operation_error(r.error()).fmt(), "backend: database is locked or busy");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  // Once the lock is gone, the write goes through.
  EXPECT_TRUE(s().put_item_with_hash("T", "S:a", "", "{}", 1, "000000"));
}

TEST_F(DataTable, Transactions) {
  make("T");
  ASSERT_TRUE(s().begin_transaction());
  put("T", "a", "1");
  ASSERT_TRUE(s().rollback_transaction());
  EXPECT_EQ(s().count_items("T").value(), 0);
  ASSERT_TRUE(s().begin_transaction());
  put("T", "a", "1");
  ASSERT_TRUE(s().commit_transaction());
  EXPECT_EQ(sqlite_cli(file(), "SELECT count(*) FROM \"T\""), "1\n");
  // A store validation is reported unchanged.
  auto v = s().create_data_table("_tables");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(storage::operation_error(v.error()).kind(), errors::ErrorKind::Validation);
}

}  // namespace
}  // namespace tessaloy::storage

namespace tessaloy::storage {
namespace {

// The figures DescribeTable answers are kept between calls only while nothing changed:
// not by this connection, and not by another one (here the sqlite3 program).
TEST_F(DataTable, TableFiguresFollowWritesOfEveryConnection) {
  make("T");
  EXPECT_EQ(s().table_figures("T").value().size_bytes, 0);
  put("T", "a", "1");
  put("T", "b", "1");
  auto f = s().table_figures("T").value();
  EXPECT_EQ(f.item_count, 2);
  EXPECT_EQ(f.size_bytes, 20);
  // Written by another process: the store has made no change of its own since the last answer and
  // must still notice this one, giving 20 + 7 = 27.
  ASSERT_EQ(sqlite_cli(file(), "INSERT INTO \"T\" (pk, sk, item_json, item_size) VALUES ('S:c', 'S:1', '{}', 7)"), "");
  f = s().table_figures("T").value();
  EXPECT_EQ(f.item_count, 3);
  EXPECT_EQ(f.size_bytes, 27);
  ASSERT_TRUE(s().begin_transaction());
  put("T", "d", "1");
  // Inside the transaction the figure includes the uncommitted row, 27 + 10; after the rollback
  // that answer must not be kept.
  EXPECT_EQ(s().table_figures("T").value().size_bytes, 37);
  ASSERT_TRUE(s().rollback_transaction());
  EXPECT_EQ(s().table_figures("T").value().size_bytes, 27);
}

}  // namespace
}  // namespace tessaloy::storage
