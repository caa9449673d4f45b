/*
 * Exercises ExecuteStatement through an in-memory database and compares whole serialized answers,
 * or failure texts, with exact strings. The fixture tests share one table shape, addressed as T
 * and keyed by the string pk. Several run a list of cases in order against the same database, so a
 * case may rest on the rows an earlier one left. Two tests stand outside the fixture: one breaks a
 * table's index on purpose to see writes undone, the other checks the request reader and response
 * writer without a database.
 */
#include "engine/actions/execute_statement/execute_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/batch_execute_statement/records.h"
#include "engine/actions/execute_transaction/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::execute_statement {
namespace {

namespace t = actions::testing;

// Keeps what follows the '#' of the wire type, giving texts such as "ValidationException: ...".
// Without a '#', find answers npos, npos + 1 wraps to 0 and the whole type stays.
std::string failure(const errors::TessaloyError& e) {
  std::string w(errors::wire_type(e.kind()));
  return w.substr(w.find('#') + 1) + ": " + e.fmt();
}

ExecuteStatementRequest statement(std::string text) {
  ExecuteStatementRequest r;
  r.statement = std::move(text);
  return r;
}

// googletest builds a new fixture object for each test, so db_ starts empty and no row carries
// over between tests.
class ExecuteStatement : public ::testing::Test {
 protected:
  void SetUp() override { t::create_table(db_, {}); }
  // The whole wire answer, or the failure.
  std::string run(ExecuteStatementRequest request) {
    auto r = db_.execute_statement(std::move(request));
    return r ? ExecuteStatementResponse::serialize(*r) : failure(r.error());
  }
  std::string run(std::string text) { return run(statement(std::move(text))); }
  // An item of exactly `size` bytes under key `pk` (one-letter key value).
  void put_item_of_size(const std::string& pk, std::size_t size) {
    // For a size of 5000 the value of d gets 4996 characters. The size must be at least 4, because
    // the subtraction is unsigned and would wrap, and a longer pk would make the item larger than
    // asked.
    const std::size_t fixed = 2 + 1 + 1;  // "pk", its value, the name "d"
    ExecuteStatementRequest r = statement("INSERT INTO T VALUE {'pk': ?, 'd': ?}");
    r.parameters = {AttributeValue::s(pk), AttributeValue::s(std::string(size - fixed, 'x'))};
    // A fatal assertion leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(run(r), "{}");
  }
  Database db_ = Database::memory().value();
};

TEST_F(ExecuteStatement, MalformedStatementsNameTheParserMessage) {
  struct Case {
    const char* text;
    const char* parser_message;
  };
  // Music and t are not tables the fixture creates, yet the parser's message is the answer,
  // because parsing comes before storage is touched.
  const std::vector<Case> cases = {
      {"SELECT * FROM Music;", "Unexpected character: ';'"},
      {"INSERT INTO t VALUES {'pk': 'a'}", "Expected 'VALUE' but got 'VALUES'"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<1, 'a'>>}", "Mixed types in number set literal"},
      {"UPDATE T WHERE pk = 'a'", "UPDATE requires at least one SET or REMOVE clause"},
      {"", "Empty statement"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.text), std::string("ValidationException: Statement wasn't well formed, got error: ") + c.parser_message)
        << c.text;
  }
}

