/*
 * Tests transactional writes by building requests as JSON text and executing them on an in-memory
 * database. The helpers put and body assemble a request, run parses and executes it, and outcome
 * flattens the result into one string, so a single comparison covers error type, message and
 * per-entry reasons. Stored rows, index rows and stream records then tell a committed transaction
 * from one that was rolled back. Refusals made before the transaction show as a plain error,
 * failures inside it as TransactionCanceledException with reasons. The last test takes the size
 * estimate alone and needs no database.
 */
#include "engine/actions/transact_write_items/transact_write_items.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::transact_write_items {
namespace {

namespace t = actions::testing;

// Ends with a space because each expectation appends the bracketed list of codes directly, such as
// "[None, ValidationError]".
constexpr const char* kCancelledPrefix = "Transaction cancelled, please refer cancellation reasons for specific reasons ";

using actions::testing::short_type;

TransactWriteItemsRequest request(const std::string& body) {
  // A body that does not parse is recorded as a test failure, but the test goes on with a default
  // request. ASSERT_TRUE cannot be used here, since it returns without a value.
  auto r = TransactWriteItemsRequest::deserialize(body);
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(r).value() : TransactWriteItemsRequest{};
}

// "OK {response}" or "Type: message", the reasons following as JSON for a cancellation.
std::string outcome(const errors::Result<TransactWriteItemsResponse>& r) {
  if (r) return "OK " + TransactWriteItemsResponse::serialize(*r);
  std::string out = short_type(r.error()) + ": " + r.error().message();
  if (!r.error().cancellation_reasons().empty()) out += " " + common::json::to_string(r.error().cancellation_reasons());
  return out;
}

// `extra` is raw JSON spliced in after the pk attribute, so it must bring its own leading comma,
// as in ,"g":{"S":"x"}. The closing braces end the Item, the Put and the entry.
std::string put(const std::string& pk, const std::string& extra = "", const std::string& table = "T") {
  return R"({"Put":{"TableName":")" + table + R"(","Item":{"pk":{"S":")" + pk + R"("})" + extra + "}}}";
}

// `more` lands after the TransactItems array at the top level of the request and, like the `extra`
// of put, must start with a comma when it is not empty.
std::string body(const std::vector<std::string>& entries, const std::string& more = "") {
  std::string out = R"({"TransactItems":[)";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]" + more + "}";
}

// gtest builds a new fixture for every TEST_F, so each test starts with its own empty database.
// Table T has a string partition key pk, a global index G and a stream; table S adds the number
// sort key sk.
class TransactWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    t::TableShape shape = t::with_global_index();
    // Both images are recorded so that a test can tell an insert, which has no old image, from a
    // removal, which has one.
    shape.stream_view_type = "NEW_AND_OLD_IMAGES";
    t::create_table(db_, shape);
    t::TableShape sorted = t::with_sort_key("N");
    sorted.name = "S";
    t::create_table(db_, sorted);
  }
  // Calls execute directly on the storage instead of going through Database::transact_write_items,
  // so the client-token cache plays no part in these tests.
  errors::Result<TransactWriteItemsResponse> run(const std::string& b) {
    TransactWriteItemsRequest r = request(b);
    return db_.with_storage_for_testing([&](storage::Storage& s) { return execute(s, r); });
  }
  // Rows are looked up by the stored form of the key, the type letter and the value: item "a" is
  // under "S:a". The result is the item's JSON text, or empty when there is no row.
  std::optional<std::string> row(const std::string& pk) { return t::stored_row(db_, "T", "S:" + pk); }
  // Counts the rows of index G. An item of T without the attribute g adds none, so the count shows
  // whether index rows follow the writes and rollbacks of their items.
  size_t index_rows() {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("T", storage::IndexKind::Gsi, "G", {}); })->size();
  }
  Database db_ = Database::memory().value();
};

