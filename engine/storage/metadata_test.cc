// The `_tables` catalogue: rows, the metadata cache, listing, settings, tags and the names
// that are refused.
#include <gtest/gtest.h>

#include "engine/storage/storage.h"
#include "engine/storage/testing.h"

namespace tessaloy::storage {
namespace {

using testing::sqlite_cli;
using testing::TempDir;

// Builds the smallest row the tests insert: one string hash key and on-demand billing. The
// optional fields not set here stay absent, so tests can check that they read back as nullopt. The
// table_id is a decoy, since the insert has to generate its own id and ignore this one.
TableMetadata metadata_of(const std::string& name) {
  TableMetadata m;
  m.table_name = name;
  m.key_schema = R"([{"AttributeName":"id","KeyType":"HASH"}])";
  m.attribute_definitions = R"([{"AttributeName":"id","AttributeType":"S"}])";
  m.created_at = 1700000000;
  m.billing_mode = "PAY_PER_REQUEST";
  m.table_id = "not-used";
  return m;
}

// Gives each test its own database file and an open Storage on it. cli() works on the same file
// without going through the Storage object, so it shows what is really stored and can plant values
// the API would not write; the metadata cache is not told of such edits. dir_ is declared before
// store_, so the store is destroyed first, while the directory object still exists.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed open is a fatal failure in SetUp, so gtest skips the test body and s() never
    // dereferences an empty optional.
    auto s = Storage::open(dir_.file("db.sqlite"));
    ASSERT_TRUE(s) << s.error().fmt();
    store_.emplace(std::move(s).value());
  }
  Storage& s() { return *store_; }
  std::string cli(const std::string& sql) { return sqlite_cli(dir_.file("db.sqlite"), sql); }

  TempDir dir_;
  std::optional<Storage> store_;
};

// Covers the columns the insert leaves to their defaults as well as those it copies from the
// record.
TEST_F(Catalogue, NewRowReadsBackWithDefaultsAndAFreshId) {
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("T")));
  auto m = s().get_table_metadata("T").value();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->table_status, "ACTIVE");
  EXPECT_FALSE(m->stream_enabled);
  EXPECT_FALSE(m->ttl_enabled);
  EXPECT_FALSE(m->deletion_protection_enabled);
  ASSERT_TRUE(m->table_id);
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(m->table_id->size(), 36u);
  EXPECT_NE(*m->table_id, "not-used");
  EXPECT_EQ(m->created_at, 1700000000);
  EXPECT_EQ(m->billing_mode, "PAY_PER_REQUEST");
  EXPECT_EQ(m->gsi_definitions, std::nullopt);
  // A second row of the same name fails on the primary key.
  auto again = s().insert_table_metadata(metadata_of("T"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), errors::ErrorKind::Sqlite);
}

// metadata_row_reads() counts reads of the catalogue row, so a lookup that leaves the counter
// alone was answered from the cache.
TEST_F(Catalogue, LookupsGoThroughTheCacheUntilTheRowIsWritten) {
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("T")));
  // The baseline is taken after the insert, so only the lookups below count towards it.
  const auto reads = s().metadata_row_reads();
  ASSERT_TRUE(s().get_table_metadata("T").value());
  ASSERT_TRUE(s().get_table_metadata("T").value());
  // Two lookups cost one read: the first fills the cache and the second uses it.
  EXPECT_EQ(s().metadata_row_reads(), reads + 1);
  // A write to the row has to drop the cached copy. The next lookup then reads again, which brings
  // the total to reads + 2, and sees the new billing mode.
  ASSERT_TRUE(s().update_billing_mode("T", "PROVISIONED"));
  EXPECT_EQ(s().get_table_metadata("T").value()->billing_mode, "PROVISIONED");
  EXPECT_EQ(s().metadata_row_reads(), reads + 2);
  // Tags do not touch the cache.
  ASSERT_TRUE(s().set_tags("T", {{"k", "v"}}));
  ASSERT_TRUE(s().get_table_metadata("T").value());
  EXPECT_EQ(s().metadata_row_reads(), reads + 2);
}

