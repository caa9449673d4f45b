/*
 * Runs UpdateTable end to end on an in-memory database and compares both the outcome text and the
 * stored metadata with what is expected. The fixture creates a table, turns JSON fragments into
 * requests, and reads or alters storage directly where the public operations cannot show or
 * produce a state. Most tests send several requests in a row to one table, so a later step often
 * relies on what an earlier one stored. The last two tests need no database: they call the
 * timestamp function directly, first in sequence and then from several threads.
 */
#include "engine/actions/update_table/update_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/actions/ttl/test_settings.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::update_table {
namespace {

namespace t = actions::testing;

constexpr const char* kTable = "Things";
using settings_testing::outcome;
using types::AttributeValue;

// An index on g alone. A table made with it also needs g among its attribute definitions, which
// kPkAndG supplies, and "G" in gsi_tables.
constexpr const char* kGsiG =
    R"([{"IndexName":"G","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
constexpr const char* kPkAndG = R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"g","AttributeType":"S"}])";

// Builds one element of GlobalSecondaryIndexUpdates. The name is pasted in without escaping, and
// key_schema and projection must already be JSON text.
std::string create_action(const std::string& name, const std::string& key_schema,
                          const std::string& projection = R"({"ProjectionType":"ALL"})") {
  // The quote just before each raw string's closing parenthesis belongs to the JSON: the first
  // literal opens the IndexName string and the next one closes it.
  return R"({"Create":{"IndexName":")" + name + R"(","KeySchema":)" + key_schema + R"(,"Projection":)" + projection +
         "}}";
}

class UpdateTable : public ::testing::Test {
 protected:
  // Tables are named kTable unless a test names one itself.
  void make(t::TableShape shape) {
    // The name "T" is read as "the test chose none", so a test that wants a second table must give
    // it some other name, as "Other" does below.
    if (shape.name == "T") shape.name = kTable;
    t::create_table(db_, shape);
  }

  // The whole outcome of UpdateTable on table T for the members after "TableName".
  std::string run(const std::string& members, const std::string& table = kTable) {
    // The members follow the table name's closing quote directly, so they must be empty or begin
    // with a comma.
    auto request = UpdateTableRequest::deserialize(R"({"TableName":")" + table + '"' + members + "}");
    // A request that cannot be read gets its own prefix, so a typing slip in a test's JSON is not
    // mistaken for an error of the operation.
    if (!request) return "unreadable: " + request.error().to_string();
    return outcome(db_.update_table(std::move(*request)));
  }
  // Only the error part, or "OK".
  std::string error(const std::string& members) {
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test. The answer's JSON after "OK " is dropped, so callers can compare with a plain
    // "OK".
    std::string r = run(members);
    return r.rfind("OK ", 0) == 0 ? "OK" : r;
  }
  // The first value() unwraps the storage call's result and the second the metadata inside it, so
  // this is only for tables that exist.
  storage::TableMetadata meta(const std::string& table = kTable) {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.get_table_metadata(table); }).value().value();
  }
  // Writes the catalogue row with SQL to plant states such as damaged JSON. The assignment is
  // pasted after SET, so it may name several columns separated by commas. The second call also
  // turns deletion protection off. A failed ASSERT leaves only this helper; the test itself goes
  // on.
  void set_column(const std::string& assignment) {
    ASSERT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) {
      return s.execute_batch("UPDATE _tables SET " + assignment + " WHERE table_name = '" + std::string(kTable) + "'");
    }));
    // The catalogue cache must forget the row changed behind its back.
    ASSERT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) { return s.update_deletion_protection(kTable, false); }));
  }
  // Goes through the public put_item, so rows of the indexes that already exist are written along
  // with the item.
  void put(Item item) {
    PutItemRequest r;
    r.table_name = kTable;
    r.item = std::move(item);
    auto done = db_.put_item(std::move(r));
    ASSERT_TRUE(done) << done.error().fmt();
  }
  // The base partition keys of every row of index `index`, or the failure.
  std::multiset<std::string> index_rows(const std::string& index, std::string* failure = nullptr) {
    auto rows = db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items(kTable, storage::IndexKind::Gsi, index, {}); });
    std::multiset<std::string> out;
    // A failed scan also returns an empty set. A caller that must tell a missing index table from
    // an empty one has to pass `failure`.
    if (!rows) {
      if (failure) *failure = rows.error().fmt();
      return out;
    }
    // Each element joins pk, sk and the item JSON with bars, and the multiset keeps repeated rows,
    // so size() is the true row count.
    for (const auto& r : *rows) out.insert(r.pk + "|" + r.sk + "|" + r.item_json);
    return out;
  }
  // GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own
  // empty database.
  Database db_ = Database::memory().value();
};

