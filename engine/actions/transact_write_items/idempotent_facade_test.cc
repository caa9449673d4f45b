// Database::transact_write_items: the client-token cache around the operation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/actions/test_tables.h"
#include "engine/actions/transact_write_items/request_hash.h"
#include "engine/database.h"

namespace tessaloy::actions::transact_write_items {
namespace {

namespace t = actions::testing;

using actions::testing::short_type;

// Gives the response JSON or the error's short type and message, so that whole answers compare as
// text.
std::string facade_outcome(const errors::Result<TransactWriteItemsResponse>& r) {
  if (r) return "OK " + TransactWriteItemsResponse::serialize(*r);
  return short_type(r.error()) + ": " + r.error().message();
}

// Adds 1 to the counter n of item pk under an optional condition; `more` joins the request.
TransactWriteItemsRequest add_one(const std::string& pk, const std::string& more = "",
                                  const std::string& condition = "") {
  // `more` follows the TransactItems array and must start with a comma. The condition goes inside
  // the Update, and an empty one leaves the field out altogether.
  std::string body = R"({"TransactItems":[{"Update":{"TableName":"T","Key":{"pk":{"S":")" + pk +
                     R"("}},"UpdateExpression":"ADD n :one","ExpressionAttributeValues":{":one":{"N":"1"}})" +
                     (condition.empty() ? "" : R"(,"ConditionExpression":")" + condition + "\"") + "}}]" + more + "}";
  auto r = TransactWriteItemsRequest::deserialize(body);
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(r).value() : TransactWriteItemsRequest{};
}

// Each test gets its own database and therefore its own token memory, so tokens from one test
// cannot answer in another.
class IdempotentTransactWrite : public ::testing::Test {
 protected:
  void SetUp() override { t::create_table(db_, {}); }
  // Returns the stored row's JSON, or "none" when there is no row. The counter shows how many
  // times the transaction really ran.
  std::string counter(const std::string& pk) { return t::stored_row(db_, "T", "S:" + pk).value_or("none"); }
  Database db_ = Database::memory().value();
};

TEST_F(IdempotentTransactWrite, RepeatReturnsTheFirstResponseWithoutRunning) {
  const std::string token = R"(,"ClientRequestToken":"tok-1")";
  auto first = db_.transact_write_items(add_one("a", token + R"(,"ReturnConsumedCapacity":"TOTAL")"));
  ASSERT_EQ(facade_outcome(first), R"(OK {"ConsumedCapacity":[{"TableName":"T","CapacityUnits":2.0}]})");
  // Another capacity choice is no other request: the first response comes back unchanged.
  EXPECT_EQ(facade_outcome(db_.transact_write_items(add_one("a", token))), facade_outcome(first));
  // n is still 1 after two calls, so the repeat was answered without a second ADD.
  EXPECT_EQ(counter("a"), R"({"n":{"N":"1"},"pk":{"S":"a"}})");

  // The token is the same but the item differs, which changes the fingerprint. The call is refused
  // and b is never written.
  EXPECT_EQ(facade_outcome(db_.transact_write_items(add_one("b", token))),
            "IdempotentParameterMismatchException: An error occurred (IdempotentParameterMismatchException)");
  EXPECT_EQ(counter("b"), "none");

  // Without a token every call runs.
  ASSERT_TRUE(db_.transact_write_items(add_one("a")));
  ASSERT_TRUE(db_.transact_write_items(add_one("a")));
  // One run under the token and two without it make 3.
  EXPECT_EQ(counter("a"), R"({"n":{"N":"3"},"pk":{"S":"a"}})");
}

TEST_F(IdempotentTransactWrite, TokenLengthIsCheckedFirst) {
  // One byte over the limit of 36. The refusal comes before anything runs, so the counter is still
  // absent afterwards, while the 36-byte token further down is accepted.
  const std::string long_token(37, 'x');
  EXPECT_EQ(facade_outcome(db_.transact_write_items(add_one("a", R"(,"ClientRequestToken":")" + long_token + "\""))),
            "ValidationException: 1 validation error detected: Value '" + long_token +
                "' at 'clientRequestToken' failed to satisfy constraint: Member must have length less than or equal "
                "to 36");
  EXPECT_EQ(counter("a"), "none");
  EXPECT_TRUE(db_.transact_write_items(add_one("a", R"(,"ClientRequestToken":")" + std::string(36, 'x') + "\"")));
}

TEST_F(IdempotentTransactWrite, ACancelledRunIsNotRemembered) {
  const std::string token = R"(,"ClientRequestToken":"tok-2")";
  // The condition needs an item that does not exist yet, so this run is cancelled and its token is
  // freed.
  auto cancelled = db_.transact_write_items(add_one("a", token, "attribute_exists(pk)"));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), errors::ErrorKind::TransactionCanceled);
  ASSERT_TRUE(db_.transact_write_items(add_one("a")));  // now the item exists
  // The same request under the same token now runs for real: the call without a token made n 1,
  // and this one makes it 2.
  EXPECT_EQ(facade_outcome(db_.transact_write_items(add_one("a", token, "attribute_exists(pk)"))), "OK {}");
  EXPECT_EQ(counter("a"), R"({"n":{"N":"2"},"pk":{"S":"a"}})");
}

TEST_F(IdempotentTransactWrite, ConcurrentCallsWithOneTokenRunOnce) {
  constexpr int kThreads = 8;
  // Threads count themselves in and spin until all eight are ready, so that their calls overlap as
  // much as possible.
  std::atomic<int> ready{0};
  std::vector<std::string> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto request = add_one("a", R"(,"ClientRequestToken":"shared")");
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      // The vector has its full size before the threads start and each thread writes its own slot,
      // so no lock is needed.
      outcomes[i] = facade_outcome(db_.transact_write_items(std::move(request)));
    });
  }
  for (auto& th : threads) th.join();
  // One thread runs the transaction; the other seven get its stored response, whether they waited
  // for it or came later. That is why all outcomes are equal while n stays at 1.
  for (const auto& o : outcomes) EXPECT_EQ(o, "OK {}");
  EXPECT_EQ(counter("a"), R"({"n":{"N":"1"},"pk":{"S":"a"}})");
}

}  // namespace
}  // namespace tessaloy::actions::transact_write_items