// Absence costs a read each time, here two lookups and two reads. A remembered miss could hide a
// table created afterwards, which the last two lines check.
TEST_F(Catalogue, MissingTableIsNeverCached) {
  const auto reads = s().metadata_row_reads();
  EXPECT_FALSE(s().get_table_metadata("Later").value());
  EXPECT_FALSE(s().get_table_metadata("Later").value());
  EXPECT_EQ(s().metadata_row_reads(), reads + 2);
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("Later")));
  EXPECT_TRUE(s().get_table_metadata("Later").value());
}

// Two columns treat NULL differently: deletion_protection_enabled reads as false, while
// stream_enabled makes the whole lookup fail.
TEST_F(Catalogue, RowDecoding) {
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("Lenient")));
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("Strict")));
  // The edit comes before the first lookup of either table, so no cached copy can hide the NULLs.
  ASSERT_EQ(cli("UPDATE _tables SET deletion_protection_enabled = NULL WHERE table_name = "
                "'Lenient'; UPDATE _tables SET stream_enabled = NULL WHERE table_name = 'Strict'"),
            "");
  auto lenient = s().get_table_metadata("Lenient");
  ASSERT_TRUE(lenient);
  EXPECT_FALSE(lenient.value()->deletion_protection_enabled);
  auto strict = s().get_table_metadata("Strict");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), errors::ErrorKind::Sqlite);
  // Nothing was cached for the failed row: fixing it makes the next lookup succeed.
  ASSERT_EQ(cli("UPDATE _tables SET stream_enabled = 0 WHERE table_name = 'Strict'"), "");
  EXPECT_TRUE(s().get_table_metadata("Strict"));
}

// Names sort by byte value: B (0x42), Z (0x5a), underscore (0x5f), a (0x61). A case-insensitive
// order would put a before B.
TEST_F(Catalogue, ListingIsByteOrdered) {
  for (const char* n : {"a", "B", "_x", "Z9"}) ASSERT_TRUE(s().insert_table_metadata(metadata_of(n)));
  EXPECT_EQ(s().list_table_names().value(), (std::vector<std::string>{"B", "Z9", "_x", "a"}));
  // Streams are enabled on a before B, so finding B first below shows that this list is ordered by
  // name too and not by time of enabling.
  ASSERT_TRUE(s().enable_stream("a", "KEYS_ONLY", "1.000000001"));
  ASSERT_TRUE(s().enable_stream("B", "NEW_IMAGE", "2.000000000"));
  auto streams = s().list_stream_enabled_tables().value();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].table_name, "B");
  EXPECT_EQ(streams[1].stream_view_type, "KEYS_ONLY");
  EXPECT_EQ(streams[1].stream_label, "1.000000001");
}

