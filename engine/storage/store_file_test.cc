// Opening, fixed tables, layout upgrades and the SQL function of the store file, checked
// against the sqlite3 CLI on real files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "engine/storage/hash_prefix.h"
#include "engine/storage/storage.h"
#include "engine/storage/testing.h"

namespace tessaloy::storage {
namespace {

using testing::sqlite_cli;
using testing::TempDir;

// A failed open is recorded with ADD_FAILURE, not ASSERT, because gtest's fatal assertions only
// work in functions that return void. The error's text then stands in the test log.
Storage open_ok(const std::string& path) {
  auto s = Storage::open(path);
  if (!s) ADD_FAILURE() << s.error().fmt();
  return std::move(s).value();
}

// One integer from a query on the store's own connection (for the SQL function).
errors::Result<std::int64_t> scalar(Storage& s, const char* sql) {
  // The result of the prepare is not looked at: on bad SQL `st` stays null, stepping a null
  // statement gives SQLITE_MISUSE, and the call ends in the same error branch as a failed step.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(s.raw_handle(), sql, -1, &st, nullptr);
  int rc = sqlite3_step(st);
  // The column has to be read before sqlite3_finalize, which ends the row's life; the message is
  // copied for the same reason, as later calls on the connection may replace it.
  std::int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  std::string msg = sqlite3_errmsg(s.raw_handle());
  sqlite3_finalize(st);
  // A query without rows ends in SQLITE_DONE and so counts as an error too, never as a silent 0.
  if (rc != SQLITE_ROW) return common::Err{errors::TessaloyError::internal_server_error(msg)};
  return v;
}

// The stores live in inner blocks so that each is closed before the CLI, a separate process, looks
// at the file.
TEST(StoreFile, NewFileIsLayout8InWalAndASecondOpenChangesNothing) {
  TempDir dir;
  const std::string f = dir.file("db.sqlite");
  { Storage s = open_ok(f); }
  // WAL mode is kept in the file itself, which is why another process can see it. The output has
  // one line per row, so this also shows that _config holds a single row.
  EXPECT_EQ(sqlite_cli(f, "PRAGMA journal_mode; SELECT value FROM _config"), "wal\n8\n");
  const std::string schema = sqlite_cli(f, ".schema");
  EXPECT_NE(schema.find("CREATE TABLE _stream_records"), std::string::npos);
  EXPECT_NE(schema.find("table_id TEXT"), std::string::npos);
  { Storage s = open_ok(f); }
  // Comparing the whole schema text catches a table, column or index added by the second open, not
  // just a changed version number.
  EXPECT_EQ(sqlite_cli(f, ".schema"), schema);
  EXPECT_EQ(sqlite_cli(f, "SELECT key, value FROM _config"), "schema_version|8\n");
}

// Both settings belong to a connection, not to the file, so they are read through the store's own
// handle; the CLI would report its own values.
TEST(StoreFile, SyncIsNormalAndBusyTimeoutIsSet) {
  auto s = Storage::memory();
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(s.value(), "PRAGMA synchronous").value(), 1);  // NORMAL
  // In milliseconds: a locked database is retried for up to five seconds.
  EXPECT_EQ(scalar(s.value(), "PRAGMA busy_timeout").value(), 5000);
}

TEST(StoreFile, Fnv1aHashFunction) {
  auto s = Storage::memory();
  ASSERT_TRUE(s);
  // 32-bit FNV-1a: the start value 2166136261 is XORed with the byte 97 and multiplied by 16777619
  // modulo 2^32, which gives 3826002220. Both expected values exceed a signed 32-bit integer, so
  // the function must return them as 64-bit ones.
  EXPECT_EQ(scalar(s.value(), "SELECT fnv1a_hash('a')").value(), 3826002220);
  EXPECT_EQ(scalar(s.value(), "SELECT fnv1a_hash('')").value(), 2166136261);
  // Arguments that are not text raise an SQL error instead of being converted, so scalar() sees no
  // row.
  EXPECT_FALSE(scalar(s.value(), "SELECT fnv1a_hash(NULL)"));
  EXPECT_FALSE(scalar(s.value(), "SELECT fnv1a_hash(1)"));
}

TEST(StoreFile, TextFileIsNotAValidDatabase) {
  TempDir dir;
  const std::string f = dir.file("notes.txt");
  // The stream is a temporary, so the text is flushed and the file closed at the end of this
  // statement, before the open below.
  std::ofstream(f) << "this is a plain text file, long enough to fill a SQLite header page.\n";
  auto s = Storage::open(f);
  ASSERT_FALSE(s);
  // This case has its own kind and message, unlike the plain Sqlite failure of a missing folder.
  EXPECT_EQ(s.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_EQ(s.error().fmt(),
            "Database file is encrypted or not a valid SQLite database. If encrypted, enable "
            "the `encryption` or `encryption-cc` feature and use Database::new_encrypted() with "
            "the correct key.");
  EXPECT_EQ(s.error().fmt().size(), 179u);
}

// SQLite creates a missing file but not a missing parent folder, so the open itself fails and its
// message is passed on behind "Internal error: ".
TEST(StoreFile, MissingFolderIsASqliteFailure) {
  auto s = Storage::open("/nonexistent-folder-for-tessaloy/x.sqlite");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), errors::ErrorKind::Sqlite);
  EXPECT_EQ(s.error().fmt(), "Internal error: unable to open database file");
}

