/*
 * Drives the batch action through a Database in memory and compares whole answers as JSON text,
 * which pins the order of entries, the codes and the messages together. Each test gets a new
 * fixture, so rows written by one test are not seen by another. Statements within a test share the
 * table T, and later ones depend on what earlier ones wrote. The last test needs no database and
 * covers the reading of requests alone.
 */
#include "engine/actions/batch_execute_statement/batch_execute_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/test_tables.h"

namespace tessaloy::actions::batch_execute_statement {
namespace {

namespace t = actions::testing;

BatchExecuteStatementRequest batch(const std::vector<std::string>& texts) {
  BatchExecuteStatementRequest r;
  // Statements start without parameters; a test that needs some sets them on the request
  // afterwards.
  for (const auto& text : texts) r.statements.push_back(BatchStatementRequest{text, std::nullopt});
  return r;
}

class BatchExecuteStatement : public ::testing::Test {
 protected:
  void SetUp() override { t::create_table(db_, t::with_sort_key("N")); }
  // Folds both outcomes into one string: JSON when the batch ran, the bare error text when it was
  // refused as a whole.
  std::string run(const BatchExecuteStatementRequest& request) {
    auto r = db_.batch_execute_statement(request);
    return r ? BatchExecuteStatementResponse::serialize(*r) : r.error().fmt();
  }
  Database db_ = Database::memory().value();
};

TEST_F(BatchExecuteStatement, EachStatementRunsOnItsOwn) {
  // The order matters: the second INSERT repeats the key of the first and must fail, while the
  // third still runs. The next UPDATE lacks the sort key, and the later one names the full key but
  // adds a condition on `x`, which is not set. The first SELECT matches two rows and answers with
  // one. The final semicolon is a parse failure and so has a different code from the validation
  // error.
  const std::string answer = run(batch({
      "INSERT INTO T VALUE {'pk': 'a', 'sk': 1}",
      "INSERT INTO T VALUE {'pk': 'a', 'sk': 1}",
      "INSERT INTO T VALUE {'pk': 'a', 'sk': 2}",
      "UPDATE T SET x = 1 WHERE pk = 'a'",
      "SELECT * FROM Missing",
      "UPDATE T SET x = 1 WHERE pk = 'a' AND sk = 1 AND x = 5",
      "SELECT sk FROM T WHERE pk = 'a'",
      "SELECT * FROM T WHERE pk = 'none'",
      "SELECT * FROM T;",
  }));
  EXPECT_EQ(answer,
            R"({"Responses":[{},)"
            R"({"Error":{"Code":"DuplicateItem","Message":"Duplicate primary key exists in table"}},{},)"
            R"({"Error":{"Code":"ValidationError","Message":"Where clause does not contain a mandatory equality on all key attributes"}},)"
            R"({"Error":{"Code":"ResourceNotFound","Message":"Requested resource not found: Table: Missing not found"}},)"
            R"({"Error":{"Code":"ConditionalCheckFailed","Message":"The conditional request failed"}},)"
            R"({"Item":{"sk":{"N":"2"}}},{},)"
            R"({"Error":{"Code":"ValidationException","Message":"Statement wasn't well formed, got error: Unexpected character: ';'"}}]})");
  // The writes of the statements that succeeded stay.
  auto count = db_.batch_execute_statement(batch({"SELECT COUNT(*) FROM T"}));
  ASSERT_TRUE(count);
  // Two rows: the inserts with sort keys 1 and 2, as the duplicate added nothing.
  EXPECT_EQ(count->responses.at(0).item->at("Count"), AttributeValue::n("2"));
}

TEST_F(BatchExecuteStatement, ParametersBindPerStatement) {
  BatchExecuteStatementRequest r = batch({"INSERT INTO T VALUE {'pk': ?, 'sk': ?}", "SELECT * FROM T WHERE pk = ?"});
  // Only the first statement gets values. The second must then report that it has 0 parameters,
  // which shows that they are not shared across the batch.
  r.statements[0].parameters = {AttributeValue::s("p"), AttributeValue::n("7")};
  EXPECT_EQ(run(r),
            R"x({"Responses":[{},{"Error":{"Code":"ValidationError","Message":"Parameter index 0 out of range (have 0 parameters)"}}]})x");
  r.statements[1].parameters = {AttributeValue::s("p")};
  // The INSERT is replaced because its row is already stored and would now be a duplicate.
  // Deleting a key that does not exist counts as success and gives an empty entry.
  r.statements[0].statement = "DELETE FROM T WHERE pk = 'nothing' AND sk = 0";
  EXPECT_EQ(run(r), R"({"Responses":[{},{"Item":{"pk":{"S":"p"},"sk":{"N":"7"}}}]})");
}

TEST_F(BatchExecuteStatement, StatementCountBounds) {
  EXPECT_EQ(run(batch({})),
            "1 validation error detected: Value '[]' at 'statements' failed to satisfy constraint: Member must have "
            "length greater than or equal to 1");
  std::vector<std::string> texts;
  // Exactly at the limit, with sort keys 0 to 24, so that no two inserts collide.
  for (int i = 0; i < 25; ++i) texts.push_back("INSERT INTO T VALUE {'pk': 'k', 'sk': " + std::to_string(i) + "}");
  auto full = db_.batch_execute_statement(batch(texts));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->responses.size(), 25u);
  for (const auto& response : full->responses) EXPECT_FALSE(response.error.has_value());

  texts.push_back("INSERT INTO T VALUE {'pk': 'k', 'sk': 99}");
  EXPECT_EQ(run(batch(texts)), "Too many statements in BatchExecuteStatement; limit is 25");
  // Key 99 occurs only in the refused batch, so its absence proves that the count is checked
  // before any statement runs.
  EXPECT_FALSE(t::stored_row(db_, "T", "S:k", *AttributeValue::n("99").to_key_string()).has_value());
}

TEST(BatchExecuteStatementRecords, Reader) {
  // A statement may come as an object or as an array with its members by position; `null` in the
  // second place leaves the parameters unset.
  auto r = BatchExecuteStatementRequest::deserialize(
      R"({"Statements":[{"Statement":"SELECT * FROM T","Parameters":[{"S":"a"}]},["DELETE FROM T WHERE pk = 'a'", null]]})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->statements.size(), 2u);
  EXPECT_EQ(r->statements[0].parameters->size(), 1u);
  EXPECT_EQ(r->statements[1].statement, "DELETE FROM T WHERE pk = 'a'");
  EXPECT_FALSE(r->statements[1].parameters.has_value());
  auto missing = BatchExecuteStatementRequest::deserialize(R"({"Statements":[{"Parameters":[]}]})");
  ASSERT_FALSE(missing);
  // Column 32 is the brace that closes the entry, the point where the reader knows that the member
  // is missing.
  EXPECT_EQ(missing.error(), "missing field `Statement` at line 1 column 32");
  auto wrong = BatchExecuteStatementRequest::deserialize(R"({"Statements":[1]})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: integer `1`, expected struct BatchStatementRequest at line 1 column 16");
}

}  // namespace
}  // namespace tessaloy::actions::batch_execute_statement
