/*
 * Drives the cache through claim and release with a hand-moved clock, so expiry is tested without
 * sleeping. The threaded tests hold a token in the main thread, let a second thread block on it,
 * and then release it with or without a response. The last test covers the token length check,
 * which does not use the cache.
 */
#include "engine/actions/transact_write_items/idempotency.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessaloy::actions::transact_write_items {
namespace {

using namespace std::chrono_literals;

TransactWriteItemsResponse response_with(double units) {
  TransactWriteItemsResponse r;
  r.consumed_capacity = std::vector<types::ConsumedCapacity>{{"T", units}};
  return r;
}

class Cache : public ::testing::Test {
 protected:
  IdempotencyCache::TimePoint now_{};
  // The cache reads now_ through the lambda at each call, so a test moves time by adding to now_.
  IdempotencyCache cache_{[this] { return now_; }};

  // Claims and, when told to run, stores `stored`.
  IdempotencyCache::Claim run_once(const std::string& token, std::uint64_t hash, const TransactWriteItemsResponse& stored) {
    auto c = cache_.claim(token, hash);
    // Only a claim that said `run` may be released; a hit or a refusal leaves nothing to end.
    if (c.run) cache_.release(token, &stored);
    return c;
  }
};

TEST_F(Cache, RepeatsWithinTheWindowAnswerFromTheStore) {
  EXPECT_TRUE(run_once("t", 1, response_with(2)).run);
  now_ += 599s;
  // One second before expiry the response is still served. Being answered does not extend its
  // life, which still counts from when it was stored.
  auto same = cache_.claim("t", 1);
  EXPECT_FALSE(same.run);
  ASSERT_TRUE(same.hit);
  EXPECT_EQ(*same.hit, response_with(2));

  auto other = cache_.claim("t", 2);
  EXPECT_FALSE(other.run);
  ASSERT_TRUE(other.error);
  EXPECT_EQ(other.error->kind(), errors::ErrorKind::IdempotentParameterMismatch);
  EXPECT_EQ(other.error->message(), "An error occurred (IdempotentParameterMismatchException)");

  // At 600 s the entry is gone: the other request runs and replaces it.
  now_ += 1s;
  EXPECT_TRUE(run_once("t", 2, response_with(4)).run);
  EXPECT_EQ(*cache_.claim("t", 2).hit, response_with(4));
}

TEST_F(Cache, AFailedRunLeavesNoEntry) {
  auto first = cache_.claim("", 1);  // the empty token is a token like any other
  ASSERT_TRUE(first.run);
  cache_.release("", nullptr);
  // Releasing with nullptr erases the marker, so the same token can be claimed to run again below.
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(run_once("", 1, response_with(2)).run);
  EXPECT_TRUE(cache_.claim("", 1).hit);
}

TEST_F(Cache, ExpiredEntriesArePurgedSoFreshTokensDoNotAccumulate) {
  for (int i = 0; i < 1000; ++i) {
    run_once("token-" + std::to_string(i), 7, response_with(2));
    now_ += 1s;
  }
  // Entries stored at 0..999 s; at 1000 s those 600 s old or older (0..400) have gone.
  run_once("last", 7, response_with(2));
  // The 599 entries stored at 401..999 s and "last" itself make 600.
  EXPECT_EQ(cache_.size(), 600u);
  now_ += 600s;
  // At 1600 s even "last", stored at 1000 s, is exactly 600 s old and goes, leaving just the new
  // entry.
  run_once("later", 7, response_with(2));
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(Cache, ASecondCallerWaitsForTheFirstAndGetsItsResponse) {
  auto first = cache_.claim("t", 1);
  ASSERT_TRUE(first.run);

  std::optional<IdempotencyCache::Claim> second;
  // The loop below waits until this thread is counted as waiting, so the release surely comes
  // after its claim. `second` is read only after the join.
  std::thread waiter([&] { second = cache_.claim("t", 1); });
  while (cache_.waiting() == 0) std::this_thread::yield();
  const TransactWriteItemsResponse finished = response_with(6);
  cache_.release("t", &finished);
  waiter.join();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->run);
  ASSERT_TRUE(second->hit);
  EXPECT_EQ(*second->hit, response_with(6));
}

TEST_F(Cache, AWaiterRunsItselfWhenTheFirstRunFailed) {
  ASSERT_TRUE(cache_.claim("t", 1).run);
  std::optional<IdempotencyCache::Claim> second;
  std::thread waiter([&] { second = cache_.claim("t", 1); });
  while (cache_.waiting() == 0) std::this_thread::yield();
  // Without a response the marker goes away, and the woken waiter finds no entry and claims the
  // token for itself.
  cache_.release("t", nullptr);
  waiter.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->run);
  EXPECT_FALSE(second->hit);
  EXPECT_FALSE(second->error);
}

TEST_F(Cache, OtherTokensDoNotWait) {
  ASSERT_TRUE(cache_.claim("a", 1).run);
  // Both claims come from one thread, so if "b" waited for "a" the test would hang here.
  EXPECT_TRUE(cache_.claim("b", 1).run);
  EXPECT_EQ(cache_.waiting(), 0u);
}

TEST(ClientRequestToken, LengthLimitIs36Bytes) {
  EXPECT_FALSE(check_client_request_token(std::string(36, 'a')));
  // Multi-byte characters count by their bytes: 18 two-byte letters are 36 bytes.
  std::string two_byte;
  for (int i = 0; i < 18; ++i) two_byte += "\xc3\xa9";
  EXPECT_FALSE(check_client_request_token(two_byte));
  // One more byte makes 37, over the limit although the text has only 19 characters.
  auto refused = check_client_request_token(two_byte + "a");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(refused->message(),
            "1 validation error detected: Value '" + two_byte +
                "a' at 'clientRequestToken' failed to satisfy constraint: Member must have length less than or "
                "equal to 36");
}

}  // namespace
}  // namespace tessaloy::actions::transact_write_items