TEST_F(ExecuteStatement, ReturningAnswersTheItemAsAskedFor) {
  struct Case {
    const char* text;
    const char* answer;
  };
  // The order of the cases matters: they work on one row whose n goes from 1 up to 6 before it is
  // deleted. A MODIFIED answer leaves out an attribute with no value on the side asked for: o is
  // new in the third case, so it has no old value, and removed in the fourth, so it has no new
  // one. Deleting the row again answers an empty list, while updating the missing row fails.
  const std::vector<Case> cases = {
      {"UPDATE T SET n = 2 WHERE pk = 'a' RETURNING ALL OLD *",
       R"({"Items":[{"m":{"S":"x"},"n":{"N":"1"},"pk":{"S":"a"}}]})"},
      {"UPDATE T SET n = 3 WHERE pk = 'a' RETURNING ALL NEW *",
       R"({"Items":[{"m":{"S":"x"},"n":{"N":"3"},"pk":{"S":"a"}}]})"},
      {"UPDATE T SET n = 4, o = 'y' REMOVE m WHERE pk = 'a' RETURNING MODIFIED OLD *",
       R"({"Items":[{"m":{"S":"x"},"n":{"N":"3"}}]})"},
      {"UPDATE T SET n = 5 REMOVE o WHERE pk = 'a' RETURNING MODIFIED NEW *", R"({"Items":[{"n":{"N":"5"}}]})"},
      {"UPDATE T SET n = 6 WHERE pk = 'a'", "{}"},
      {"DELETE FROM T WHERE pk = 'a' RETURNING ALL OLD *", R"({"Items":[{"n":{"N":"6"},"pk":{"S":"a"}}]})"},
      {"DELETE FROM T WHERE pk = 'a' RETURNING ALL OLD *", R"({"Items":[]})"},
      {"UPDATE T SET n = 1 WHERE pk = 'a' RETURNING ALL NEW *",
       "ConditionalCheckFailedException: The conditional request failed"},
  };
  EXPECT_EQ(run("INSERT INTO T VALUE {'pk': 'a', 'n': 1, 'm': 'x'}"), "{}");
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.answer) << c.text;
  // The last case's UPDATE must not have created the row it failed to find.
  EXPECT_FALSE(t::stored_row(db_, "T", "S:a").has_value());
}

TEST_F(ExecuteStatement, ReturningIsRefusedInTransactionsAndBatches) {
  EXPECT_EQ(run("INSERT INTO T VALUE {'pk': 'a', 'n': 1}"), "{}");
  const std::string refusal =
      "RETURNING is supported only in ExecuteStatement, not in ExecuteTransaction or BatchExecuteStatement";
  for (const char* text : {"UPDATE T SET n = 2 WHERE pk = 'a' RETURNING ALL NEW *",
                           "DELETE FROM T WHERE pk = 'a' RETURNING ALL OLD *"}) {
    execute_transaction::ExecuteTransactionRequest tx;
    tx.transact_statements.push_back({std::string(text), std::nullopt});
    auto in_tx = db_.execute_transaction(tx);
    ASSERT_FALSE(in_tx) << text;
    EXPECT_EQ(failure(in_tx.error()), "ValidationException: " + refusal);
    batch_execute_statement::BatchExecuteStatementRequest batch;
    // A valid update goes first in the batch, so the final SELECT still reading n = 1 shows that
    // the refusal came before an earlier statement could run. The refusal fails the batch request
    // as a whole instead of being reported for its one entry.
    batch.statements.push_back({std::string("UPDATE T SET n = 9 WHERE pk = 'a'"), std::nullopt});
    batch.statements.push_back({std::string(text), std::nullopt});
    auto in_batch = db_.batch_execute_statement(batch);
    ASSERT_FALSE(in_batch) << text;
    EXPECT_EQ(failure(in_batch.error()), "ValidationException: " + refusal);
  }
  EXPECT_EQ(run("SELECT * FROM T WHERE pk = 'a'"), R"({"Items":[{"n":{"N":"1"},"pk":{"S":"a"}}]})") << "nothing ran";
}