// The expected texts carry no reasons, which shows that these refusals are not cancellations. In
// the unknown table case the first entry is a valid put of "a", so the missing table of the second
// entry must be noticed before the first one runs.
TEST_F(TransactWrite, RequestChecksRefuseBeforeAnythingRuns) {
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  // Names the same item as put("a"). A condition check writes nothing but still counts as an
  // operation on its item.
  const std::string cc_a = R"js({"ConditionCheck":{"TableName":"T","Key":{"pk":{"S":"a"}},"ConditionExpression":"attribute_exists(pk)"}})js";
  const std::vector<Case> cases = {
      {"no entries", body({}),
       "ValidationException: 1 validation error detected: Value '[]' at 'transactItems' failed to satisfy "
       "constraint: Member must have length greater than or equal to 1"},
      {"entry without action", body({put("a"), "{}"}),
       "ValidationException: TransactItem must contain exactly one action"},
      {"entry with two actions",
       body({R"({"Put":{"TableName":"T","Item":{"pk":{"S":"a"}}},"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}}}})"}),
       "ValidationException: TransactItem must contain exactly one action"},
      {"invalid table name", body({put("a", "", "x!")}),
       "ValidationException: 1 validation error detected: Value 'x!' at 'tableName' failed to satisfy constraint: "
       "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
      {"unknown table", body({put("a"), put("a", "", "Nope")}), "ResourceNotFoundException: Requested resource not found"},
      {"put without its partition key", body({R"({"Put":{"TableName":"T","Item":{"x":{"S":"a"}}}})"}),
       "ValidationException: One or more parameter values were invalid: Missing the key pk in the item"},
      {"put without its sort key", body({R"({"Put":{"TableName":"S","Item":{"pk":{"S":"a"}}}})"}),
       "ValidationException: One or more parameter values were invalid: Missing the key sk in the item"},
      {"delete with a key of the wrong name", body({R"({"Delete":{"TableName":"T","Key":{"id":{"S":"a"}}}})"}),
       "ValidationException: The provided key element does not match the schema"},
      {"put and condition check on one item", body({put("a"), cc_a}),
       "ValidationException: Transaction request cannot include multiple operations on one item"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(run(c.body)), c.expected) << c.name;
    // The cases share one database, so a row or stream record left by one of them would also show
    // up in the checks of those after it.
    EXPECT_FALSE(row("a")) << c.name;
    EXPECT_TRUE(t::stream_records(db_, "T").empty()) << c.name;
  }
}

// The limit is inclusive: keys k0 to k99 make 100 entries and succeed, and k100 is the 101st and
// is refused.
TEST_F(TransactWrite, EntryCountLimits) {
  std::vector<std::string> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(put("k" + std::to_string(i)));
  EXPECT_EQ(outcome(run(body(entries))), "OK {}");
  entries.push_back(put("k100"));
  auto refused = run(body(entries));
  ASSERT_FALSE(refused);
  const std::string& m = refused.error().message();
  // The submitted list is shown in the brackets of the message's own brackets.
  EXPECT_TRUE(m.starts_with(R"(1 validation error detected: Value '[[{"ConditionCheck":null,"Delete":null,"Put":{)")) << m;
  // The last entry appears in the message too, so the submitted list is shown through to its end.
  EXPECT_NE(m.find(R"("Item":{"pk":{"S":"k100"}})"), std::string::npos);
  const std::string tail =
      "}]]' at 'transactItems' failed to satisfy constraint: Member must have length less than or equal to 100";
  EXPECT_TRUE(m.ends_with(tail)) << m;
}

// Uniqueness is judged by table and key together, so "a" in T and "a" in U do not collide.
TEST_F(TransactWrite, SameKeyInTwoTablesIsTwoItems) {
  t::TableShape other;
  other.name = "U";
  t::create_table(db_, other);
  EXPECT_EQ(outcome(run(body({put("a"), put("a", "", "U")}))), "OK {}");
  EXPECT_TRUE(row("a"));
  EXPECT_TRUE(t::stored_row(db_, "U", "S:a"));
}

