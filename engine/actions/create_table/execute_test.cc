/*
 * Creates tables through an in-memory database and compares what the client is told with what the
 * store then holds. Request text goes through the wire reader, then through the database's create
 * call; afterwards the tests look underneath it with catalogue reads, a direct SQLite query, or
 * item writes that should reach the index tables. The base fixture opens a database per test, and
 * the index fixture derived from it first creates one table with two global indexes and one local
 * index. Refusals are checked both by their exact text and by the absence of leftovers.
 */
#include "engine/actions/create_table/execute.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "engine/actions/describe_table/records.h"
#include "engine/actions/list_tables/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::create_table {
namespace {

using common::json::Value;
using types::AttributeValue;

using actions::testing::short_type;

// A request as a client would send it (read and checked by the wire reader).
CreateTableRequest request(const std::string& json) {
  // The result is tested with EXPECT because ASSERT can't be used in a function that returns a
  // value. After a failed read an empty request is handed back, so the test carries on as failed
  // instead of taking the value of an error.
  auto r = CreateTableRequest::deserialize(std::string_view(json));
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(r).value() : CreateTableRequest{};
}

// Members without the enclosing braces or an outer comma; body supplies both. Only pk and sk are
// defined, so an index added through body has to take its keys from these two.
constexpr const char* kKeys =
    R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],)"
    R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"}])";

// The extra text must be whole JSON members with no comma at either end, since one is put before
// it here. The name is pasted in unescaped, so it must not hold quotes or backslashes. With no
// extra, body("Abc") is the table name followed by the two key members.
std::string body(const std::string& name, const std::string& extra = "") {
  return R"({"TableName":")" + name + R"(",)" + kKeys + (extra.empty() ? "" : "," + extra) + "}";
}

// The two figures differ so that a mix-up of read and write capacity shows up in the comparisons.
constexpr const char* kProvisionedCapacity = R"("ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":7})";

// Goes through the serialized text, so a test sees which members are present or absent as a client
// would, not how the C++ fields are set.
Value as_json(const TableDescription& d) { return common::json::parse(d.to_json()).value(); }

// GoogleTest builds a new fixture object for each test, which is why several tests can create a
// table called "Taken" without disturbing one another.
class CreateTable : public ::testing::Test {
 protected:
  // Text the reader can't accept is already reported by request, so the refusals the tests expect
  // from here are those of create_table itself.
  errors::Result<CreateTableResponse> create(const std::string& json) { return db_.create_table(request(json)); }
  // The outer value() unwraps the storage call; the optional that remains is empty when the
  // catalogue has no row of that name. Names are matched exactly, which the tests on letter case
  // depend on.
  std::optional<storage::TableMetadata> stored(const std::string& name) {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.get_table_metadata(name); }).value();
  }
  // Callers compare the whole list, so the order of the names counts as well as their presence.
  std::vector<std::string> names() { return db_.list_tables({}).value().table_names; }
  // The SQLite tables of the store that are not its own catalogue and change records.
  std::vector<std::string> schema_tables() {
    return db_
        .with_storage_for_testing([](storage::Storage& s) -> errors::Result<std::vector<std::string>> {
          std::vector<std::string> out;
          sqlite3_stmt* st = nullptr;
          // In LIKE an underscore stands for any one character, so it has to be escaped; a plain
          // '_%' would match every non-empty name and leave nothing in the list. The C++ literal's
          // double backslash reaches SQLite as one. LIKE also ignores ASCII case, so a table named
          // "SQLITE_x1" would be filtered out along with "sqlite_sequence".
          sqlite3_prepare_v2(s.raw_handle(),
                             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\' "
                             "AND name NOT LIKE 'sqlite%' ORDER BY name",
                             -1, &st, nullptr);
          while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
          // The names were copied into strings while stepping, because SQLite's text pointers
          // don't outlive the statement. Finalizing also matters for the handle, which belongs to
          // the store: a statement left open would hold up its closing.
          sqlite3_finalize(st);
          return out;
        })
        .value();
  }
  Database db_ = Database::memory().value();
};