// Walks each setting through write and read back, then removes the row. The raw queries need no
// WHERE because T is the only row.
TEST_F(Catalogue, SettingsUpdateAndDelete) {
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("T")));
  ASSERT_TRUE(s().update_ttl_config("T", std::nullopt, false));
  // An absent attribute is stored as SQL NULL, not as text. The command line separates columns
  // with a bar, hence 1|0.
  EXPECT_EQ(cli("SELECT ttl_attribute IS NULL, ttl_enabled FROM _tables"), "1|0\n");
  ASSERT_TRUE(s().update_ttl_config("T", std::string("exp"), true));
  ASSERT_TRUE(s().update_table_class("T", "STANDARD_INFREQUENT_ACCESS"));
  ASSERT_TRUE(s().update_deletion_protection("T", true));
  ASSERT_TRUE(s().update_on_demand_throughput("T", R"({"MaxReadRequestUnits":5})"));
  ASSERT_TRUE(s().update_provisioned_throughput("T", R"({"ReadCapacityUnits":1})"));
  ASSERT_TRUE(s().update_table_metadata("T", "[]", std::string("[{\"IndexName\":\"G\"}]")));
  auto m = s().get_table_metadata("T").value();
  EXPECT_EQ(m->ttl_attribute, "exp");
  EXPECT_TRUE(m->ttl_enabled);
  EXPECT_EQ(m->table_class, "STANDARD_INFREQUENT_ACCESS");
  EXPECT_TRUE(m->deletion_protection_enabled);
  EXPECT_EQ(m->on_demand_throughput, R"({"MaxReadRequestUnits":5})");
  EXPECT_EQ(m->provisioned_throughput, R"({"ReadCapacityUnits":1})");
  EXPECT_EQ(m->attribute_definitions, "[]");
  EXPECT_EQ(m->gsi_definitions, "[{\"IndexName\":\"G\"}]");
  // The lookup above has cached the row, so this also shows that clearing the throughput drops the
  // cached copy.
  ASSERT_TRUE(s().clear_provisioned_throughput("T"));
  EXPECT_EQ(s().get_table_metadata("T").value()->provisioned_throughput, std::nullopt);
  // Settings of a missing table change nothing and succeed.
  EXPECT_TRUE(s().update_billing_mode("Nope", "PROVISIONED"));
  // The result tells whether a row was removed: true the first time, false once it is gone. The
  // lookup after it must not be served from the cache.
  EXPECT_TRUE(s().delete_table_metadata("T").value());
  EXPECT_FALSE(s().delete_table_metadata("T").value());
  EXPECT_FALSE(s().get_table_metadata("T").value());
  EXPECT_FALSE(s().table_exists("T").value());
}

TEST_F(Catalogue, TagsMergeByKeyAndAreStoredSorted) {
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("T")));
  EXPECT_TRUE(s().get_tags("T").value().empty());
  // Setting no tags on an untagged table still writes an empty JSON array. Removing the last tag,
  // further down, writes NULL instead; get_tags reports no tags for both.
  ASSERT_TRUE(s().set_tags("T", {}));
  EXPECT_EQ(cli("SELECT tags FROM _tables"), "[]\n");
  ASSERT_TRUE(s().set_tags("T", {{"k1", "a"}}));
  // k1 already exists and is overwritten with c, k3 comes twice in one call and its last value y
  // wins, and the stored array is ordered by key whatever the order of the arguments.
  ASSERT_TRUE(s().set_tags("T", {{"k2", "b"}, {"k1", "c"}, {"k3", "x"}, {"k3", "y"}}));
  EXPECT_EQ(cli("SELECT tags FROM _tables"),
            R"([{"Key":"k1","Value":"c"},{"Key":"k2","Value":"b"},{"Key":"k3","Value":"y"}])"
            "\n");
  // Keys the table does not have are ignored, so only k2 goes.
  ASSERT_TRUE(s().remove_tags("T", {"k2", "nope"}));
  EXPECT_EQ(s().get_tags("T").value(),
            (std::vector<types::Tag>{{"k1", "c"}, {"k3", "y"}}));
  ASSERT_TRUE(s().remove_tags("T", {"nope"}));
  EXPECT_EQ(s().get_tags("T").value().size(), 2u);
  ASSERT_TRUE(s().remove_tags("T", {"k1", "k3"}));
  EXPECT_EQ(cli("SELECT tags IS NULL FROM _tables"), "1\n");
  EXPECT_TRUE(s().get_tags("T").value().empty());
}

