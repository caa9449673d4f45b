// The test hook of Database: with_storage_for_testing, which runs code of a test (or a
// benchmark's set-up) directly on the store under the storage lock, as no engine call does.
#pragma once

#include <mutex>
#include <utility>

#include "engine/database.h"

namespace tessaloy {

template <class F>
auto Database::with_storage_for_testing(F&& op) -> decltype(op(std::declval<storage::Storage&>())) {
  std::unique_lock<std::mutex> lock(storage_->mutex);
  if (storage_->poisoned) return common::Err{poisoned_error()};
  try {
    return op(storage_->storage);
  } catch (...) {
    storage_->poisoned = true;
    throw;
  }
}

}  // namespace tessaloy
