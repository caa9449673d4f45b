/*
 * Runs HistoryDb against real SQLite files in temporary folders, covering schema, upgrade,
 * permissions, round trips, filters, deletes and failure texts. Most tests write through the
 * connection the fixture opened and read back through query, while the sqlite3 shell plays a
 * second program that inspects or alters the same file, so that command must be installed. Query
 * results come newest first, so the timestamps given to entry() decide every expected order. Error
 * texts are compared whole, prefix and cause together, so a reworded message in the database layer
 * fails here.
 */
#include "src/commands/history/history_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "common/json/writer.h"
#include "src/commands/history/history_test_util.h"

namespace quorvane::commands::history {

// Reaches the connection's lock the way a faulting operation would.
struct HistoryDbTestAccess {
  // The exception thrown by the callable does not escape: locked returns it as an error made of
  // the given prefix and the exception's text, here "Failed to insert history entry: boom". The
  // lock counts as broken from then on, so use this only on a database the test no longer needs.
  static common::Status fault_inside_lock(HistoryDb& db) {
    return db.locked<common::Status>("Failed to insert history entry: ",
                                     []() -> common::Status { throw std::runtime_error("boom"); });
  }
};

namespace {

using testing::sqlite3_cli, testing::TempDir;

// Builds on entry_of and also fills is_read and duration_ms, so that a row looks like one a real
// operation left. The fixed 12 reappears as durationMs in the JSON expected by the round-trip
// test.
OperationHistoryEntry entry(std::string id, std::uint64_t ts, std::string profile,
                            std::string table, std::string type) {
  OperationHistoryEntry e =
      testing::entry_of(std::move(id), ts, std::move(profile), std::move(table), std::move(type));
  // Derived from the type so the two fields cannot disagree: "queryIndex" gives true, while "put"
  // or "update" gives false.
  e.is_read = e.operation_type == "scan" || e.operation_type == "query" ||
              e.operation_type == "getItem" || e.operation_type == "queryIndex";
  e.duration_ms = 12;
  return e;
}

std::vector<std::string> ids_of(const std::vector<OperationHistoryEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

class HistoryDbTest : public testing::HistoryDbFixture {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which runs on without the row;
  // the insert error printed here is then the first cause to look at.
  void add(const OperationHistoryEntry& e) {
    auto r = db_->insert(e);
    ASSERT_TRUE(r) << r.error();
  }
  // ASSERT cannot be used in a function that returns a value, hence EXPECT and an empty list on
  // failure. A test that expects an empty list still fails when the query itself failed, because
  // the EXPECT has already recorded it.
  std::vector<std::string> query_ids(const HistoryQuery& q) {
    auto rows = db_->query(q);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? ids_of(*rows) : std::vector<std::string>{};
  }

};

TEST_F(HistoryDbTest, NewFileHasTheTableAndIndexesAsTheSqliteShellSeesThem) {
  // The column order matters beyond this test: rows inserted through the shell elsewhere list
  // their 13 values by position. The id shows notnull 0 although it is the key, since SQLite
  // implies NOT NULL only for INTEGER primary keys of ordinary tables.
  auto cols = sqlite3_cli(path_, "PRAGMA table_info(operation_history);");
  ASSERT_EQ(cols.status, 0) << cols.out;
  // cid|name|type|notnull|default|pk
  EXPECT_EQ(cols.out,
            "0|id|TEXT|0||1\n"
            "1|timestamp|INTEGER|1||0\n"
            "2|profile|TEXT|1||0\n"
            "3|table_name|TEXT|1||0\n"
            "4|operation_type|TEXT|1||0\n"
            "5|is_read|INTEGER|1||0\n"
            "6|duration_ms|INTEGER|1||0\n"
            "7|consumed_rcu|REAL|0||0\n"
            "8|consumed_wcu|REAL|0||0\n"
            "9|item_count|INTEGER|0||0\n"
            "10|scanned_count|INTEGER|0||0\n"
            "11|replay_params|TEXT|0||0\n"
            "12|error|TEXT|0||0\n");

  // The shell prints the CREATE statements as SQLite stored them, so spacing and spelling count.
  // Searching for each statement, rather than comparing the whole output, leaves room for further
  // objects in the schema.
  auto schema = sqlite3_cli(path_, ".schema");
  ASSERT_EQ(schema.status, 0) << schema.out;
  EXPECT_NE(schema.out.find("CREATE TABLE operation_history ("), std::string::npos) << schema.out;
  EXPECT_NE(schema.out.find("CREATE INDEX idx_history_profile ON operation_history(profile);"),
            std::string::npos) << schema.out;
  EXPECT_NE(schema.out.find("CREATE INDEX idx_history_profile_table ON "
                            "operation_history(profile, table_name);"),
            std::string::npos) << schema.out;
  EXPECT_NE(schema.out.find("CREATE INDEX idx_history_timestamp ON "
                            "operation_history(timestamp DESC);"),
            std::string::npos) << schema.out;

  // The descending order is real, not only text: index_xinfo's desc column is 1.
  auto desc = sqlite3_cli(path_, "SELECT name, desc FROM pragma_index_xinfo('idx_history_timestamp') WHERE cid >= 0;");
  // For an index, index_xinfo also lists the row id, with cid -1; the WHERE clause drops it and
  // leaves the one declared column.
  EXPECT_EQ(desc.out, "timestamp|1\n");
}

TEST_F(HistoryDbTest, ReopeningKeepsTheRows) {
  add(entry("a", 1, "default", "t", "put"));
  // The fixture's pointer is the only owner, so this closes the first connection and the row below
  // can come only from the file.
  db_.reset();
  auto again = HistoryDb::open(path_);
  ASSERT_TRUE(again) << again.error();
  auto rows = (*again)->query({});
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids_of(*rows), std::vector<std::string>{"a"});
}

// A file written before the error column existed keeps working: it gains the column, its
// rows read as operations that succeeded, and new rows keep their failure text.
TEST(HistoryDbOpenTest, AnOlderFileGainsTheErrorColumn) {
  // A plain TEST, since the fixture would already have created a file with the current schema at
  // this path.
  TempDir dir;
  auto file = dir.path() / "history.db";
  // The twelve columns of the older layout, without error, and one row with a value for each. The
  // shell writes them so that HistoryDb first meets the file in this state.
  ASSERT_EQ(sqlite3_cli(file,
                        "CREATE TABLE operation_history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, "
                        "profile TEXT NOT NULL, table_name TEXT NOT NULL, operation_type TEXT NOT NULL, "
                        "is_read INTEGER NOT NULL, duration_ms INTEGER NOT NULL, consumed_rcu REAL, consumed_wcu REAL, "
                        "item_count INTEGER, scanned_count INTEGER, replay_params TEXT);"
                        "INSERT INTO operation_history VALUES ('old', 1, 'p', 't', 'put', 0, 2, NULL, NULL, NULL, NULL, NULL);")
                .status,
            0);
  auto db = HistoryDb::open(file);
  ASSERT_TRUE(db) << db.error();
  OperationHistoryEntry failed;
  failed.id = "new";
  failed.timestamp = 2;
  failed.profile = "p";
  failed.table_name = "t";
  failed.operation_type = "batchWrite";
  failed.error = "One or more parameter values were invalid: Type mismatch for key pk";
  ASSERT_TRUE((*db)->insert(failed));
  auto rows = (*db)->query({});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // With timestamp 2 against 1 the new row comes first. Comparing the whole entry shows that the
  // failure text went into the added column and that no neighbouring column shifted.
  EXPECT_EQ((*rows)[0], failed);
  EXPECT_EQ((*rows)[1].id, "old");
  EXPECT_FALSE((*rows)[1].error);
  // Opening again does not add it twice.
  db->reset();
  // SQLite refuses to add a column whose name is already there, so this open succeeds only if the
  // upgrade step copes with a file that has been upgraded before.
  EXPECT_TRUE(HistoryDb::open(file));
}

// Under the usual umask the history file is the owner's alone, and an older wider one is
// narrowed when it is opened.
TEST(HistoryDbOpenTest, TheFileIsOwnerOnly) {
  TempDir dir;
  // The umask belongs to the whole process, hence the saved value. With 022 a database file made
  // by SQLite's defaults would be 0644, so the 0600 found below has to come from open itself.
  mode_t old_mask = ::umask(022);
  auto file = dir.path() / "history.db";
  ASSERT_TRUE(HistoryDb::open(file));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also carries the file type; the mask keeps the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Widens the existing file to 0644, so the second open must narrow a file it did not create.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  ASSERT_TRUE(HistoryDb::open(file));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

TEST(HistoryDbOpenTest, FailuresNameTheirStep) {
  TempDir dir;
  // The parent folder is absent and open does not create it, so the failure belongs to the opening
  // step.
  auto missing = HistoryDb::open(dir.path() / "no-such-dir" / "history.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open history database: unable to open database file");

  auto junk = dir.path() / "history.db";
  // The stream is a temporary, flushed and closed at the end of this statement, so the text is on
  // disk before open. SQLite reads the header only when a statement first needs the file, which is
  // why this failure is named after the schema step and not after opening.
  std::ofstream(junk) << "this is not a database, but it is long enough to have a header....";
  auto bad = HistoryDb::open(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to initialize history schema: file is not a database");
}

TEST_F(HistoryDbTest, EntryRoundTripsThroughTheRowAndItsJson) {
  // The timestamp needs more than 32 bits, so a narrowed column or binding would show. Of the
  // optional measures only consumed_wcu stays unset, to prove that an absent value survives next
  // to present ones.
  OperationHistoryEntry full = entry("0f8fad5b-d9cb-469f-a165-70867728950e", 1734300000123,
                                     "localdb:abc", "Orders", "queryIndex");
  full.duration_ms = 87;
  full.consumed_rcu = 0.5;
  full.item_count = 3;
  full.scanned_count = 10;
  ReplayParams p;
  p.index_name = "byCustomer";
  p.key_condition_expression = "customer = :c";
  p.expression_attribute_values = common::json::Value{{":c", "C-42"}};
  p.limit = 50;
  p.scan_index_forward = false;
  full.replay_params = p;
  add(full);
  // The counterpart with every optional field absent; its timestamp of 5 puts it second.
  OperationHistoryEntry bare = entry("b", 5, "default", "Orders", "put");
  add(bare);

  auto rows = db_->query({});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], full);
  EXPECT_EQ((*rows)[1], bare);

  // Key names are camelCase in a fixed order, and an unset optional is written as null instead of
  // being left out. The comparison is of text, so reordering the keys in to_value fails here even
  // though the JSON would mean the same.
  EXPECT_EQ(common::json::to_string((*rows)[0].to_value()),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","timestamp":1734300000123,)"
            R"("profile":"localdb:abc","tableName":"Orders","operationType":"queryIndex",)"
            R"("isRead":true,"durationMs":87,"consumedRcu":0.5,"consumedWcu":null,)"
            R"("itemCount":3,"scannedCount":10,"replayParams":{"indexName":"byCustomer",)"
            R"("keyConditionExpression":"customer = :c","filterExpression":null,)"
            R"("projectionExpression":null,"expressionAttributeValues":{":c":"C-42"},)"
            R"("expressionAttributeNames":null,"limit":50,"scanIndexForward":false},"error":null})");
  EXPECT_EQ(common::json::to_string((*rows)[1].to_value()),
            R"({"id":"b","timestamp":5,"profile":"default","tableName":"Orders",)"
            R"("operationType":"put","isRead":false,"durationMs":12,"consumedRcu":null,)"
            R"("consumedWcu":null,"itemCount":null,"scannedCount":null,"replayParams":null,"error":null})");

  // The stored columns, as another program reads them.
  auto stored = sqlite3_cli(path_,
                            "SELECT is_read, typeof(consumed_rcu), consumed_wcu IS NULL, "
                            "replay_params FROM operation_history WHERE id LIKE '0f8f%';");
  // The absent write units are stored as NULL, not as 0, and the parameters as JSON text in the
  // same form that to_value gives them. Any other reader of the file depends on this layout.
  EXPECT_EQ(stored.out,
            "1|real|1|{\"indexName\":\"byCustomer\",\"keyConditionExpression\":\"customer = :c\","
            "\"filterExpression\":null,\"projectionExpression\":null,"
            "\"expressionAttributeValues\":{\":c\":\"C-42\"},\"expressionAttributeNames\":null,"
            "\"limit\":50,\"scanIndexForward\":false}\n");
}

TEST_F(HistoryDbTest, DuplicateIdIsRefusedByThePrimaryKey) {
  add(entry("same", 1, "default", "t", "put"));
  // The timestamp differs, so the id is the only thing that collides. The first row is not
  // replaced, and unlike an exception inside the lock this refusal leaves later calls working.
  auto again = db_->insert(entry("same", 2, "default", "t", "put"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Failed to insert history entry: UNIQUE constraint failed: operation_history.id");
  // The connection stays usable.
  EXPECT_EQ(query_ids({}), std::vector<std::string>{"same"});
}

// A fixture of known rows for the filters.
class HistoryQueryTest : public HistoryDbTest {
 protected:
  // The base SetUp must come first, because add needs the opened db_. Timestamps rise from 100 to
  // 500, so the newest-first order is the reverse of the insertion order.
  void SetUp() override {
    HistoryDbTest::SetUp();
    add(entry("scan-users", 100, "default", "Users", "scan"));
    add(entry("put-users", 200, "default", "Users", "put"));
    // The capital D keeps this row out of results for the profile "default", which shows that
    // profiles are compared case-sensitively while searches are not.
    add(entry("get-orders", 300, "Default", "Orders", "getItem"));
    OperationHistoryEntry q = entry("query-orders", 400, "default", "Orders", "query");
    ReplayParams p;
    p.key_condition_expression = "pk = :pk";
    p.expression_attribute_values = common::json::Value{{":pk", "Customer#77"}};
    q.replay_params = p;
    add(q);
    // The only row with a literal underscore in its table name: a search for "_" taken literally
    // would find this row alone, whereas the wildcard finds all five.
    add(entry("upd-odd", 500, "prod", "a_b", "update"));
  }
};

TEST_F(HistoryQueryTest, FiltersSearchLimitAndOffset) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    HistoryQuery q;
    V want;
  };
  const V all = {"upd-odd", "query-orders", "get-orders", "put-users", "scan-users"};
  // Unset and empty differ for a profile: unset means no filter, empty matches only rows with an
  // empty profile, of which there are none. For the search text, empty matches everything. In the
  // last case the profile and table leave put-users (200) and scan-users (100), both match "s",
  // the offset skips the first and the limit keeps the second.
  const Case cases[] = {
      {"no filter, newest first", {}, all},
      {"profile exact", {.profile = "default"}, {"query-orders", "put-users", "scan-users"}},
      {"profile case matters", {.profile = "DEFAULT"}, {}},
      {"empty profile is a real filter", {.profile = ""}, {}},
      {"profile and table", {.profile = "default", .table_name = "Orders"}, {"query-orders"}},
      {"table only", {.table_name = "Users"}, {"put-users", "scan-users"}},
      {"empty search matches all", {.search = ""}, all},
      {"percent matches any text", {.search = "%"}, all},
      {"underscore is a wildcard", {.search = "_"}, all},
      // The stored parameters always name "scanIndexForward", so every query row matches too.
      {"ascii case ignored", {.search = "SCAN"}, {"query-orders", "scan-users"}},
      {"ascii case ignored, type only", {.search = "GETITEM"}, {"get-orders"}},
      {"search in replay params", {.search = "customer#77"}, {"query-orders"}},
      {"search within table name", {.search = "rder"}, {"query-orders", "get-orders"}},
      {"search with profile", {.profile = "default", .search = "users"},
       {"put-users", "scan-users"}},
      {"no match", {.search = "nothing like it"}, {}},
      {"limit", {.limit = 2}, {"upd-odd", "query-orders"}},
      {"limit zero", {.limit = 0}, {}},
      {"negative limit is none", {.limit = -1}, all},
      {"offset with limit", {.limit = 2, .offset = 1}, {"query-orders", "get-orders"}},
      {"offset without limit", {.offset = 3}, {"put-users", "scan-users"}},
      {"offset past the end", {.offset = 10}, {}},
      {"everything at once",
       {.profile = "default", .table_name = "Users", .search = "s", .limit = 1, .offset = 1},
       {"scan-users"}},
  };
  // Queries change nothing, so all cases can share the one set of rows; the name tells which case
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(query_ids(c.q), c.want) << c.name;
  }
}

TEST_F(HistoryDbTest, OffsetTwentyLimitTenGivesTheTwentyFirstToThirtiethNewest) {
  // Each timestamp equals the entry's number, so e40 is the newest. The offset of 20 skips e40 to
  // e21, and the limit of 10 then takes e20 down to e11.
  for (int i = 1; i <= 40; ++i) add(entry("e" + std::to_string(i), i, "p", "t", "scan"));
  std::vector<std::string> want;
  for (int i = 20; i >= 11; --i) want.push_back("e" + std::to_string(i));
  EXPECT_EQ(query_ids({.limit = 10, .offset = 20}), want);
}

TEST_F(HistoryDbTest, UnreadableParametersGiveNullButUnreadableColumnsFailTheQuery) {
  add(entry("good", 1, "p", "t", "scan"));
  // Written through the shell to get rows with damaged contents: an empty text that is not JSON,
  // and valid JSON whose limit is a string where a number belongs. Neither may cost the user the
  // rest of the list.
  ASSERT_EQ(sqlite3_cli(path_,
                        "INSERT INTO operation_history VALUES "
                        "('empty', 2, 'p', 't', 'scan', 1, 3, NULL, NULL, NULL, NULL, '', NULL),"
                        "('wrong', 3, 'p', 't', 'scan', 7, 3, NULL, NULL, NULL, NULL, "
                        "'{\"limit\":\"5\"}', NULL);")
                .status,
            0);
  auto rows = db_->query({});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(ids_of(*rows), (std::vector<std::string>{"wrong", "empty", "good"}));
  // The whole parameter object is dropped, not just the limit that does not fit.
  EXPECT_FALSE((*rows)[0].replay_params);
  EXPECT_TRUE((*rows)[0].is_read);  // any integer but 0
  EXPECT_FALSE((*rows)[1].replay_params);

  // A count beyond 32 bits cannot be an entry: the whole query fails, no partial list.
  ASSERT_EQ(sqlite3_cli(path_,
                        "INSERT INTO operation_history VALUES "
                        "('big', 0, 'p', 't', 'scan', 1, 3, NULL, NULL, 3000000000, NULL, NULL, NULL);")
                .status,
            0);
  // 3000000000 exceeds the 32-bit maximum of 2147483647. With timestamp 0 the row sorts last, so
  // three readable rows come before it and are still not returned. The index in the message counts
  // from 0, making 9 the item_count column.
  auto failed = db_->query({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to read row: Integer 3000000000 out of range at index 9");
}

TEST_F(HistoryDbTest, DeletesOneByProfileAndAll) {
  add(entry("a", 1, "p1", "t", "put"));
  add(entry("b", 2, "p1", "t", "put"));
  add(entry("c", 3, "p2", "t", "put"));
  add(entry("d", 4, "p3", "t", "put"));

  // Deleting an id that is not there counts as success, so repeating a delete, as with "b" below,
  // is harmless.
  EXPECT_TRUE(db_->delete_entry("nope"));
  EXPECT_EQ(query_ids({}), (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_TRUE(db_->delete_entry("b"));
  EXPECT_TRUE(db_->delete_entry("b"));
  EXPECT_EQ(query_ids({}), (std::vector<std::string>{"d", "c", "a"}));

  // Given a profile, the function removes that profile's rows only; "a" is the last one left of
  // p1. A profile without rows is no error either.
  EXPECT_TRUE(clear_operation_history(*db_, std::string("p1")));
  EXPECT_TRUE(clear_operation_history(*db_, std::string("nobody")));
  EXPECT_EQ(query_ids({}), (std::vector<std::string>{"d", "c"}));
  EXPECT_TRUE(db_->delete_by_profile("p2"));
  EXPECT_EQ(query_ids({}), std::vector<std::string>{"d"});

  // No profile at all means every row goes, which makes nullopt very different from an unknown
  // name.
  EXPECT_TRUE(clear_operation_history(*db_, std::nullopt));
  EXPECT_EQ(query_ids({}), std::vector<std::string>{});
}

TEST_F(HistoryDbTest, AMissingTableFailsEachOperationWithItsOwnText) {
  // The table disappears behind the back of the open connection. SQLite notices the changed schema
  // at the next statement, so each call below meets the same cause and differs only in its prefix.
  ASSERT_EQ(sqlite3_cli(path_, "DROP TABLE operation_history;").status, 0);
  const std::string cause = "no such table: operation_history";
  auto ins = db_->insert(entry("a", 1, "p", "t", "put"));
  ASSERT_FALSE(ins);
  EXPECT_EQ(ins.error(), "Failed to insert history entry: " + cause);
  // The missing table is found while the statement is compiled, hence a text about preparing and
  // not about reading rows.
  auto q = db_->query({.profile = "p", .search = "x", .limit = 3});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), "Failed to prepare query: " + cause);
  auto d1 = db_->delete_entry("a");
  ASSERT_FALSE(d1);
  EXPECT_EQ(d1.error(), "Failed to delete history entry: " + cause);
  auto d2 = clear_operation_history(*db_, std::string("p"));
  ASSERT_FALSE(d2);
  EXPECT_EQ(d2.error(), "Failed to delete history: " + cause);
  // The same function as above but without a profile, and so another prefix: "clear" for
  // everything, "delete" for one profile.
  auto d3 = clear_operation_history(*db_, std::nullopt);
  ASSERT_FALSE(d3);
  EXPECT_EQ(d3.error(), "Failed to clear history: " + cause);

  // Opening again recreates what is missing.
  db_.reset();
  // Creating the schema is part of open, so a connection that is already open does not repair
  // itself; it has to be replaced.
  auto again = HistoryDb::open(path_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)->insert(entry("a", 1, "p", "t", "put")));
}

TEST_F(HistoryDbTest, AFaultInsideTheLockBreaksItForGood) {
  add(entry("a", 1, "p", "t", "put"));
  // The call that hits the fault reports its own prefix and cause; only the calls after it see the
  // broken lock.
  auto fault = HistoryDbTestAccess::fault_inside_lock(*db_);
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error(), "Failed to insert history entry: boom");

  // Insert, query and clear all return this same text without their own prefixes. The row written
  // before the fault cannot be read through this object any more.
  const std::string broken = "Lock error: poisoned lock: another task failed inside";
  auto ins = db_->insert(entry("b", 2, "p", "t", "put"));
  ASSERT_FALSE(ins);
  EXPECT_EQ(ins.error(), broken);
  auto q = db_->query({});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), broken);
  auto d = clear_operation_history(*db_, std::nullopt);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), broken);
}

TEST_F(HistoryDbTest, ValuesBeyondSqliteIntegersAreRefusedNotWrapped) {
  auto e = entry("huge", 1, "p", "t", "put");
  // 2^63 is one more than the largest signed 64-bit integer, so a plain cast would store a
  // negative duration. The message counts parameters from 1, which makes duration_ms the seventh,
  // unlike the column index in the row-reading error.
  e.duration_ms = 1ull << 63;
  auto r = db_->insert(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to insert history entry: integer 9223372036854775808 at parameter 7 is out "
            "of SQLite's range");
  // The refused entry leaves no row behind, and the connection still answers.
  EXPECT_EQ(query_ids({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane::commands::history
