/*
 * Checks byte formatting, the schema file loader and whole import runs against a real SQLite
 * database. Schema cases go through load_schema_text, which puts the text on disk because the
 * loader takes a path. Driver cases share a fixture: SetUp opens a database, hooks a statement
 * trace onto its connection and writes a schema file for two tables; each test then writes export
 * files and calls run_into. The trace must be in place before the run and be taken off before its
 * target is destroyed.
 */
#include "engine/database_testing.h"
#include "engine/import/import.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "common/json/record.h"
#include "engine/database_records.h"
#include "engine/import/schema.h"
#include "engine/import/test_files.h"

namespace tessaloy::import {
namespace {

using testing::TempTree;

// The unit is picked from the exact byte count before rounding, so 1048575, one byte short of a
// megabyte, prints as 1024.0 KB. 1280 is exactly 1.25 KB and prints as 1.2, so this tie is not
// rounded up.
TEST(FormatBytes, UnitsAndRounding) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},         {1023, "1023 B"},      {1024, "1.0 KB"},  {1280, "1.2 KB"},
               {1536, "1.5 KB"},   {14540, "14.2 KB"},    {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
               {2097152, "2.0 MB"}};
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

// ---- schema file ---------------------------------------------------------------------------

constexpr const char* kUsersDescription = R"({"TableName":"Users",
  "KeySchema":[{"AttributeName":"id","KeyType":"HASH"},{"AttributeName":"ts","KeyType":"RANGE"}],
  "AttributeDefinitions":[{"AttributeName":"id","AttributeType":"S"},{"AttributeName":"ts","AttributeType":"N"},
                          {"AttributeName":"email","AttributeType":"S"}],
  "GlobalSecondaryIndexes":[{"IndexName":"byEmail","KeySchema":[{"AttributeName":"email","KeyType":"HASH"}],
     "Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["a","b"]},"IndexStatus":"ACTIVE",
     "ProvisionedThroughput":{"NumberOfDecreasesToday":0,"ReadCapacityUnits":0,"WriteCapacityUnits":0}}],
  "LocalSecondaryIndexes":[{"IndexName":"byEmailL","KeySchema":[{"AttributeName":"id","KeyType":"HASH"},
     {"AttributeName":"email","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"},"IndexSizeBytes":0,"ItemCount":0}],
  "ProvisionedThroughput":{"NumberOfDecreasesToday":0,"ReadCapacityUnits":0,"WriteCapacityUnits":0},
  "BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"},"TableStatus":"ACTIVE","ItemCount":0})";

common::Result<schema::LoadedSchemas> load_schema_text(const std::string& text) {
  TempTree t;
  return schema::load_schemas(t.write("schema.json", text));
}