// All the cases share one table. That works only because each is refused without a write, so the
// next one meets the same stored state, and a single comparison at the end covers them all.
TEST_F(UpdateTable, ChecksAgainstTheStoredTableWriteNothing) {
  t::TableShape shape;
  shape.gsi_definitions = kGsiG;
  shape.attribute_definitions = kPkAndG;
  shape.gsi_tables = {"G"};
  make(shape);
  // The stored units of 5/5 are what make the requests for 5/5 below count as no change.
  set_column(R"(provisioned_throughput = '{"ReadCapacityUnits":5,"WriteCapacityUnits":5}')");
  const std::string hash_g = R"([{"AttributeName":"g","KeyType":"HASH"}])";
  const std::string del = R"({"Delete":{"IndexName":"G"}})";
  struct Case {
    std::string members;
    std::string expected;
  };
  // The first case is refused although the row already holds 5/5: a switch to PROVISIONED must
  // bring its own units. Five creates and one delete make six actions, over the limit. The zz case
  // sends no AttributeDefinitions, so the message lists the stored pk and g. Deleting "g" while
  // "G" exists shows that index names are case-sensitive. The last case joins an acceptable
  // billing mode to an unknown index, so the billing mode would show up in the metadata if
  // anything were written early.
  const std::vector<Case> cases = {
      {R"(,"BillingMode":"PROVISIONED")",
       "ValidationException: One or more parameter values were invalid: ProvisionedThroughput must be specified "
       "when BillingMode is PROVISIONED"},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":5})",
       "ValidationException: The provisioned throughput for the table will not change. The requested value equals "
       "the current value. Current ReadCapacityUnits provisioned for the table: 5. Requested ReadCapacityUnits: 5. "
       "Current WriteCapacityUnits provisioned for the table: 5. Requested WriteCapacityUnits: 5. Refer to the "
       "Amazon DynamoDB Developer Guide for current limits and how to request higher limits."},
      {R"(,"BillingMode":"PROVISIONED","ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":5})",
       "ValidationException: The provisioned throughput for the table will not change. The requested value equals "
       "the current value. Current ReadCapacityUnits provisioned for the table: 5. Requested ReadCapacityUnits: 5. "
       "Current WriteCapacityUnits provisioned for the table: 5. Requested WriteCapacityUnits: 5. Refer to the "
       "Amazon DynamoDB Developer Guide for current limits and how to request higher limits."},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"Missing","ProvisionedThroughput":)"
       R"({"ReadCapacityUnits":1,"WriteCapacityUnits":1}}}])",
       "ValidationException: This operation cannot be performed with given input values. Please contact DynamoDB "
       "service team for more info: Action Blocked: IndexUpdate"},
      {R"(,"GlobalSecondaryIndexUpdates":[)" + create_action("A1", hash_g) + "," + create_action("A2", hash_g) + "," +
           create_action("A3", hash_g) + "," + create_action("A4", hash_g) + "," + create_action("A5", hash_g) +
           "," + del + "]",
       "LimitExceededException: Subscriber limit exceeded: Only 1 online index can be created or deleted "
       "simultaneously per table"},
      {R"(,"GlobalSecondaryIndexUpdates":[)" + create_action("G", hash_g) + "]",
       "ValidationException: One or more parameter values were invalid: Index already exists: G"},
      {R"(,"GlobalSecondaryIndexUpdates":[)" + create_action("New", R"([{"AttributeName":"zz","KeyType":"HASH"}])") +
           "]",
       "ValidationException: One or more parameter values were invalid: Some index key attributes are not defined "
       "in AttributeDefinitions. Keys: [zz], AttributeDefinitions: [pk, g]"},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"g"}}])",
       "ResourceNotFoundException: Requested resource not found: Table: g not found"},
      {R"(,"BillingMode":"PAY_PER_REQUEST","GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"Nope"}}])",
       "ResourceNotFoundException: Requested resource not found: Table: Nope not found"},
  };
  const storage::TableMetadata before = meta();
  for (const auto& c : cases) EXPECT_EQ(error(c.members), c.expected) << c.members;
  // Compares the whole metadata record, not just the fields the cases name.
  EXPECT_EQ(meta(), before);
  // The request itself is valid here, so the failure can come only from the table lookup.
  EXPECT_EQ(run(R"(,"BillingMode":"PAY_PER_REQUEST")", "Missing"),
            "ResourceNotFoundException: Requested resource not found: Table: Missing not found");
  // The request's own check comes before the table is looked up.
  EXPECT_EQ(run("", "Missing"),
            "ValidationException: At least one of ProvisionedThroughput, BillingMode, UpdateStreamEnabled, "
            "GlobalSecondaryIndexUpdates or SSESpecification or ReplicaUpdates is required");
}