TEST_F(ExecuteStatement, AnswersItemsForSelectOnly) {
  EXPECT_EQ(run("INSERT INTO T VALUE {'pk': 'a', 'n': 1}"), "{}");
  EXPECT_EQ(run("SELECT * FROM T WHERE pk = 'a'"), R"({"Items":[{"n":{"N":"1"},"pk":{"S":"a"}}]})");
  // No match still answers an Items member, empty, whereas a write without RETURNING leaves the
  // member out.
  EXPECT_EQ(run("SELECT * FROM T WHERE pk = 'b'"), R"({"Items":[]})");
  ExecuteStatementRequest limited = statement("SELECT * FROM T");
  // Zero is a real limit, not "no limit": the table holds row a, yet the answer is empty.
  limited.limit = 0;
  limited.next_token = "ignored";
  EXPECT_EQ(run(limited), R"({"Items":[]})");
  ExecuteStatementRequest insert = statement("INSERT INTO T VALUE {'pk': ?}");
  insert.parameters = {AttributeValue::s("b")};
  insert.limit = 0;  // no meaning for a write
  EXPECT_EQ(run(insert), "{}");
  EXPECT_TRUE(t::stored_row(db_, "T", "S:b").has_value());
  // Executor failures arrive unchanged.
  EXPECT_EQ(run("UPDATE T SET n = 2 WHERE pk = 'a' AND n = 5"),
            "ConditionalCheckFailedException: The conditional request failed");
}

TEST_F(ExecuteStatement, CapacityFollowsTheReturnedOrWrittenBytes) {
  put_item_of_size("a", 5000);
  put_item_of_size("b", 4096);
  struct Case {
    std::string text;
    const char* choice;
    bool consistent;
    const char* capacity;  // the ConsumedCapacity member, or "" for none
  };
  // The sizes sit around the unit edges: 4096 bytes are exactly one read unit, halved to 0.5,
  // while 5000 need two. The insert counts 4 fixed bytes plus 1496, so 1500 bytes and 2 write
  // units; deleting a costs 5, since 5000 / 1024 is about 4.9. Runs that touch no item still pay
  // the floor of one unit. The choice is matched by exact case, so "total" yields nothing. The
  // delete of a has to stay after the reads of a.
  const std::vector<Case> cases = {
      {"SELECT pk FROM T WHERE pk = 'none'", "TOTAL", false, R"({"TableName":"T","CapacityUnits":0.5})"},
      {"SELECT pk FROM T WHERE pk = 'none'", "TOTAL", true, R"({"TableName":"T","CapacityUnits":1.0})"},
      {"SELECT * FROM T WHERE pk = 'a'", "TOTAL", false, R"({"TableName":"T","CapacityUnits":1.0})"},
      {"SELECT * FROM T WHERE pk = 'a'", "TOTAL", true, R"({"TableName":"T","CapacityUnits":2.0})"},
      {"SELECT * FROM T WHERE pk = 'b'", "TOTAL", false, R"({"TableName":"T","CapacityUnits":0.5})"},
      {"SELECT * FROM T WHERE pk = 'b'", "INDEXES", true,
       R"({"TableName":"T","CapacityUnits":1.0,"Table":{"CapacityUnits":1.0}})"},
      {"SELECT * FROM T WHERE pk = 'b'", "NONE", false, ""},
      {"SELECT * FROM T WHERE pk = 'b'", "total", false, ""},
      {"INSERT INTO T VALUE {'pk': 'c', 'd': '" + std::string(1500 - 4, 'x') + "'}", "TOTAL", false,
       R"({"TableName":"T","CapacityUnits":2.0})"},
      {"DELETE FROM T WHERE pk = 'nothing'", "TOTAL", false, R"({"TableName":"T","CapacityUnits":1.0})"},
      {"DELETE FROM T WHERE pk = 'a'", "TOTAL", false, R"({"TableName":"T","CapacityUnits":5.0})"},
  };
  for (const auto& c : cases) {
    ExecuteStatementRequest r = statement(c.text);
    r.return_consumed_capacity = c.choice;
    r.consistent_read = c.consistent;
    // Calls the database directly instead of through run, so that the capacity member can be
    // compared without the large items around it.
    auto answer = db_.execute_statement(r);
    ASSERT_TRUE(answer) << c.text.substr(0, 40) << ": " << answer.error();
    const std::string capacity = answer->consumed_capacity ? answer->consumed_capacity->to_json() : "";
    EXPECT_EQ(capacity, c.capacity) << c.text.substr(0, 40) << " " << c.choice << " " << c.consistent;
  }
}