// The same table is seen in three ways: the answer says "CREATING", while the catalogue row and a
// describe call straight afterwards say "ACTIVE". Nothing has to happen in between for the table
// to become active.
TEST_F(CreateTable, BillingModeShapesTheAnswerWhileTheStoreSaysActive) {
  struct Case {
    std::string extra;
    std::string stored_mode;
    std::string throughput;  // the answer's ProvisionedThroughput
    // Whether the answer carries BillingModeSummary and TableThroughputModeSummary; expected for
    // on-demand tables and absent for provisioned ones.
    bool summaries;
  };
  // The first case leaves BillingMode out and must be stored as PROVISIONED, just like the second,
  // which names it. The third gives no capacity, yet the answer still shows a capacity object with
  // both figures 0.
  const std::vector<Case> cases = {
      {kProvisionedCapacity, "PROVISIONED", R"({"ReadCapacityUnits":5,"WriteCapacityUnits":7,"NumberOfDecreasesToday":0})",
       false},
      {std::string(R"("BillingMode":"PROVISIONED",)") + kProvisionedCapacity, "PROVISIONED",
       R"({"ReadCapacityUnits":5,"WriteCapacityUnits":7,"NumberOfDecreasesToday":0})", false},
      {R"("BillingMode":"PAY_PER_REQUEST")", "PAY_PER_REQUEST",
       R"({"ReadCapacityUnits":0,"WriteCapacityUnits":0,"NumberOfDecreasesToday":0})", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Gives "T0x", "T1x" and "T2x". The trailing letter brings the name to three characters, the
    // shortest DynamoDB accepts.
    const std::string name = "T" + std::to_string(n++) + "x";
    auto r = create(body(name, c.extra));
    ASSERT_TRUE(r) << r.error().fmt();
    Value d = as_json(r->table_description);
    EXPECT_EQ(d["TableStatus"], "CREATING") << c.extra;
    ASSERT_TRUE(r->table_description.provisioned_throughput);
    // Compares the full text, so the order of the members and the added NumberOfDecreasesToday are
    // checked too.
    EXPECT_EQ(common::json::to_string(*r->table_description.provisioned_throughput), c.throughput) << c.extra;
    EXPECT_EQ(d.contains("BillingModeSummary"), c.summaries) << c.extra;
    EXPECT_EQ(d.contains("TableThroughputModeSummary"), c.summaries) << c.extra;
    if (c.summaries) {
      EXPECT_EQ(d["BillingModeSummary"].dump(), R"({"BillingMode":"PAY_PER_REQUEST"})");
      EXPECT_EQ(d["TableThroughputModeSummary"].dump(), R"({"TableThroughputMode":"PAY_PER_REQUEST"})");
      EXPECT_EQ(d["ProvisionedThroughput"].size(), 3u) << "no increase or decrease times";
    }
    EXPECT_EQ(d["ItemCount"], 0);
    EXPECT_EQ(d["TableSizeBytes"], 0);
    EXPECT_FALSE(d.contains("DeletionProtectionEnabled")) << "not asked for";

    auto row = stored(name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->billing_mode, c.stored_mode);
    EXPECT_EQ(row->table_status, "ACTIVE");
    EXPECT_FALSE(row->deletion_protection_enabled);
    EXPECT_TRUE(row->table_id && row->table_id->size() == 36);
    auto described = db_.describe_table({name});
    ASSERT_TRUE(described);
    EXPECT_EQ(described->table.table_status, "ACTIVE");
  }
}

// Structured settings are kept as compact JSON text, so these comparisons fix the exact member
// order and spacing of the columns.
TEST_F(CreateTable, StoresTheCatalogueColumnsOfTheRequest) {
  auto r = create(body("Wide",
                       std::string(kProvisionedCapacity) +
                           R"(,"TableClass":"STANDARD_INFREQUENT_ACCESS","DeletionProtectionEnabled":false,)"
                           R"("OnDemandThroughput":{"MaxReadRequestUnits":9},"Tags":[])"));
  ASSERT_TRUE(r) << r.error().fmt();
  auto row = stored("Wide").value();
  EXPECT_EQ(row.key_schema,
            R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])");
  // The column holds just what was asked for; NumberOfDecreasesToday is part of the answer and
  // isn't stored here.
  EXPECT_EQ(row.provisioned_throughput, R"({"ReadCapacityUnits":5,"WriteCapacityUnits":7})");
  EXPECT_EQ(row.table_class, "STANDARD_INFREQUENT_ACCESS");
  EXPECT_EQ(row.on_demand_throughput, R"({"MaxReadRequestUnits":9})");
  // Settings absent from the request leave their columns unset, not filled with an empty list or
  // object.
  EXPECT_FALSE(row.gsi_definitions);
  EXPECT_FALSE(row.lsi_definitions);
  EXPECT_FALSE(row.sse_specification);
  EXPECT_FALSE(row.stream_enabled);
  // Read after the creation, so the stored time can't be later than this on a steady clock. The 60
  // seconds below leave room for a slow run while still catching a time in the wrong unit.
  const auto now = static_cast<std::int64_t>(SystemClock{}.now_unix_secs());
  EXPECT_LE(row.created_at, now);
  EXPECT_GE(row.created_at, now - 60);
  // DeletionProtectionEnabled given (even false) stays in the answer.
  EXPECT_EQ(r->table_description.deletion_protection_enabled, false);
  // The request carried an empty Tags list, which is accepted and must leave no tags.
  auto tags = db_.with_storage_for_testing([](storage::Storage& s) { return s.get_tags("Wide"); }).value();
  EXPECT_TRUE(tags.empty());
}