// Valid requests meet stored definitions that cannot be used. The error must be an internal one,
// as the caller did nothing wrong, and the update must not go through.
TEST_F(UpdateTable, DamagedStoredDefinitionsAreInternalErrors) {
  make({});
  struct Case {
    std::string assignment;
    std::string expected_head;
  };
  // The cases run on one row without a reset between them. The third therefore clears
  // gsi_definitions first; otherwise the bad index list left by the second would fail before the
  // attribute definitions were reached.
  const std::vector<Case> cases = {
      {"gsi_definitions = '{}'", "InternalServerError: Bad GSI JSON: invalid type: map, expected a sequence"},
      {R"(gsi_definitions = '[{"IndexName":"Gsi","KeySchema":[],"Projection":{}}]')",
       "InternalServerError: GSI missing HASH key"},
      {"gsi_definitions = NULL, attribute_definitions = 'nope'", "InternalServerError: Bad attr defs JSON: "},
  };
  for (const auto& c : cases) {
    set_column(c.assignment);
    const std::string r = error(R"(,"BillingMode":"PAY_PER_REQUEST")");
    // Only the head is compared, because the last case's message goes on with the JSON parser's
    // own text.
    EXPECT_EQ(r.rfind(c.expected_head, 0), 0u) << r;
  }
  // None of the three refused calls stored the PAY_PER_REQUEST they asked for.
  EXPECT_EQ(meta().billing_mode, std::nullopt);
}

// Follows one table through 5/5, 10/5, 9/6, 1/6 and 0/0. The count of decreases goes 0, 1, 2, 3
// along the way.
TEST_F(UpdateTable, ThroughputKeepsItsIncreaseAndDecreaseRecord) {
  make({});
  // The planted text has neither times nor a count, so the first update also shows that a record
  // without them is readable and starts from zero decreases.
  set_column(R"(provisioned_throughput = '{"ReadCapacityUnits":5,"WriteCapacityUnits":5}')");
  // An increase: the answer still shows the units in force before the change.
  std::string r = run(R"(,"ProvisionedThroughput":{"ReadCapacityUnits":10,"WriteCapacityUnits":5})");
  // Fatal on purpose: the next line cuts off the three characters of "OK " and parses the rest,
  // which makes sense only for a success.
  ASSERT_EQ(r.rfind("OK ", 0), 0u) << r;
  auto answer = common::json::parse(r.substr(3)).value()["TableDescription"];
  EXPECT_EQ(answer["TableStatus"], "UPDATING");
  EXPECT_EQ(answer["ProvisionedThroughput"]["ReadCapacityUnits"], 5);
  EXPECT_EQ(answer["ProvisionedThroughput"]["NumberOfDecreasesToday"], 0);
  ASSERT_TRUE(answer["ProvisionedThroughput"]["LastIncreaseDateTime"].is_number());
  EXPECT_FALSE(answer["ProvisionedThroughput"].contains("LastDecreaseDateTime"));
  const double increased = answer["ProvisionedThroughput"]["LastIncreaseDateTime"].get<double>();
  auto stored = StoredProvisionedThroughput::from_text(meta().provisioned_throughput.value()).value();
  // The members are in the order read units, write units, increase time, decrease time, decreases
  // today.
  EXPECT_EQ(stored, (StoredProvisionedThroughput{10, 5, increased, std::nullopt, 0}));
  // A time that was never set is left out of the stored text rather than written as null.
  EXPECT_EQ(meta().provisioned_throughput->find("LastDecreaseDateTime"), std::string::npos);

  // One unit up and the other down sets both times and counts one decrease.
  ASSERT_EQ(error(R"(,"ProvisionedThroughput":{"ReadCapacityUnits":9,"WriteCapacityUnits":6})"), "OK");
  stored = StoredProvisionedThroughput::from_text(meta().provisioned_throughput.value()).value();
  EXPECT_EQ(stored.read_capacity_units, 9);
  EXPECT_EQ(stored.write_capacity_units, 6);
  ASSERT_TRUE(stored.last_increase_date_time && stored.last_decrease_date_time);
  // Strictly greater holds even if the clock has not moved between the two calls, because update
  // times are handed out at least a thousandth apart.
  EXPECT_GT(*stored.last_increase_date_time, increased);
  // One call uses one time, so a mixed change stamps both fields with the same value.
  EXPECT_EQ(*stored.last_increase_date_time, *stored.last_decrease_date_time);
  EXPECT_EQ(stored.number_of_decreases_today, 1u);
  const double both = *stored.last_decrease_date_time;

  // A decrease only: the increase time stays, the count grows.
  ASSERT_EQ(error(R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":6})"), "OK");
  stored = StoredProvisionedThroughput::from_text(meta().provisioned_throughput.value()).value();
  // Read units fell from 9 to 1 and write units stayed at 6, so nothing rose and the increase time
  // is still that of the mixed update.
  EXPECT_EQ(stored.last_increase_date_time, both);
  EXPECT_GT(stored.last_decrease_date_time.value(), both);
  EXPECT_EQ(stored.number_of_decreases_today, 2u);

  // Units that are not integers count as 0: a decrease of both.
  ASSERT_EQ(error(R"(,"ProvisionedThroughput":{"ReadCapacityUnits":2.5,"WriteCapacityUnits":"6"})"), "OK");
  stored = StoredProvisionedThroughput::from_text(meta().provisioned_throughput.value()).value();
  // 2.5 is not whole and "6" is a string, so both are read as 0 and the units go from 1/6 to 0/0.
  EXPECT_EQ(stored.read_capacity_units, 0);
  EXPECT_EQ(stored.write_capacity_units, 0);
  // Both units fell, yet the count rises by one, from 2 to 3: it counts updates, not units.
  EXPECT_EQ(stored.number_of_decreases_today, 3u);
}

