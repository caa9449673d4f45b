/*
 * Checks ExecuteTransaction against an in-memory database with two tables, so that a write to one
 * can be seen undone when a statement on the other fails. Failures are compared by their text or
 * by the codes of their cancellation reasons, and rollbacks are confirmed by looking up stored
 * rows and stream records. Each fixture test starts from row x in A with n = 1 and an empty B. The
 * last test covers the request reader and response writer alone.
 */
#include "engine/actions/execute_transaction/execute_transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/test_tables.h"

namespace tessaloy::actions::execute_transaction {
namespace {

namespace t = actions::testing;

ExecuteTransactionRequest transaction(const std::vector<std::string>& texts) {
  ExecuteTransactionRequest r;
  for (const auto& text : texts) r.transact_statements.push_back(ParameterizedStatement{text, std::nullopt});
  return r;
}

// Joins the reason codes with spaces in statement order, so a failure in the second of two
// statements reads like "None DuplicateItem".
std::string codes(const errors::TessaloyError& e) {
  std::string out;
  for (const auto& reason : e.cancellation_reasons()) out += (out.empty() ? "" : " ") + reason.code;
  return out;
}

// "A" with a stream on and "B", both keyed by pk alone.
class ExecuteTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    t::create_table(db_, t::with_stream(t::named("A")));
    t::create_table(db_, t::named("B"));
    // This insert also leaves one change record in A's stream, which the rollback test counts on.
    ASSERT_TRUE(db_.execute_transaction(transaction({"INSERT INTO A VALUE {'pk': 'x', 'n': 1}"})));
  }
  std::string run(const ExecuteTransactionRequest& request) {
    auto r = db_.execute_transaction(request);
    return r ? ExecuteTransactionResponse::serialize(*r) : r.error().fmt();
  }
  bool stored(const char* table, const char* pk) {
    return t::stored_row(db_, table, std::string("S:") + pk).has_value();
  }
  Database db_ = Database::memory().value();
};