// One table with one item is made first as a control: the refused requests must neither add
// anything beside it nor change it.
TEST_F(CreateTable, RefusalsLeaveNothingBehind) {
  ASSERT_TRUE(create(body("Taken", kProvisionedCapacity)));
  PutItemRequest put;
  put.table_name = "Taken";
  put.item = {{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::s("b")}};
  ASSERT_TRUE(db_.put_item(put));

  std::string tags = R"("Tags":[)";
  // Makes k0 to k50, 51 distinct keys and so one more than the limit. Distinct keys keep the count
  // as the only fault in the list.
  for (int i = 0; i < 51; ++i) tags += (i ? "," : "") + (R"({"Key":"k)" + std::to_string(i) + R"(","Value":"v"})");
  tags += "]";
  // The index is keyed on pk, which kKeys already defines, so the request is valid apart from the
  // tags and gets as far as making the index table.
  const std::string gsi =
      R"("GlobalSecondaryIndexes":[{"IndexName":"byPk","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"ALL"},"ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":1}}])";
  struct Case {
    std::string json;
    std::string expected;
  };
  // A table class in lower case gets past the reader and is refused by create_table, which shows
  // that enumeration texts are matched with their case.
  const std::vector<Case> cases = {
      {body("Taken", kProvisionedCapacity), "ResourceInUseException: Table already exists: Taken"},
      {body("Lower", std::string(kProvisionedCapacity) + R"(,"TableClass":"standard")"),
       "ValidationException: 1 validation error detected: Value 'standard' at 'tableClass' failed to satisfy "
       "constraint: Member must satisfy enum value set: [STANDARD, STANDARD_INFREQUENT_ACCESS]"},
      // Refused by the store after the row, the data table and the index table were made.
      {body("Tagged", std::string(kProvisionedCapacity) + "," + gsi +
                          R"(,"StreamSpecification":{"StreamEnabled":true},)" + tags),
       "ValidationException: One or more parameter values were invalid: Too many tags: tag limit is 50"},
  };
  for (const auto& c : cases) {
    auto r = create(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(short_type(r.error()) + ": " + r.error().message(), c.expected);
  }
  // The catalogue is checked here and SQLite's own table list two lines below. Both are needed,
  // since a data table left without its catalogue row would not be listed by name.
  EXPECT_EQ(names(), std::vector<std::string>{"Taken"});
  EXPECT_TRUE(actions::testing::stored_row(db_, "Taken", "S:a", "S:b")) << "the first table is untouched";
  EXPECT_EQ(schema_tables(), (std::vector<std::string>{"Taken"})) << "no data or index table of a refused request";
  // The refused request had asked for a stream, so change records under its name would be a
  // leftover too.
  EXPECT_TRUE(actions::testing::stream_records(db_, "Tagged").empty());
  // Names that only look alike are separate tables.
  EXPECT_TRUE(create(body("Taken2", kProvisionedCapacity)));
  // A later request of a refused name goes through cleanly.
  EXPECT_TRUE(create(body("Tagged", std::string(kProvisionedCapacity) + "," + gsi)));
  EXPECT_EQ(names(), (std::vector<std::string>{"Tagged", "Taken", "Taken2"}));
}