TEST_F(UpdateTable, BillingModeSwitchesBothWays) {
  make({});
  set_column(R"(provisioned_throughput = '{"ReadCapacityUnits":5,"WriteCapacityUnits":5}')");
  ASSERT_EQ(error(R"(,"BillingMode":"PAY_PER_REQUEST")"), "OK");
  EXPECT_EQ(meta().billing_mode, "PAY_PER_REQUEST");
  // Switching to on-demand empties the throughput column, including its times and its count. The
  // return to PROVISIONED below depends on that.
  EXPECT_EQ(meta().provisioned_throughput, std::nullopt);
  const std::string neither =
      "ValidationException: One or more parameter values were invalid: Neither ReadCapacityUnits nor "
      "WriteCapacityUnits can be specified when BillingMode is PAY_PER_REQUEST";
  // The request names no billing mode, so the refusal rests on the stored one. The check that
  // needs only the request fires just when both members are sent together.
  EXPECT_EQ(error(R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":1})"), neither);
  // A switch back without units must fail here too; the exact message is already compared in the
  // test of the stored-table checks.
  EXPECT_NE(error(R"(,"BillingMode":"PROVISIONED")"), "OK");
  // Back to provisioned: 1/1 from an empty column (0/0) is a change, so it is accepted.
  std::string r = run(R"(,"BillingMode":"PROVISIONED","ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":1})");
  ASSERT_EQ(r.rfind("OK ", 0), 0u) << r;
  EXPECT_EQ(meta().billing_mode, "PROVISIONED");
  auto stored = StoredProvisionedThroughput::from_text(meta().provisioned_throughput.value()).value();
  EXPECT_EQ(stored.read_capacity_units, 1);
  EXPECT_EQ(stored.write_capacity_units, 1);
}