// Several failing texts also lack later parts, so the message shows which check comes first. Array
// elements are numbered from 1, hence Schema 2, while a lone object's error has no number. Type
// words match by case: 'hash' and 'all' are refused. An index list that is an object and an empty
// Projection both load.
TEST(SchemaFile, ChecksInOrder) {
  const std::string keys = R"("KeySchema":[{"AttributeName":"id","KeyType":"HASH"}])";
  const std::string defs = R"("AttributeDefinitions":[{"AttributeName":"id","AttributeType":"S"}])";
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {"[]", ""},
      {R"({"TableName":"A",)" + keys + "," + defs + R"(,"GlobalSecondaryIndexes":{"x":1}})", ""},
      {R"({"TableName":"A",)" + keys + "," + defs +
           R"(,"GlobalSecondaryIndexes":[{"IndexName":"g",)" + keys + R"(,"Projection":{}}]})",
       ""},
      {R"([{"TableName":"A",)" + keys + "," + defs + R"(},{"Table":{}}])", "Schema 2: missing TableName"},
      {R"({"TableName":"A"})", "missing KeySchema"},
      {R"({"TableName":"A","KeySchema":[{"AttributeName":"id","KeyType":"hash"}]})", "unknown KeyType: 'hash'"},
      {R"({"TableName":"A","KeySchema":[{"KeyType":"HASH"}]})", "KeySchema element missing AttributeName"},
      {R"({"TableName":"A",)" + keys + "}", "missing AttributeDefinitions"},
      {R"({"TableName":"A",)" + keys + R"(,"AttributeDefinitions":[{"AttributeName":"id","AttributeType":"SS"}]})",
       "unknown AttributeType: 'SS'"},
      {R"({"TableName":"A",)" + keys + "," + defs + R"(,"GlobalSecondaryIndexes":[{"KeySchema":[]}]})",
       "GSI missing IndexName"},
      {R"({"TableName":"A",)" + keys + "," + defs +
           R"(,"GlobalSecondaryIndexes":[{"IndexName":"g",)" + keys + R"(,"Projection":{"ProjectionType":"all"}}]})",
       "unknown ProjectionType: 'all'"},
      {R"("text")", "Schema file must contain a JSON object or array"},
      {"{", "Failed to parse schema JSON: EOF while parsing an object at line 1 column 1"},
  };
  // error() is read just when the load failed; a text that should fail but loads is reported as
  // "loaded".
  for (const auto& c : cases) {
    auto r = load_schema_text(c.text);
    if (c.error.empty()) EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
    else EXPECT_EQ(r ? std::string("loaded") : r.error(), c.error) << c.text;
  }

  auto bare = load_schema_text(kUsersDescription);
  auto wrapped = load_schema_text(std::string(R"({"Table":)") + kUsersDescription + "}");
  ASSERT_TRUE(bare) << bare.error();
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(bare->schemas[0].request, wrapped->schemas[0].request);
  // The names come from the KeySchema, so email, which is a key of the indexes alone, is not among
  // them.
  EXPECT_EQ(bare->schemas[0].key_attribute_names(), (std::vector<std::string>{"id", "ts"}));
  EXPECT_EQ(bare->schemas[0].request.global_secondary_indexes->at(0).projection.non_key_attributes,
            (std::vector<std::string>{"a", "b"}));
  // Elements that are not strings are dropped, not refused: the 1 vanishes while a and b keep
  // their order. The absent ProjectionType stays unset.
  auto projection = schema::parse_projection(common::json::parse(R"({"NonKeyAttributes":[1,"a","b"]})").value());
  ASSERT_TRUE(projection);
  EXPECT_EQ(projection->non_key_attributes, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(projection->projection_type);

  // DescribeTable's on-demand form reads as a CreateTable request once mended.
  auto as_request = CreateTableRequest::deserialize(schema::as_create_table_value(common::json::parse(kUsersDescription).value()));
  ASSERT_TRUE(as_request) << as_request.error().to_string();
  EXPECT_EQ(as_request->billing_mode, "PAY_PER_REQUEST");
  // The description does carry a ProvisionedThroughput, all zeros; it has to be gone from the
  // request.
  EXPECT_FALSE(as_request->provisioned_throughput);
  auto missing = schema::load_schemas("/nonexistent/schema.json");
  // rfind with position 0 can match at the start alone, so this is a prefix test; the system's
  // reason after the colon is left open.
  EXPECT_EQ(missing.error().rfind("Failed to read schema file /nonexistent/schema.json: ", 0), 0u);
}

// ---- the driver ------------------------------------------------------------------------