// DynamoDB names are case-sensitive and may equal the store's own table names: each such
// table has a data table (and index tables) of its own, and the first table is untouched.
TEST_F(CreateTable, NamesThatSQLiteFoldsTogetherAreTablesOfTheirOwn) {
  // Two index names that differ only in case, so the index tables meet the same clash as the data
  // tables. On-demand billing lets the indexes go without capacity figures.
  const std::string gsis =
      R"("GlobalSecondaryIndexes":[{"IndexName":"gix","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"ALL"}},{"IndexName":"GIX","KeySchema":[{"AttributeName":"sk","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"KEYS_ONLY"}}],"BillingMode":"PAY_PER_REQUEST")";
  ASSERT_TRUE(create(body("Taken", kProvisionedCapacity)));
  PutItemRequest put;
  put.table_name = "Taken";
  put.item = {{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::s("b")}};
  ASSERT_TRUE(db_.put_item(put));
  // Three kinds of clash: other spellings of "Taken", names with a leading underscore like the
  // store's own tables, and names with the "sqlite_" prefix that SQLite reserves for itself in any
  // case.
  const std::vector<std::string> others = {"TAKEN", "taken", "tAkEn", "_tables", "_TABLES", "_Stream_Records",
                                           "_config", "SQLITE_x1", "sqlite_master"};
  for (const auto& other : others) {
    auto made = create(body(other, gsis));
    ASSERT_TRUE(made) << other << ": " << made.error().fmt();
    EXPECT_EQ(made->table_description.table_name, other);
    auto row = stored(other);
    ASSERT_TRUE(row) << other;
    ASSERT_TRUE(row->data_table) << other;
    // A table whose name can't be used directly gets a data table starting with '~'. DynamoDB
    // table names can't contain that character, so such a name can't meet one chosen by a client.
    EXPECT_EQ(row->data_table->front(), '~') << *row->data_table;
  }
  // The first table keeps its data table named after it, and its one item.
  EXPECT_FALSE(stored("Taken")->data_table);
  EXPECT_TRUE(actions::testing::stored_row(db_, "Taken", "S:a", "S:b"));
  std::vector<std::string> expected = others;
  expected.push_back("Taken");
  // Strings sort by byte value, which puts capitals before the underscore and the underscore
  // before small letters: "Taken", then "_tables", then "taken".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected) << "listed in byte order";
  // Two index names differing only in case: the second index table has a name of its own.
  auto row = stored("taken").value();
  // Only GIX has an entry, mapping it to its own table name under the data table's name. The index
  // gix came first in the request and is missing from the map.
  ASSERT_TRUE(row.index_tables);
  EXPECT_EQ(*row.index_tables, R"({"gsi::GIX":")" + *row.data_table + R"(::gsi::~GIX~7"})");
  // The same name twice is still in use.
  auto again = create(body("taken", gsis));
  ASSERT_FALSE(again);
  EXPECT_EQ(short_type(again.error()) + ": " + again.error().message(),
            "ResourceInUseException: Table already exists: taken");
}

// A stream switched on without a view type gets NEW_AND_OLD_IMAGES. One switched off drops the
// view type even when the request gives it.
TEST_F(CreateTable, StreamSettings) {
  struct Case {
    std::string setting;
    bool enabled;
    std::optional<std::string> view_type;
  };
  const std::vector<Case> cases = {
      {R"({"StreamEnabled":true})", true, "NEW_AND_OLD_IMAGES"},
      {R"({"StreamEnabled":true,"StreamViewType":"KEYS_ONLY"})", true, "KEYS_ONLY"},
      {R"({"StreamEnabled":false,"StreamViewType":"KEYS_ONLY"})", false, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "S" + std::to_string(n++) + "x";
    auto r = create(body(name, std::string(kProvisionedCapacity) + R"(,"StreamSpecification":)" + c.setting));
    ASSERT_TRUE(r) << r.error().fmt();
    auto row = stored(name).value();
    EXPECT_EQ(row.stream_enabled, c.enabled) << c.setting;
    EXPECT_EQ(row.stream_view_type, c.view_type) << c.setting;
    const auto& d = r->table_description;
    // With the stream off, the row has no label and the answer mentions no stream at all, so the
    // label checks below don't apply.
    if (!c.enabled) {
      EXPECT_FALSE(row.stream_label);
      EXPECT_FALSE(d.stream_specification);
      EXPECT_FALSE(d.latest_stream_arn);
      continue;
    }
    ASSERT_TRUE(row.stream_label);
    // regex_match has to cover the whole label: digits, a dot and exactly nine more digits.
    EXPECT_TRUE(std::regex_match(*row.stream_label, std::regex("[0-9]+\\.[0-9]{9}"))) << *row.stream_label;
    EXPECT_EQ(d.latest_stream_label, row.stream_label);
    // The ARN ends in the label read from the row, so the answer and the store must name the same
    // stream.
    EXPECT_EQ(d.latest_stream_arn, "arn:aws:dynamodb:tessaloy:000000000000:table/" + name + "/stream/" + *row.stream_label);
  }
}

TEST_F(CreateTable, EncryptionSettings) {
  // The form of a random (version 4) UUID in small letters: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  struct Case {
    std::string setting;
    std::string stored;  // a regular expression over the stored column
  };
  // An enabled setting without a type becomes KMS, and one without a key gets a generated key ARN,
  // even for AES256. A key given by the client is kept as it stands. A disabled setting is still
  // stored, with explicit nulls. Braces are escaped because the expected texts are regular
  // expressions.
  const std::vector<Case> cases = {
      {R"({"Enabled":true})",
       R"(\{"Enabled":true,"SSEType":"KMS","KMSMasterKeyId":"arn:aws:kms:tessaloy:000000000000:key/)" + uuid + R"("\})"},
      {R"({"Enabled":true,"SSEType":"AES256"})",
       R"(\{"Enabled":true,"SSEType":"AES256","KMSMasterKeyId":"arn:aws:kms:tessaloy:000000000000:key/)" + uuid +
           R"("\})"},
      {R"({"Enabled":true,"KMSMasterKeyId":"my-key"})", R"(\{"Enabled":true,"SSEType":"KMS","KMSMasterKeyId":"my-key"\})"},
      {R"({"Enabled":false})", R"(\{"Enabled":false,"SSEType":null,"KMSMasterKeyId":null\})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "E" + std::to_string(n++) + "x";
    ASSERT_TRUE(create(body(name, std::string(kProvisionedCapacity) + R"(,"SSESpecification":)" + c.setting)));
    auto row = stored(name).value();
    ASSERT_TRUE(row.sse_specification);
    EXPECT_TRUE(std::regex_match(*row.sse_specification, std::regex(c.stored))) << *row.sse_specification;
  }
  // Two tables never share a generated key.
  EXPECT_NE(stored("E0x")->sse_specification, stored("E1x")->sse_specification);
}

class CreateTableIndexes : public CreateTable {
 protected:
  // The attribute definitions list exactly the attributes used as keys: pk, sk, status and total.
  // The projected attribute note is not among them. If an ASSERT fails here, GoogleTest skips the
  // test body, so the tests can rely on the table being there.
  void SetUp() override {
    auto r = create(R"({"TableName":"Orders",
      "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
      "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},
                              {"AttributeName":"status","AttributeType":"S"},{"AttributeName":"total","AttributeType":"N"}],
      "BillingMode":"PAY_PER_REQUEST",
      "GlobalSecondaryIndexes":[
        {"IndexName":"byStatus","KeySchema":[{"AttributeName":"status","KeyType":"HASH"}],"Projection":{"ProjectionType":"KEYS_ONLY"}},
        {"IndexName":"byStatusTotal","KeySchema":[{"AttributeName":"status","KeyType":"HASH"},{"AttributeName":"total","KeyType":"RANGE"}],
         "Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["note"]}}],
      "LocalSecondaryIndexes":[
        {"IndexName":"byTotal","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"total","KeyType":"RANGE"}],
         "Projection":{"ProjectionType":"ALL"}}]})");
    ASSERT_TRUE(r) << r.error().fmt();
    response_ = std::move(r).value();
  }
  // Reads the index table through the storage layer, so a test sees the projected items as they
  // are stored.
  std::vector<storage::ItemRow> gsi_rows(const std::string& index) {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("Orders", storage::IndexKind::Gsi, index, {}); }).value();
  }
  std::vector<storage::ItemRow> lsi_rows(const std::string& index) {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("Orders", storage::IndexKind::Lsi, index, {}); }).value();
  }
  CreateTableResponse response_;
};