// The limit applies to the merged set and not to the size of a call. With key0 to key49 stored,
// changing key7 still leaves 50, while adding key50 would make 51.
TEST_F(Catalogue, TagLimitIsFifty) {
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("T")));
  std::vector<types::Tag> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back({"key" + std::to_string(i), "v"});
  ASSERT_TRUE(s().set_tags("T", fifty));
  EXPECT_TRUE(s().set_tags("T", {{"key7", "changed"}}));
  auto over = s().set_tags("T", {{"key50", "v"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(over.error().fmt(),
            "One or more parameter values were invalid: Too many tags: tag limit is 50");
  // The refused call stored nothing, so the count is still 50.
  auto tags = s().get_tags("T").value();
  EXPECT_EQ(tags.size(), 50u);
}

// Reading the tags of a missing table is an error, unlike get_table_metadata, which succeeds with
// no value.
TEST_F(Catalogue, TagFailures) {
  auto missing = s().get_tags("Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), errors::ErrorKind::Sqlite);
  ASSERT_TRUE(s().insert_table_metadata(metadata_of("T")));
  // Valid JSON of the wrong shape: Key is a number and Value is absent.
  ASSERT_EQ(cli("UPDATE _tables SET tags = '[{\"Key\":1}]'"), "");
  auto bad = s().get_tags("T");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), errors::ErrorKind::InternalServerError);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().fmt().rfind("Bad tags JSON: ", 0), 0u) << bad.error().fmt();
  // Both changes fail on the unreadable tags instead of replacing them.
  EXPECT_FALSE(s().set_tags("T", {{"a", "b"}}));
  EXPECT_FALSE(s().remove_tags("T", {"a"}));
}

// The refused names cover the store's own tables, SQLite's reserved sqlite_ prefix and spellings
// that differ only in case, because SQLite ignores case in object names.
TEST_F(Catalogue, StoreTableNamesGetDataTablesOfTheirOwn) {
  // Without a catalogue row nothing may create or drop a data table of such a name.
  for (const char* n : {"_config", "_tables", "_TABLES", "_stream_records", "sqlite_master", "SQLITE_x"}) {
    EXPECT_FALSE(s().create_data_table(n)) << n;
    auto dropped = s().drop_data_table(n);
    ASSERT_FALSE(dropped) << n;
    EXPECT_EQ(dropped.error().kind(), errors::ErrorKind::Validation);
    EXPECT_EQ(dropped.error().fmt(),
              std::string("1 validation error detected: Value '") + n +
                  "' at 'tableName' failed to satisfy constraint: Member must satisfy regular "
                  "expression pattern: [a-zA-Z0-9_.-]+");
  }
  // As tables they are the user's: a data table of a name no store object can have.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"_config", "~_config~00"},         {"_tables", "~_tables~00"},   {"_TABLES", "~_TABLES~e7"},
      {"_stream_records", "~_stream_records~0000"}, {"sqlite_master", "~sqlite_master~0000"},
      {"SQLITE_x1", "~SQLITE_x1~f30"}};
  // The tilde is outside the pattern for table names, so these names cannot meet a user's table.
  // The suffix keeps _tables (00) and _TABLES (e7) apart, which SQLite would otherwise take for
  // the same name.
  for (const auto& [n, data] : cases) {
    ASSERT_TRUE(s().insert_table_metadata(metadata_of(n))) << n;
    EXPECT_EQ(s().data_table_of(n).value(), data);
    ASSERT_TRUE(s().create_data_table(n)) << n;
    ASSERT_TRUE(s().put_item_with_hash(n, "S:a", "", R"({"id":{"S":"a"}})", 4, "abcdef")) << n;
    // The item was put under the user's table name; counting in the data table shows that the name
    // was translated on the way.
    EXPECT_EQ(cli("SELECT count(*) FROM \"" + data + "\""), "1\n") << n;
  }
  // The catalogue is intact.
  EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name IN ('_config', '_tables', "
                "'_stream_records')"),
            "3\n");
  EXPECT_EQ(cli("SELECT count(*) FROM _tables"), "6\n");
  for (const auto& [n, data] : cases) {
    // The data table goes first: its name is found through the catalogue row, and without that row
    // the drop is refused, as in the first loop.
    ASSERT_TRUE(s().drop_data_table(n)) << n;
    ASSERT_TRUE(s().delete_table_metadata(n)) << n;
  }
  EXPECT_EQ(cli("SELECT count(*) FROM _tables"), "0\n");
  // A leading underscore alone is not special. This name equals no store object, so the table
  // keeps it and data_table stays absent.
  EXPECT_TRUE(s().insert_table_metadata(metadata_of("_config2")));
  EXPECT_FALSE(s().get_table_metadata("_config2").value()->data_table);
}

}  // namespace
}  // namespace tessaloy::storage