TEST_F(TransactWrite, AggregateSizeLimitIsFourMebibytes) {
  // Updates are estimated by Key plus ExpressionAttributeValues: 11 entries of 4 + L bytes.
  auto updates = [](size_t last_value_size) {
    std::vector<std::string> entries;
    for (int i = 0; i < 11; ++i) {
      // Every value stays below DynamoDB's item limit of 400 KB (409600 bytes), so only the
      // aggregate limit can refuse the request. Ten items of that size reach just 4096000 bytes,
      // which is why it takes eleven entries to get to 4194304.
      const size_t value_size = i < 10 ? 380000 : last_value_size;
      entries.push_back(R"({"Update":{"TableName":"T","Key":{"pk":{"S":"k)" + std::to_string(i) +
                        R"("}},"UpdateExpression":"SET v = :v","ExpressionAttributeValues":{":v":{"S":")" +
                        std::string(value_size, 'x') + R"("}}}})");
    }
    return body(entries);
  };
  // 10 * (4 + 380000) + (5 + 394259) = 4194304 (the last key, "k10", is one byte longer).
  EXPECT_EQ(outcome(run(updates(394259))), "OK {}");
  // One byte more gives 4194305 and is refused as a plain validation error, before the transaction
  // starts.
  EXPECT_EQ(outcome(run(updates(394260))),
            "ValidationException: Collection size of items exceeded, which can also be caused by the aggregate size "
            "of the items in the transaction exceeding the 4MB limit");
}

TEST_F(TransactWrite, FailingMiddleCheckLeavesRowsIndexesAndStreamAsTheyWere) {
  // Seeds "b" with n = 1, which makes the later condition n = :two false, and with g, which gives
  // the index its one row.
  ASSERT_EQ(outcome(run(body({put("b", R"(,"g":{"S":"old"},"n":{"N":"1"})")}))), "OK {}");
  const auto rows_before = row("b");
  const auto stream_before = t::stream_records(db_, "T");
  ASSERT_EQ(index_rows(), 1u);

  const std::string check_b =
      R"({"ConditionCheck":{"TableName":"T","Key":{"pk":{"S":"b"}},"ConditionExpression":"n = :two",)"
      R"("ExpressionAttributeValues":{":two":{"N":"2"}},"ReturnValuesOnConditionCheckFailure":"ALL_OLD"}})";
  // The put of "a" comes before the failing check, so its row, index row and stream record must
  // all be undone. Both puts report None, because the reasons name only the entry that failed.
  auto r = run(body({put("a", R"(,"g":{"S":"x"})"), check_b, put("c", R"(,"g":{"S":"y"})")}));
  EXPECT_EQ(outcome(r), std::string("TransactionCanceledException: ") + kCancelledPrefix +
                            R"([None, ConditionalCheckFailed, None] [{"Code":"None"},)"
                            R"({"Code":"ConditionalCheckFailed","Item":{"g":{"S":"old"},"n":{"N":"1"},"pk":{"S":"b"}},)"
                            R"("Message":"The conditional request failed"},{"Code":"None"}])");
  EXPECT_FALSE(row("a"));
  EXPECT_FALSE(row("c"));
  EXPECT_EQ(row("b"), rows_before);
  EXPECT_EQ(index_rows(), 1u);
  EXPECT_EQ(t::stream_records(db_, "T"), stream_before);

  // Without a stored item the failed check carries no item.
  const std::string check_z =
      R"js({"ConditionCheck":{"TableName":"T","Key":{"pk":{"S":"z"}},"ConditionExpression":"attribute_exists(pk)",)js"
      R"("ReturnValuesOnConditionCheckFailure":"ALL_OLD"}})";
  EXPECT_EQ(outcome(run(body({check_z}))), std::string("TransactionCanceledException: ") + kCancelledPrefix +
                                               R"([ConditionalCheckFailed] [{"Code":"ConditionalCheckFailed",)"
                                               R"("Message":"The conditional request failed"}])");
}