TEST_F(CreateTableIndexes, AnswerShowsEveryIndexBeingCreated) {
  const auto& d = response_.table_description;
  ASSERT_TRUE(d.global_secondary_indexes);
  ASSERT_EQ(d.global_secondary_indexes->size(), 2u);
  for (const auto& g : *d.global_secondary_indexes) EXPECT_EQ(g.index_status, "CREATING") << g.index_name;
  // Also fixes the order: the answer lists the indexes as the request did, byStatus first.
  EXPECT_EQ((*d.global_secondary_indexes)[0].index_arn,
            "arn:aws:dynamodb:tessaloy:000000000000:table/Orders/index/byStatus");
  ASSERT_TRUE(d.local_secondary_indexes);
  EXPECT_EQ((*d.local_secondary_indexes)[0].index_name, "byTotal");
  // The stored definitions are the request's lists.
  auto row = stored("Orders").value();
  ASSERT_TRUE(row.gsi_definitions);
  // Parsed back into definitions before counting, so this also shows that the stored text can be
  // read again.
  EXPECT_EQ(types::global_secondary_indexes_from_json_text(*row.gsi_definitions).value().size(), 2u);
  EXPECT_TRUE(gsi_rows("byStatus").empty());
  EXPECT_TRUE(lsi_rows("byTotal").empty());
}