// Covers the settings that do not touch keys or provisioned units, then takes a stream through
// off, on, on again and off.
TEST_F(UpdateTable, TableClassProtectionOnDemandAndStream) {
  make({});
  std::string r = run(R"(,"TableClass":"STANDARD_INFREQUENT_ACCESS","DeletionProtectionEnabled":true,)"
                      R"("OnDemandThroughput":{"MaxWriteRequestUnits":7})");
  ASSERT_EQ(r.rfind("OK ", 0), 0u) << r;
  auto answer = common::json::parse(r.substr(3)).value()["TableDescription"];
  EXPECT_EQ(answer["TableStatus"], "ACTIVE");  // no throughput in the request
  EXPECT_EQ(answer["TableClassSummary"]["TableClass"], "STANDARD_INFREQUENT_ACCESS");
  EXPECT_EQ(answer["DeletionProtectionEnabled"], true);
  // The column holds the object as it was sent, with no MaxReadRequestUnits added.
  EXPECT_EQ(meta().on_demand_throughput, R"({"MaxWriteRequestUnits":7})");
  ASSERT_EQ(error(R"(,"DeletionProtectionEnabled":false)"), "OK");
  EXPECT_FALSE(meta().deletion_protection_enabled);

  // Disabling a stream that was never on is accepted.
  ASSERT_EQ(error(R"(,"StreamSpecification":{"StreamEnabled":false})"), "OK");
  EXPECT_FALSE(meta().stream_enabled);
  ASSERT_EQ(error(R"(,"StreamSpecification":{"StreamEnabled":true})"), "OK");
  const auto first = meta();
  EXPECT_TRUE(first.stream_enabled);
  // The request gave no view type, so this is the default.
  EXPECT_EQ(first.stream_view_type, "NEW_AND_OLD_IMAGES");
  ASSERT_TRUE(first.stream_label);
  // Enabling again gives the stream a new label and the given view type.
  ASSERT_EQ(error(R"(,"StreamSpecification":{"StreamEnabled":true,"StreamViewType":"KEYS_ONLY"})"), "OK");
  // A different label shows that enabling an enabled stream starts a new one instead of only
  // changing its view type.
  EXPECT_NE(meta().stream_label, first.stream_label);
  EXPECT_EQ(meta().stream_view_type, "KEYS_ONLY");
  ASSERT_EQ(error(R"(,"StreamSpecification":{"StreamEnabled":false})"), "OK");
  EXPECT_FALSE(meta().stream_enabled);
}

TEST_F(UpdateTable, AttributeDefinitionsMergeWithTheStoredOnes) {
  // The sort key is a number, so the "S" that the request gives for sk below conflicts with the
  // stored "N".
  t::TableShape shape = t::with_sort_key("N");
  make(shape);
  // Only the new index's key is listed; the table's own key definitions stay, and a listed
  // definition of a table key cannot change its type.
  const std::string r = run(
      R"(,"AttributeDefinitions":[{"AttributeName":"g","AttributeType":"N"},{"AttributeName":"sk","AttributeType":"S"}],)"
      R"("GlobalSecondaryIndexUpdates":[)" +
      create_action("ByG", R"([{"AttributeName":"g","KeyType":"HASH"}])") + "]");
  ASSERT_EQ(r.rfind("OK ", 0), 0u) << r;
  // Stored definitions keep their order and new ones are appended: pk, sk, then g. The conflicting
  // "S" for sk is passed over without an error.
  EXPECT_EQ(meta().attribute_definitions,
            R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"},)"
            R"({"AttributeName":"g","AttributeType":"N"}])");
  // A definition that keys nothing may change its type.
  ASSERT_EQ(error(R"(,"AttributeDefinitions":[{"AttributeName":"h","AttributeType":"B"}],"BillingMode":"PAY_PER_REQUEST")"),
            "OK");
  ASSERT_EQ(error(R"(,"AttributeDefinitions":[{"AttributeName":"h","AttributeType":"S"}],"DeletionProtectionEnabled":true)"),
            "OK");
  // h now reads "S" and appears once, so its second definition replaced the first instead of being
  // added beside it.
  EXPECT_EQ(meta().attribute_definitions,
            R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"},)"
            R"({"AttributeName":"g","AttributeType":"N"},{"AttributeName":"h","AttributeType":"S"}])");
}