// The table rows written by each committed transaction of the connection.
struct WriteTrace {
  std::vector<int> batches;
  // Restarted at each BEGIN IMMEDIATE, so rows of a batch that was rolled back are not added to
  // the next one.
  int pending = 0;
  // SQLite passes the registered pointer as self and, for SQLITE_TRACE_STMT, the prepared
  // statement as the third argument. sqlite3_sql returns its text with the parameters unfilled, so
  // it can be compared with fixed strings.
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* t = static_cast<WriteTrace*>(self);
    std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql == "BEGIN IMMEDIATE") t->pending = 0;
    // Matched by exact text: a reworded INSERT would leave batches empty.
    if (sql.starts_with("INSERT INTO \"Users\" (pk, sk, item_json")) ++t->pending;
    if (sql == "COMMIT" && t->pending > 0) t->batches.push_back(t->pending);
    return 0;
  }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(Database::open((tree_.root() / "db.sqlite").string()).value());
    db_->with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      // The connection keeps a raw pointer to trace_. Runs against another database are not
      // traced.
      sqlite3_trace_v2(s.raw_handle(), SQLITE_TRACE_STMT, &WriteTrace::on_statement, &trace_);
      return {};
    }).value();
    // One schema is bare and the other wrapped in Table, so an array mixing both forms has to
    // load. Items has no sort key.
    tree_.write("schema.json", std::string("[") + kUsersDescription + R"(,{"Table":{"TableName":"Items",
      "KeySchema":[{"AttributeName":"id","KeyType":"HASH"}],
      "AttributeDefinitions":[{"AttributeName":"id","AttributeType":"S"}]}}])");
  }
  void TearDown() override {
    db_->with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      // Members are destroyed in reverse order, trace_ before db_, so without this the connection
      // would still point to a dead object while it closes.
      sqlite3_trace_v2(s.raw_handle(), 0, nullptr, nullptr);
      return {};
    }).value();
  }
  // users(4, 2) gives u4 and u5, both with sort key 1, so equal ranges mean equal keys. extra is
  // raw JSON put after the email member and must begin with a comma.
  static std::string users(int from, int count, const std::string& extra = "") {
    std::string out;
    for (int i = from; i < from + count; ++i)
      out += testing::line(R"({"id":{"S":"u)" + std::to_string(i) + R"("},"ts":{"N":"1"},"email":{"S":"e)" +
                           std::to_string(i) + R"("})" + extra + "}");
    return out;
  }
  ImportCommand command(bool continue_on_error = false) {
    ImportCommand c;
    c.source_dir = tree_.root() / "export";
    c.schema_path = tree_.root() / "schema.json";
    c.continue_on_error = continue_on_error;
    return c;
  }

  // Declared first and so destroyed last: the database file lies in this tree.
  TempTree tree_;
  std::optional<Database> db_;
  WriteTrace trace_;
};

TEST_F(DriverTest, BatchesOfTenThousandNeverSpanFiles) {
  tree_.write("export/Users/data/a.json", users(0, 10001));
  auto r = run_into(command(), *db_);
  ASSERT_TRUE(r) << r.error();
  // A full batch is written at 10000 items and the rest at the end of the file.
  EXPECT_EQ(trace_.batches, (std::vector<int>{10000, 1}));
  ASSERT_EQ(r->tables.size(), 1u);
  EXPECT_EQ(r->tables[0].table_name, "Users");
  EXPECT_EQ(r->tables[0].items, 10001u);
  EXPECT_EQ(r->total_items, 10001u);
}