TEST_F(CreateTableIndexes, ItemWritesFillTheIndexTablesItMade) {
  PutItemRequest put;
  put.table_name = "Orders";
  // This item has the key attributes of all three indexes and must appear in each. The second item
  // below lacks both status and total, so it must appear in none.
  put.item = {{"pk", AttributeValue::s("c1")},     {"sk", AttributeValue::s("o1")},
              {"status", AttributeValue::s("open")}, {"total", AttributeValue::n("42")},
              {"note", AttributeValue::s("rush")},   {"extra", AttributeValue::s("x")}};
  auto r = db_.put_item(put);
  ASSERT_TRUE(r) << r.error().fmt();
  put.item = {{"pk", AttributeValue::s("c1")}, {"sk", AttributeValue::s("o2")}, {"note", AttributeValue::s("none")}};
  ASSERT_TRUE(db_.put_item(put));

  auto keys_only = gsi_rows("byStatus");
  ASSERT_EQ(keys_only.size(), 1u) << "the item without status is not indexed";
  // The row is filed under the index's partition key, the status value with its type in front, not
  // under the table's pk "c1".
  EXPECT_EQ(keys_only[0].pk, "S:open");
  // KEYS_ONLY keeps the table's two keys and the index's own key; total, note and extra are
  // dropped.
  EXPECT_EQ(keys_only[0].item_json, R"({"pk":{"S":"c1"},"sk":{"S":"o1"},"status":{"S":"open"}})");

  auto include = gsi_rows("byStatusTotal");
  ASSERT_EQ(include.size(), 1u);
  // INCLUDE adds the listed note to the table and index keys. The attribute extra was not asked
  // for and stays out.
  EXPECT_EQ(include[0].item_json,
            R"({"note":{"S":"rush"},"pk":{"S":"c1"},"sk":{"S":"o1"},"status":{"S":"open"},"total":{"N":"42"}})");

  auto local = lsi_rows("byTotal");
  ASSERT_EQ(local.size(), 1u) << "the item without total is not indexed";
  // A local index shares the table's partition key, so the row is under "S:c1" and total serves as
  // its sort key.
  EXPECT_EQ(local[0].pk, "S:c1");
  auto projected = common::json::parse(local[0].item_json).value();
  EXPECT_EQ(projected.size(), 6u) << "ALL keeps every attribute";
  EXPECT_EQ(projected["extra"].dump(), R"({"S":"x"})");
}

}  // namespace
}  // namespace tessaloy::actions::create_table