// These faults pass the checks on the whole request and surface only when the entry runs. A
// missing key attribute is refused up front, for instance, while a key of the wrong type becomes a
// reason here.
TEST_F(TransactWrite, FailuresInsideTheTransactionBecomeReasons) {
  struct Case {
    std::string name;
    std::string entry;
    std::string reason;
  };
  // The value is 409597 characters long, which puts the item one byte above 400 KB while the
  // request stays far below the 4 MB aggregate limit.
  const std::string big(409601 - 3 - 1, 'x');  // "pk" with "a" (3 bytes), "v" (1) and the value: 409601 bytes
  // Table S is empty, so the two key-attribute updates are refused without any stored item. The
  // first reaches its key through the placeholder #k, yet the message names sk, so names are
  // resolved before the key check.
  const std::vector<Case> cases = {
      {"condition syntax",
       R"({"Put":{"TableName":"T","Item":{"pk":{"S":"a"}},"ConditionExpression":"pk = "}})",
       R"({"Code":"ValidationError","Message":"Expected operand, got end of expression"})"},
      {"unused value",
       R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"a"}},"ExpressionAttributeValues":{":x":{"N":"1"}}}})",
       R"({"Code":"ValidationError","Message":"Value provided in ExpressionAttributeValues unused in expressions: keys: {:x}"})"},
      {"key of the wrong type", R"({"Put":{"TableName":"T","Item":{"pk":{"N":"1"}}}})",
       R"({"Code":"ValidationError","Message":"One or more parameter values were invalid: Type mismatch for key pk expected: S actual: N"})"},
      {"item too large", R"({"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"v":{"S":")" + big + R"("}}}})",
       R"({"Code":"ValidationError","Message":"Item size has exceeded the maximum allowed size"})"},
      {"update of a sort key",
       R"({"Update":{"TableName":"S","Key":{"pk":{"S":"a"},"sk":{"N":"1"}},"UpdateExpression":"SET #k = :v",)"
       R"("ExpressionAttributeNames":{"#k":"sk"},"ExpressionAttributeValues":{":v":{"N":"2"}}}})",
       R"({"Code":"ValidationError","Message":"One or more parameter values were invalid: Cannot update attribute sk. This attribute is part of the key"})"},
      {"removal of a partition key",
       R"({"Update":{"TableName":"S","Key":{"pk":{"S":"a"},"sk":{"N":"1"}},"UpdateExpression":"REMOVE pk"}})",
       R"({"Code":"ValidationError","Message":"One or more parameter values were invalid: Cannot update attribute pk. This attribute is part of the key"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(run(body({put("ok"), c.entry}))), std::string("TransactionCanceledException: ") +
                                                           kCancelledPrefix + "[None, ValidationError] [" +
                                                           R"({"Code":"None"},)" + c.reason + "]")
        << c.name;
    // The put of "ok" comes first and is valid by itself, so its absence shows the rollback.
    EXPECT_FALSE(row("ok")) << c.name;
  }
}

TEST_F(TransactWrite, UnreadableStoredItemIsAnInternalErrorNotAnAbsentItem) {
  // Writes the broken text straight to storage, since a put action would store well-formed JSON.
  // The 9 equals the length of the text.
  ASSERT_TRUE(db_.with_storage_for_testing([](storage::Storage& s) { return s.put_item_with_hash("T", "S:a", "", "{not json", 9, ""); }));
  // If the unreadable row were taken for an absent item, attribute_not_exists(pk) would be true
  // and the transaction would succeed.
  auto r = run(body({R"js({"ConditionCheck":{"TableName":"T","Key":{"pk":{"S":"a"}},"ConditionExpression":"attribute_not_exists(pk)"}})js"}));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().cancellation_reasons().size(), 1u);
  EXPECT_EQ(r.error().cancellation_reasons()[0].code, "InternalError");
  EXPECT_TRUE(r.error().cancellation_reasons()[0].message->starts_with("The stored item could not be read: "));
}

TEST_F(TransactWrite, ActionsWriteRowsIndexesAndChangeRecords) {
  ASSERT_EQ(outcome(run(body({put("d", R"(,"g":{"S":"x"})")}))), "OK {}");
  ASSERT_EQ(index_rows(), 1u);
  // No item "u" exists yet, so the update creates it: ADD starts from nothing and gives n = 1, and
  // the key attribute pk becomes part of the new row.
  const std::string update_new =
      R"({"Update":{"TableName":"T","Key":{"pk":{"S":"u"}},"UpdateExpression":"ADD n :one",)"
      R"("ExpressionAttributeValues":{":one":{"N":"1"}}}})";
  const std::string delete_d = R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"d"}}}})";
  const std::string delete_absent = R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"none"}}}})";
  ASSERT_EQ(outcome(run(body({update_new, delete_d, delete_absent}))), "OK {}");

  EXPECT_EQ(row("u"), R"({"n":{"N":"1"},"pk":{"S":"u"}})");
  EXPECT_FALSE(row("d"));
  // The index row of "d" went with its item, and "u" has no g, so the index ends up empty.
  EXPECT_EQ(index_rows(), 0u);
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 3u);  // the insert of d, the update's insert, the removal; none for the absent item
  EXPECT_EQ(records[1].event_name, "INSERT");
  EXPECT_FALSE(records[1].old_image);
  EXPECT_EQ(records[2].event_name, "REMOVE");
  EXPECT_TRUE(records[2].old_image);

  // A conditional update of the stored item sees it and changes it.
  const std::string update_again =
      R"({"Update":{"TableName":"T","Key":{"pk":{"S":"u"}},"UpdateExpression":"ADD n :one",)"
      R"("ConditionExpression":"n = :one","ExpressionAttributeValues":{":one":{"N":"1"}}}})";
  // The condition is checked before the entry's own write: n is still 1 and matches :one, then ADD
  // makes it 2.
  ASSERT_EQ(outcome(run(body({update_again}))), "OK {}");
  EXPECT_EQ(row("u"), R"({"n":{"N":"2"},"pk":{"S":"u"}})");
  EXPECT_EQ(t::stream_records(db_, "T").back().event_name, "MODIFY");
}