// The items are written before the index exists, so only the backfill can have produced the rows
// checked first. The item added at the end then tests the ordinary write path on the same index.
TEST_F(UpdateTable, NewIndexIsFilledFromEveryItemThatHasItsKeys) {
  make({});
  // 2500 items: three backfill pages. Every third item lacks g, every fifth has g of a kind
  // that cannot key an index, every seventh lacks the sort attribute r.
  std::set<std::string> expected;
  // Item 1 has both keys and is expected; 3 has no g, 5 has a boolean g and 7 has no r, so those
  // are left out. That leaves 1143 of the 2500, the numbers divisible by none of 3, 5 and 7.
  for (int i = 0; i < 2500; ++i) {
    const std::string pk = "p" + std::to_string(i);
    Item item{{"pk", AttributeValue::s(pk)}, {"x", AttributeValue::n(std::to_string(i))}};
    const bool no_g = i % 3 == 0, bad_g = i % 5 == 0, no_r = i % 7 == 0;
    // Taking i modulo 11 gives at most eleven partition values, so many rows share a partition and
    // are told apart by r.
    if (!no_g) item["g"] = bad_g ? AttributeValue::boolean(true) : AttributeValue::s("g" + std::to_string(i % 11));
    if (!no_r) item["r"] = AttributeValue::n(std::to_string(i));
    // "S:" is the type tag that to_key_string puts before a string key.
    if (!no_g && !bad_g && !no_r) expected.insert("S:" + pk);
    put(std::move(item));
  }
  const std::string r = run(
      R"(,"AttributeDefinitions":[{"AttributeName":"g","AttributeType":"S"},{"AttributeName":"r","AttributeType":"N"}],)"
      R"("GlobalSecondaryIndexUpdates":[)" +
      create_action("ByG", R"([{"AttributeName":"g","KeyType":"HASH"},{"AttributeName":"r","KeyType":"RANGE"}])",
                    R"({"ProjectionType":"KEYS_ONLY"})") +
      "]");
  ASSERT_EQ(r.rfind("OK ", 0), 0u) << r;
  auto rows = db_.with_storage_for_testing([&](storage::Storage& s) {
                   storage::ScanParams all;
                   // Higher than the number of items, so one scan can return every row, surplus
                   // ones included.
                   all.limit = 10000;
                   return s.scan_index_items(kTable, storage::IndexKind::Gsi, "ByG", all);
                 }).value();
  std::set<std::string> got;
  for (const auto& row : rows) {
    auto item = types::item_from_json_text(row.item_json).value();
    // The attribute x is on every item, so a size of 3 shows that the projection removed it.
    EXPECT_EQ(item.size(), 3u) << row.item_json;  // KEYS_ONLY: pk, g, r
    got.insert(item.at("pk").to_key_string().value());
  }
  // Compares the raw row count as well, since a row written twice would vanish in the set `got`.
  EXPECT_EQ(rows.size(), expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(meta().gsi_definitions,
            R"([{"IndexName":"ByG","KeySchema":[{"AttributeName":"g","KeyType":"HASH"},)"
            R"({"AttributeName":"r","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])");
  // The item writes that follow keep the new index in step.
  put({{"pk", AttributeValue::s("late")}, {"g", AttributeValue::s("x")}, {"r", AttributeValue::n("1")}});
  // The earlier g values all begin with "g", so only the late item can be found under "x".
  EXPECT_EQ(db_.with_storage_for_testing([&](storage::Storage& s) { return s.query_index_items(kTable, storage::IndexKind::Gsi, "ByG", "S:x", {}); })
                .value()
                .size(),
            1u);
}

// Makes the backfill fail on one unreadable item in a call that also changes the billing mode and
// the attribute definitions, then checks that all of it was rolled back.
TEST_F(UpdateTable, AFailedBackfillLeavesNothingBehind) {
  make({});
  for (int i = 0; i < 1500; ++i) put({{"pk", AttributeValue::s("p" + std::to_string(i))}, {"g", AttributeValue::s("v")}});
  // The cut-off JSON is put in with SQL because put_item takes an Item and writes its text itself.
  ASSERT_TRUE(db_.with_storage_for_testing(
      [&](storage::Storage& s) { return s.execute_batch(R"(UPDATE "Things" SET item_json = '{"pk":' WHERE pk = 'S:p1400')"); }));
  const storage::TableMetadata before = meta();
  const std::string r =
      run(R"(,"BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"g","AttributeType":"S"}],)"
          R"("GlobalSecondaryIndexUpdates":[)" +
          create_action("ByG", R"([{"AttributeName":"g","KeyType":"HASH"}])") + "]");
  EXPECT_EQ(r.rfind("InternalServerError: Bad item JSON: ", 0), 0u) << r;
  EXPECT_EQ(meta(), before);  // neither the index, the definitions nor the billing mode changed
  std::string failure;
  index_rows("ByG", &failure);
  // SQLite's own message shows that the index table is gone too, not merely missing from the
  // metadata.
  EXPECT_NE(failure.find("no such table"), std::string::npos) << failure;
}