TEST(StoreFile, MemoryStoresAreIndependent) {
  auto a = Storage::memory();
  auto b = Storage::memory();
  ASSERT_TRUE(a && b);
  TableMetadata m;
  m.table_name = "T";
  m.key_schema = "[]";
  m.attribute_definitions = "[]";
  // Only the metadata row is written, no data table, so table_exists is shown to answer from the
  // metadata.
  ASSERT_TRUE(a.value().insert_table_metadata(m));
  EXPECT_TRUE(a.value().table_exists("T").value());
  EXPECT_FALSE(b.value().table_exists("T").value());
}

// The oldest layout, as a file of that age holds it.
constexpr const char* kLayout1 =
    "CREATE TABLE _config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT INTO _config VALUES ('schema_version', '1');"
    "CREATE TABLE _tables (table_name TEXT PRIMARY KEY, key_schema TEXT NOT NULL, "
    "attribute_definitions TEXT NOT NULL, gsi_definitions TEXT, lsi_definitions TEXT, "
    "stream_enabled INTEGER DEFAULT 0, stream_view_type TEXT, stream_label TEXT, ttl_attribute "
    "TEXT, ttl_enabled INTEGER DEFAULT 0, created_at INTEGER NOT NULL, table_status TEXT NOT "
    "NULL DEFAULT 'ACTIVE', billing_mode TEXT DEFAULT 'PAY_PER_REQUEST', provisioned_throughput "
    "TEXT);"
    "CREATE TABLE _stream_records (id INTEGER PRIMARY KEY AUTOINCREMENT, table_name TEXT NOT "
    "NULL, event_name TEXT NOT NULL, keys_json TEXT NOT NULL, new_image TEXT, old_image TEXT, "
    "sequence_number TEXT NOT NULL, shard_id TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "INSERT INTO _tables (table_name, key_schema, attribute_definitions, gsi_definitions, "
    "created_at) VALUES ('Users', '[{\"AttributeName\":\"id\",\"KeyType\":\"HASH\"}]', "
    "'[{\"AttributeName\":\"id\",\"AttributeType\":\"S\"}]', "
    "'[{\"IndexName\":\"ByName\"},{\"NoName\":1}]', 1700000000);"
    "INSERT INTO _tables (table_name, key_schema, attribute_definitions, gsi_definitions, "
    "created_at) VALUES ('Broken', '[]', '[]', 'not json', 1700000001);"
    "CREATE TABLE \"Users\" (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT "
    "NULL, item_size INTEGER NOT NULL, PRIMARY KEY (pk, sk));"
    "INSERT INTO \"Users\" VALUES ('S:u1', '', '{\"id\":{\"S\":\"u1\"},\"n\":{\"S\":\"A\"}}', 4);"
    "INSERT INTO \"Users\" VALUES ('S:u2', '', '{\"id\":{\"S\":\"u2\"}}', 4);"
    "INSERT INTO _tables (table_name, key_schema, attribute_definitions, created_at) VALUES "
    "('Nums', '[{\"AttributeName\":\"n\",\"KeyType\":\"HASH\"}]', '[]', 1700000002);"
    "CREATE TABLE \"Nums\" (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT "
    "NULL, item_size INTEGER NOT NULL, PRIMARY KEY (pk, sk));"
    "INSERT INTO \"Nums\" VALUES ('N:any', '', '{\"n\":{\"N\":\"1.50\"}}', 2);"
    "CREATE TABLE \"Users::gsi::ByName\" (gsi_pk TEXT NOT NULL, gsi_sk TEXT NOT NULL DEFAULT '', "
    "table_pk TEXT NOT NULL, table_sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT NULL, "
    "PRIMARY KEY (gsi_pk, gsi_sk, table_pk, table_sk));";

// The fixture mixes good rows with awkward ones: 'Broken' has index definitions that are not JSON
// and no data table, and one index definition of 'Users' has no name. The upgrade has to get past
// them and still finish the other tables.
TEST(StoreFile, Layout1FileIsUpgradedInPlaceWithItsRowsReadable) {
  TempDir dir;
  const std::string f = dir.file("old.sqlite");
  // sqlite_cli merges standard error into its output, so an empty result means that each statement
  // of the fixture ran.
  ASSERT_EQ(sqlite_cli(f, kLayout1), "");
  Storage s = open_ok(f);
  EXPECT_EQ(sqlite_cli(f, "SELECT value FROM _config"), "8\n");
  // One line each for Broken, Nums and Users: a UUID in text form is 32 hex digits and 4 hyphens,
  // 36 characters.
  EXPECT_EQ(sqlite_cli(f, "SELECT length(table_id) FROM _tables ORDER BY table_name"),
            "36\n36\n36\n");
  // The stored pk is 'N:any' while the item holds 1.50, so the prefix must come from the item's
  // key attribute and not from the pk text. Writing the same number as 15E-1 shows that its
  // spelling does not change the hash.
  EXPECT_EQ(sqlite_cli(f, "SELECT hash_prefix FROM \"Nums\""),
            compute_hash_prefix(AttributeValue::n("15E-1")) + "\n");
  // Just one index is expected: neither the nameless definition nor the unreadable text of
  // 'Broken' yields one.
  EXPECT_EQ(sqlite_cli(f, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                          "'%base_key'"),
            "Users::gsi::ByName::base_key\n");
  // Every older row got the hash prefix of its partition key and a NULL cached_at.
  const std::string u1 = compute_hash_prefix(AttributeValue::s("u1"));
  const std::string u2 = compute_hash_prefix(AttributeValue::s("u2"));
  // The last column is the result of IS NULL, so 1 means that cached_at is empty.
  EXPECT_EQ(sqlite_cli(f, "SELECT pk, hash_prefix, cached_at IS NULL FROM \"Users\" ORDER BY pk"),
            "S:u1|" + u1 + "|1\nS:u2|" + u2 + "|1\n");
  auto meta = s.get_table_metadata("Users");
  // The first test is for a failed read, the second for a table without metadata.
  ASSERT_TRUE(meta && meta.value());
  EXPECT_EQ(meta.value()->table_status, "ACTIVE");
  EXPECT_FALSE(meta.value()->deletion_protection_enabled);
  ASSERT_TRUE(meta.value()->table_id);
  EXPECT_EQ(s.get_item("Users", "S:u1", "").value(), R"({"id":{"S":"u1"},"n":{"S":"A"}})");
  // The filled rows are found by a segmented scan.
  std::size_t found = 0;
  // The rows found are summed over the segments, so the test does not depend on which segment a
  // hash falls into.
  for (std::uint32_t seg = 0; seg < 4; ++seg) {
    ScanParams p;
    p.segment = seg;
    p.total_segments = 4;
    found += s.scan_items("Users", p).value().size();
  }
  EXPECT_EQ(found, 2u);
  // Layout 1 creates _stream_records without user_identity, so finding it proves that the upgrade
  // added the column.
  EXPECT_EQ(sqlite_cli(f, "PRAGMA table_info(_stream_records)").find("user_identity") !=
                std::string::npos,
            true);
}

// A version that is no number, or no version row at all, ends at 8 again, while a number above 8
// is left alone and the open still succeeds. The file already has its layout-8 tables, so whatever
// the open runs must cope with them.
TEST(StoreFile, VersionTextsOutsideTheChain) {
  struct Case {
    const char* setup;  // run after a fresh layout-8 file exists
    const char* expected_version;
  };
  for (const Case& c :
       {Case{"UPDATE _config SET value = 'abc'", "8\n"}, Case{"UPDATE _config SET value = ''", "8\n"},
        Case{"DELETE FROM _config", "8\n"}, Case{"UPDATE _config SET value = '9'", "9\n"}}) {
    // A new folder for each case keeps one case's version from reaching the next.
    TempDir dir;
    const std::string f = dir.file("v.sqlite");
    { Storage s = open_ok(f); }
    ASSERT_EQ(sqlite_cli(f, c.setup), "");
    { Storage s = open_ok(f); }
    EXPECT_EQ(sqlite_cli(f, "SELECT value FROM _config WHERE key = 'schema_version'"),
              c.expected_version)
        << c.setup;
  }
}

TEST(StoreFile, ParseVersionReadsOnlyPlainIntegers) {
  // Indirectly through the file: a version of 7 runs only the last upgrade, which fills a
  // missing table_id.
  TempDir dir;
  const std::string f = dir.file("v7.sqlite");
  { Storage s = open_ok(f); }
  // Only the number is set back; the tables keep their layout-8 form. The insert leaves out
  // table_id, giving the last upgrade a row to fill.
  ASSERT_EQ(sqlite_cli(f, "UPDATE _config SET value = '7'; INSERT INTO _tables (table_name, "
                          "key_schema, attribute_definitions, created_at) VALUES ('T', '[]', "
                          "'[]', 1)"),
            "");
  { Storage s = open_ok(f); }
  EXPECT_EQ(sqlite_cli(f, "SELECT value FROM _config; SELECT length(table_id) FROM _tables"),
            "8\n36\n");
}

}  // namespace
}  // namespace tessaloy::storage
