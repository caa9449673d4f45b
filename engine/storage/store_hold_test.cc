#include "engine/storage/store_hold.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tessaloy::storage {
namespace {

TEST(StoreHold, LetsItsLockGoOnceAndOnlyThen) {
  std::mutex mutex;
  std::unique_lock<std::mutex> lock(mutex);
  {
    StoreHold hold(lock);
    EXPECT_TRUE(lock.owns_lock());
    hold.release();
    EXPECT_FALSE(lock.owns_lock());
    // The lock taken again by its owner (as after a failure) is not the hold's to let go.
    lock.lock();
    hold.release();
    EXPECT_TRUE(lock.owns_lock());
  }
  // Ending the hold leaves the lock with its owner.
  EXPECT_TRUE(lock.owns_lock());
  StoreHold::unheld().release();
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
}  // namespace tessaloy::storage