TEST_F(UpdateTable, DeletingIndexesDropsTheirTables) {
  t::TableShape shape;
  shape.attribute_definitions = kPkAndG;
  shape.gsi_definitions =
      R"([{"IndexName":"Aaa","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}},)"
      R"({"IndexName":"Bbb","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
  shape.gsi_tables = {"Aaa", "Bbb"};
  make(shape);
  put({{"pk", AttributeValue::s("k")}, {"g", AttributeValue::s("v")}});
  // Shows that Aaa's table exists and holds the row, so the "no such table" below must come from
  // the delete.
  ASSERT_EQ(index_rows("Aaa").size(), 1u);

  // One element creating Ccc and deleting Aaa: Ccc is made and filled first, then Aaa goes.
  ASSERT_EQ(error(R"(,"GlobalSecondaryIndexUpdates":[{"Create":{"IndexName":"Ccc","KeySchema":)"
                  R"([{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}},)"
                  R"("Delete":{"IndexName":"Aaa"}}])"),
            "OK");
  std::string failure;
  index_rows("Aaa", &failure);
  EXPECT_NE(failure.find("no such table"), std::string::npos) << failure;
  // The row comes from the item stored before Ccc existed, so the backfill ran in the call that
  // dropped Aaa.
  EXPECT_EQ(index_rows("Ccc").size(), 1u);
  auto names = [&] {
    std::string out;
    const auto list = types::global_secondary_indexes_from_json_text(meta().gsi_definitions.value()).value();
    for (const auto& g : list) out += g.index_name + ",";
    return out;
  };
  // The surviving index keeps its place and the new one follows it. Each name is followed by a
  // comma, the last included.
  EXPECT_EQ(names(), "Bbb,Ccc,");

  // Two deletes in one call are accepted, unlike the six actions refused in the earlier test.
  ASSERT_EQ(error(R"(,"GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"Bbb"}},{"Delete":{"IndexName":"Ccc"}}])"),
            "OK");
  EXPECT_EQ(meta().gsi_definitions, std::nullopt);  // the last index gone: no list at all
  // An Update of an index that exists passes and changes nothing.
  make([] {
    t::TableShape other;
    other.name = "Other";
    other.attribute_definitions = kPkAndG;
    other.gsi_definitions = R"([{"IndexName":"Gsi","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],)"
                            R"("Projection":{"ProjectionType":"ALL"}}])";
    other.gsi_tables = {"Gsi"};
    return other;
  }());
  const auto before = meta("Other");
  EXPECT_EQ(run(R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"Gsi","ProvisionedThroughput":)"
                R"({"ReadCapacityUnits":3,"WriteCapacityUnits":3}}}])",
                "Other")
                .rfind("OK ", 0),
            0u);
  EXPECT_EQ(meta("Other").gsi_definitions, before.gsi_definitions);
}

// The steps share `last`, so their order matters: 90.0 gives 100.502 only because 100.501 was
// handed out just before it.
TEST(UpdateTimestamp, AlwaysLaterThanTheLastOne) {
  std::atomic<double> last{0.0};
  struct Step {
    double now;
    double expected;
  };
  const std::vector<Step> steps = {
      {100.5, 100.5},
      {100.5, 100.501},  // the same reading: a thousandth later
      {90.0, 100.502},   // the clock stepped back
      {200.0, 200.0},
      {-5.0, 200.001},  // before the epoch reads as 0
  };
  // EXPECT_DOUBLE_EQ allows for rounding, as adding 0.001 is not exact in binary floating point.
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(next_update_timestamp(last, s.now), s.expected) << s.now;
}

// Every call passes the same time, so all but the first must take the "last plus 0.001" path,
// where two threads that read the same last value could collide.
TEST(UpdateTimestamp, ConcurrentCallersGetDistinctValues) {
  std::atomic<double> last{0.0};
  // Sized before the threads start, and each thread appends only to its own element, so the lists
  // need no lock.
  std::vector<std::vector<double>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) seen[t].push_back(next_update_timestamp(last, 1000.0));
    });
  }
  for (auto& th : threads) th.join();
  std::set<double> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // Four threads with 500 calls each: any repeated value would make the set smaller than 2000.
  EXPECT_EQ(all.size(), 2000u);
}

}  // namespace
}  // namespace tessaloy::actions::update_table