// Both files hold the same 6000 keys. Batches shared between files would commit 10000 and 2000;
// writing out at each file's end gives 6000 twice. The second file replaces the rows of the first,
// so items is 6000 and not 12000.
TEST_F(DriverTest, TwoFilesGiveTwoWritesAndDuplicatesCountOnce) {
  tree_.write("export/Users/data/a.json", users(0, 6000));
  tree_.write_gz("export/Users/data/b.json.gz", users(0, 6000, R"(,"pad":{"S":"x"})") + "\n  \nbad\n");
  auto r = run_into(command(), *db_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(trace_.batches, (std::vector<int>{6000, 6000}));
  EXPECT_EQ(r->tables[0].items, 6000u);
  EXPECT_EQ(r->tables[0].skipped, 1u);
  std::uint64_t stored = db_->with_storage_for_testing([&](storage::Storage& s) { return s.count_items("Users"); }).value();
  EXPECT_EQ(stored, 6000u);
  ASSERT_EQ(r->warnings.size(), 1u);
  // Blank lines count for the numbering but not as skipped: 6000 items, blanks at 6001 and 6002,
  // the bad line at 6003.
  EXPECT_NE(r->warnings[0].find("b.json.gz:6003: invalid JSON: "), std::string::npos) << r->warnings[0];
}

TEST_F(DriverTest, FullBatchFailuresAndLastBatchFailures) {
  const std::string empty_set = R"(,"tags":{"SS":[]})";
  // The empty set sits in u4, within the first 10000 lines (4 + 1 + 9995), which leaves 3 for the
  // last batch. The parser lets an empty set through, so the failure comes with the batch.
  std::string lines = users(0, 4) + users(4, 1, empty_set) + users(5, 9995) + users(10000, 3);
  tree_.write("export/Users/data/a.json", lines);

  auto kept = run_into(command(true), *db_);
  ASSERT_TRUE(kept) << kept.error();
  // The failed batch is lost as a whole, its 9999 good items included; the 3 after it are stored.
  EXPECT_EQ(kept->tables[0].items, 3u);
  ASSERT_EQ(kept->warnings.size(), 1u);
  EXPECT_EQ(kept->warnings[0].rfind("Batch import error for 'Users': ", 0), 0u) << kept->warnings[0];

  // The run above has already created Users in db_, and a second run there would stop at the
  // existing table.
  Database fresh = Database::memory().value();
  auto stopped = run_into(command(false), fresh);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kept->warnings[0]);

  Database last = Database::memory().value();
  tree_.write("export/Users/data/a.json", users(0, 2) + users(2, 1, empty_set));
  // Three items do not fill a batch, so they are written last, where a failure ends the run even
  // with continue_on_error set.
  auto failed = run_into(command(true), last);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("Failed to import items into 'Users': ", 0), 0u) << failed.error();
}

TEST_F(DriverTest, RunErrors) {
  tree_.mkdir("export");
  auto none = run_into(command(), *db_);
  EXPECT_EQ(none.error().message, "No export files found in " + (tree_.root() / "export").string() +
                                      ". Expected DynamoDB Export directory structure "
                                      "(<dir>/<TableName>/data/*.json.gz) or flat directory (<dir>/*.json[.gz]).");

  // Empty files are enough, as discovery goes by file name.
  tree_.write("export/Orders/data/a.json", "");
  tree_.write("export/Items/data/a.json", "");
  // Items sorts before Orders, so its table is already made when the lookup for Orders fails, and
  // it stays. That is why the next run, with Orders removed, stops at Items.
  auto unknown = run_into(command(), *db_);
  EXPECT_EQ(unknown.error().message, "No schema found for table 'Orders'. Available schemas: Users, Items");
  EXPECT_TRUE(db_->describe_table(DescribeTableRequest{"Items"}));  // created before the failure

  std::filesystem::remove_all(tree_.root() / "export/Orders");
  auto again = run_into(command(), *db_);
  EXPECT_EQ(again.error().message, "Failed to create table 'Items': Table already exists: Items");
}

// Both tables hold the email e0; with email listed under consistency, its replacement must be the
// same in both.
TEST_F(DriverTest, RulesAreAppliedConsistentlyAcrossTables) {
  tree_.write("export/Users/data/a.json", users(0, 1));
  tree_.write("export/Items/data/a.json", testing::line(R"({"id":{"S":"i"},"email":{"S":"e0"}})"));
  ImportCommand c = command();
  c.rules_path = tree_.write("rules.toml", R"toml(
[[rules]]
match = "attribute_exists(email)"
path = "email"
action = { type = "fake", generator = "safe_email" }
[consistency]
fields = ["email"]
)toml");
  auto r = run_into(c, *db_);
  ASSERT_TRUE(r) << r.error();
  auto email_of = [&](const std::string& table, const std::string& pk, const std::string& sk) {
    auto json = db_->with_storage_for_testing([&](storage::Storage& s) { return s.get_item(table, pk, sk); }).value();
    return types::item_from_json_text(*json).value().at("email");
  };
  AttributeValue in_items = email_of("Items", "S:i", "");
  // Checked first, since two untouched e0 values would be equal as well.
  EXPECT_NE(in_items, AttributeValue::s("e0"));
  // The sort key is a number, so its stored form is taken from to_key_string.
  EXPECT_EQ(in_items, email_of("Users", "S:u0", *AttributeValue::n("1").to_key_string()));
}

}  // namespace
}  // namespace tessaloy::import