// A write statement is one write transaction: when a step after the row write fails (here
// the index table that the table's definition names is missing), the row change does not
// stay.
TEST(ExecuteStatementTransaction, AFailedIndexStepUndoesTheRowChange) {
  Database db = Database::memory().value();
  t::TableShape shape;
  shape.name = "Broken";
  shape.attribute_definitions =
      R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"g","AttributeType":"S"}])";
  shape.gsi_definitions =
      R"([{"IndexName":"G","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
  t::create_table(db, shape);  // without the index table G
  const std::string kept = R"({"g":{"S":"x"},"pk":{"S":"kept"}})";
  // Stores the row directly, because an INSERT statement would itself fail on the missing index
  // table.
  ASSERT_TRUE(db.with_storage_for_testing([&](storage::Storage& s) { return s.put_item_with_hash("Broken", "S:kept", "", kept, 10, ""); }));

  // All three writes touch a row that has g, the key of index G, so each one needs the missing
  // index table. The statements can share the row "kept" only because every failure puts it back.
  for (const char* text : {"INSERT INTO Broken VALUE {'pk': 'a', 'g': 'x'}", "UPDATE Broken SET g = 'y' WHERE pk = 'kept'",
                           "DELETE FROM Broken WHERE pk = 'kept'"}) {
    auto r = db.execute_statement(statement(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), errors::ErrorKind::InternalServerError) << r.error();
  }
  // Row a checks that the INSERT was undone; the unchanged text of "kept" checks the UPDATE and
  // the DELETE together.
  EXPECT_FALSE(t::stored_row(db, "Broken", "S:a").has_value());
  EXPECT_EQ(t::stored_row(db, "Broken", "S:kept"), kept);
}

TEST(ExecuteStatementRecords, ReaderAndWriter) {
  auto r = ExecuteStatementRequest::deserialize(
      R"({"Statement":"SELECT * FROM T","Parameters":[{"S":"a"},{"N":"1"}],"Limit":3,"ConsistentRead":true,)"
      R"("ReturnConsumedCapacity":"TOTAL","NextToken":"n","Other":[1]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->statement, "SELECT * FROM T");
  EXPECT_EQ(r->parameters->size(), 2u);
  EXPECT_EQ(r->limit, 3u);
  EXPECT_EQ(r->consistent_read, true);
  // Values in an array follow the order of json_fields with the shared statement members first, so
  // the third value, 1, is the limit. A null stands in for an optional member that is not given.
  auto by_position = ExecuteStatementRequest::deserialize(R"(["SELECT * FROM T", null, 1, null, null, "NONE"])");
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_EQ(by_position->limit, 1u);

  // Columns count from 1 and mark where the reader noticed the problem: a missing field at the
  // closing brace (17), a duplicate at the end of its second name (28), a wrong type at the value
  // (14) and trailing text at its first character, the x (19).
  const std::vector<t::Refusal> cases = {
      {R"({"Parameters":[]})", "missing field `Statement` at line 1 column 17"},
      {R"({"Statement":"a","Statement":"b"})", "duplicate field `Statement` at line 1 column 28"},
      {R"({"Statement":1})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"Statement":"a"} x)", "trailing characters at line 1 column 19"},
  };
  t::expect_refusals<ExecuteStatementRequest>(cases);

  ExecuteStatementResponse response;
  EXPECT_EQ(ExecuteStatementResponse::serialize(response), "{}");
  // A list that is present but empty is written as [], unlike the unset one above, which is left
  // out.
  response.items = std::vector<Item>{};
  response.consumed_capacity = types::consumed_capacity("T", 0.5, std::string_view("TOTAL"));
  EXPECT_EQ(ExecuteStatementResponse::serialize(response),
            R"({"Items":[],"ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5}})");
}

}  // namespace
}  // namespace tessaloy::actions::execute_statement
