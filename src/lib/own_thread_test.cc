/*
 * Checks that the job gets the requested stack, and that both a returned error and a thrown
 * exception reach the caller as the same kind of failed status with its text kept.
 */
#include "src/lib/own_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

namespace quorvane::lib {
namespace {

TEST(OwnThreadTest, RunsWithTheStackAskedForAndReportsFailure) {
  std::size_t stack = 0;
  auto ok = run_on_own_thread(kContextThreadStack, [&]() -> common::Status {
    pthread_attr_t attr;
    // Asks the running thread for its actual attributes; the size may exceed the request, hence
    // the "at least" comparison.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return {};
  });
  EXPECT_TRUE(ok.ok());
  EXPECT_GE(stack, kContextThreadStack);

  auto failed = run_on_own_thread(kContextThreadStack, []() -> common::Status {
    return common::Err{std::string("bad content table")};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad content table");

  auto threw = run_on_own_thread(kContextThreadStack, []() -> common::Status {
    throw std::runtime_error("bad icon");
  });
  ASSERT_FALSE(threw.ok());
  EXPECT_EQ(threw.error(), "bad icon");
}

}  // namespace
}  // namespace quorvane::lib