// Each entry is charged its size rounded up to whole KB, at least one unit, and then doubled for
// the transaction. The first case gives 2 for the check, 2 for 1024 bytes and 4 for 1025 bytes, 8
// in total.
TEST_F(TransactWrite, WriteCapacityFromTheRequestsSizeEstimates) {
  // Item sizes 1, 1024 and 1025 bytes (pk "a".."c" is 3 bytes, "v" 1 byte).
  auto item = [](const std::string& pk, size_t size) { return put(pk, R"(,"v":{"S":")" + std::string(size - 4, 'x') + R"("})"); };
  struct Case {
    std::string entries_and_choice;
    std::string expected;
  };
  // No case writes item "a", so this condition holds each time although the cases share a
  // database.
  const std::string tiny = R"js({"ConditionCheck":{"TableName":"T","Key":{"pk":{"S":"a"}},"ConditionExpression":"attribute_not_exists(pk)"}})js";
  // INDEXES adds a breakdown for the table to the total. The choice is case sensitive: "total" in
  // lower case reports no capacity, just like NONE.
  const std::vector<Case> cases = {
      {body({tiny, item("b", 1024), item("c", 1025)}, R"(,"ReturnConsumedCapacity":"TOTAL")"),
       R"(OK {"ConsumedCapacity":[{"TableName":"T","CapacityUnits":8.0}]})"},
      {body({tiny}, R"(,"ReturnConsumedCapacity":"INDEXES")"),
       R"(OK {"ConsumedCapacity":[{"TableName":"T","CapacityUnits":2.0,"Table":{"CapacityUnits":2.0,"WriteCapacityUnits":2.0}}]})"},
      {body({tiny}, R"(,"ReturnConsumedCapacity":"total")"), "OK {}"},
      {body({tiny}, R"(,"ReturnConsumedCapacity":"NONE")"), "OK {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run(c.entries_and_choice)), c.expected) << c.entries_and_choice;
}

TEST(TransactWriteSizeEstimate, FromTheRequestAlone) {
  struct Case {
    std::string entry;
    std::uint64_t size;
  };
  // A put counts the names and values of its whole item. An update counts its key and the
  // expression values, here 4 + 3 for "xyz", but neither the expression nor its names. A delete or
  // condition check counts the key alone.
  const std::vector<Case> cases = {
      {R"({"Put":{"TableName":"T","Item":{"pk":{"S":"ab"},"n":{"S":"12"}}}})", 4 + 1 + 2},
      {R"({"Update":{"TableName":"T","Key":{"pk":{"S":"ab"}},"UpdateExpression":"SET #long = :v",)"
       R"("ExpressionAttributeNames":{"#long":"a-long-name"},"ExpressionAttributeValues":{":v":{"S":"xyz"}}}})",
       4 + 3},
      {R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"ab"}}}})", 4},
      {R"({"ConditionCheck":{"TableName":"U","Key":{"pk":{"S":"ab"}},"ConditionExpression":"x = :big",)"
       R"("ExpressionAttributeValues":{":big":{"S":"not counted"}}}})",
       4},
  };
  for (const auto& c : cases) {
    auto r = request(body({c.entry}));
    // Stops the test before the element access below if the entry did not parse.
    ASSERT_EQ(r.transact_items.size(), 1u);
    EXPECT_EQ(get_action_table_and_size(r.transact_items[0]).second, c.size) << c.entry;
  }
}

}  // namespace
}  // namespace tessaloy::actions::transact_write_items