TEST_F(ExecuteTransaction, AFailingStatementRollsBackTheWholeUnit) {
  // The first insert has already run when the second statement fails, since row x holds n = 1 and
  // not 5. The third is never reached.
  auto r = db_.execute_transaction(transaction({
      "INSERT INTO A VALUE {'pk': 'first'}",
      "UPDATE A SET n = 2 WHERE pk = 'x' AND n = 5",
      "INSERT INTO B VALUE {'pk': 'third'}",
  }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::TransactionCanceled);
  EXPECT_EQ(r.error().fmt(),
            "Transaction cancelled, please refer cancellation reasons for specific reasons [None, "
            "ConditionalCheckFailed, None]");
  const auto& reasons = r.error().cancellation_reasons();
  ASSERT_EQ(reasons.size(), 3u);
  EXPECT_EQ(reasons[0], (errors::CancellationReason{"None", std::nullopt, std::nullopt}));
  EXPECT_EQ(reasons[1], (errors::CancellationReason{"ConditionalCheckFailed", "The conditional request failed", std::nullopt}));
  EXPECT_EQ(reasons[2], (errors::CancellationReason{"None", std::nullopt, std::nullopt}));
  // The first write, its change record and the unrun third statement left nothing.
  EXPECT_FALSE(stored("A", "first"));
  EXPECT_FALSE(stored("B", "third"));
  // The one record left is that of the insert in SetUp; a second would mean that the undone insert
  // had leaked into the stream.
  EXPECT_EQ(t::stream_records(db_, "A").size(), 1u);
}

TEST_F(ExecuteTransaction, ReasonCodesByErrorKind) {
  struct Case {
    const char* failing;
    const char* codes;
  };
  // In turn: x already exists in A, the condition does not name the key pk, the table does not
  // exist, and no row has the key.
  const std::vector<Case> cases = {
      {"INSERT INTO A VALUE {'pk': 'x'}", "None DuplicateItem"},
      {"UPDATE A SET n = 2 WHERE n = 1", "None ValidationError"},
      {"SELECT * FROM Missing", "None InternalError"},
      {"UPDATE A SET n = 2 WHERE pk = 'nobody'", "None ConditionalCheckFailed"},
  };
  for (const auto& c : cases) {
    // The insert into B succeeds before the failing statement, so there is a real write to undo.
    // The next case can insert the same key again only because it was undone.
    auto r = db_.execute_transaction(transaction({"INSERT INTO B VALUE {'pk': 'b'}", c.failing}));
    ASSERT_FALSE(r) << c.failing;
    EXPECT_EQ(codes(r.error()), c.codes) << c.failing;
    EXPECT_FALSE(stored("B", "b")) << c.failing;
  }
}

TEST_F(ExecuteTransaction, AnswersFirstItemsAndRunsStatementsInOrder) {
  // Later statements see the writes of earlier ones: n starts at 1, the two updates make it 3 and
  // the SELECT after them reads 3. Updates and a SELECT on the empty B answer {} and so keep their
  // places in the list.
  ExecuteTransactionRequest r = transaction({
      "SELECT pk FROM A",
      "UPDATE A SET n = n + 1 WHERE pk = 'x'",
      "UPDATE A SET n = n + 1 WHERE pk = 'x'",
      "SELECT n FROM A WHERE pk = ?",
      "SELECT * FROM B",
  });
  r.transact_statements[3].parameters = {AttributeValue::s("x")};
  r.client_request_token = std::string(100, 't');  // any length, no idempotency
  EXPECT_EQ(run(r), R"({"Responses":[{"Item":{"pk":{"S":"x"}}},{},{},{"Item":{"n":{"N":"3"}}},{}]})");
  // Sending the same token again runs the updates again, taking n from 3 to 5.
  EXPECT_EQ(run(r), R"({"Responses":[{"Item":{"pk":{"S":"x"}}},{},{},{"Item":{"n":{"N":"5"}}},{}]})");
}

TEST_F(ExecuteTransaction, RequestChecksComeBeforeAnythingRuns) {
  EXPECT_EQ(run(transaction({})),
            "1 validation error detected: Value at 'transactStatements' failed to satisfy constraint: Member must "
            "have length greater than or equal to 1");
  // One hundred is the largest count accepted, and repeats of the same statement are allowed. The
  // 101st added below is a write, so its missing row shows that nothing ran.
  std::vector<std::string> texts(100, "SELECT * FROM A WHERE pk = 'x'");
  auto hundred = db_.execute_transaction(transaction(texts));
  ASSERT_TRUE(hundred) << hundred.error();
  EXPECT_EQ(hundred->responses->size(), 100u);
  texts.push_back("INSERT INTO B VALUE {'pk': 'late'}");
  EXPECT_EQ(run(transaction(texts)), "Member must have length less than or equal to 100");
  // A malformed statement anywhere fails the request before an earlier one could run.
  EXPECT_EQ(run(transaction({"INSERT INTO B VALUE {'pk': 'early'}", "INSERT INTO A VALUE {'pk': 'x'}", "DELETE A"})),
            "Statement wasn't well formed, got error: Expected 'FROM' but got 'A'");
  // The middle statement above would fail as a duplicate if it ran, but the answer is the parse
  // error of the third, and the valid insert before them left no row.
  EXPECT_FALSE(stored("B", "early"));
  EXPECT_FALSE(stored("B", "late"));
}

TEST_F(ExecuteTransaction, CapacityCountsStatementsPerTable) {
  struct Case {
    std::optional<std::string> choice;
    const char* capacity;  // the ConsumedCapacity member, "" when absent
  };
  // Each statement counts one unit for its table, even the SELECT on the empty B. A is listed
  // before B although the request names B first. A choice in the wrong case, "total", gives no
  // capacity, just as "NONE" does.
  const std::vector<Case> cases = {
      {"TOTAL", R"([{"TableName":"A","CapacityUnits":2.0},{"TableName":"B","CapacityUnits":1.0}])"},
      {"INDEXES",
       R"([{"TableName":"A","CapacityUnits":2.0,"Table":{"CapacityUnits":2.0}},{"TableName":"B","CapacityUnits":1.0,"Table":{"CapacityUnits":1.0}}])"},
      {"NONE", ""},
      {"total", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ExecuteTransactionRequest r = transaction(
        {"SELECT * FROM B", "UPDATE A SET n = 1 WHERE pk = 'x'", "SELECT * FROM A WHERE pk = 'x'"});
    r.return_consumed_capacity = c.choice;
    auto answer = db_.execute_transaction(r);
    ASSERT_TRUE(answer) << answer.error();
    std::string capacity;
    if (answer->consumed_capacity) {
      capacity = "[";
      // A length above 1 means that an entry already follows the opening bracket, so a comma is
      // due.
      for (const auto& entry : *answer->consumed_capacity) capacity += (capacity.size() > 1 ? "," : "") + entry.to_json();
      capacity += "]";
    }
    EXPECT_EQ(capacity, c.capacity) << c.choice.value_or("absent");
  }
}

TEST(ExecuteTransactionRecords, ReaderAndWriter) {
  auto r = ExecuteTransactionRequest::deserialize(
      R"({"TransactStatements":[{"Statement":"SELECT * FROM T","Parameters":[{"S":"a"}]}],"ClientRequestToken":"t",)"
      R"("ReturnConsumedCapacity":"TOTAL"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->transact_statements.at(0).parameters->size(), 1u);
  EXPECT_EQ(r->client_request_token, "t");
  // Columns point at where the reader noticed: 25 is the closing brace of the inner statement in
  // the second case and the closing quote of "x" in the third. In the last, the array holds a
  // fourth value for a record of three members, and column 20 is that value.
  const std::vector<t::Refusal> cases = {
      {R"({})", "missing field `TransactStatements` at line 1 column 2"},
      {R"({"TransactStatements":[{}]})", "missing field `Statement` at line 1 column 25"},
      {R"({"TransactStatements":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 25"},
      {R"([[], "t", "TOTAL", 1])", "trailing characters at line 1 column 20"},
  };
  t::expect_refusals<ExecuteTransactionRequest>(cases);
  ExecuteTransactionResponse response;
  // The second response has no item and is written as {}, not dropped, so positions still match
  // the statements.
  response.responses = std::vector<ItemResponse>{ItemResponse{Item{{"a", AttributeValue::s("b")}}}, ItemResponse{}};
  EXPECT_EQ(ExecuteTransactionResponse::serialize(response), R"({"Responses":[{"Item":{"a":{"S":"b"}}},{}]})");
}

}  // namespace
}  // namespace tessaloy::actions::execute_transaction
