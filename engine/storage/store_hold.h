// StoreHold: an operation's hold on its store, which the operation may end before it
// returns. The Database runs a writing operation (and a read without a read connection of
// its own) under its storage lock and hands the operation the hold on that lock; an
// operation that has read and written all it needs calls hold.release(), and the rest of
// its work (decoding the rows it read, building its answer) runs without the lock, beside
// the next operation. After the call the operation must not touch the store again, nor any
// statement of it.
//
// A hold made by StoreHold::unheld() has nothing to let go: an operation called directly
// (by a test) or reading on a read connection gets one, and release() does nothing there.
// A hold belongs to the one thread running its operation.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/storage/records.h"

namespace tessaloy::storage {

class StoreHold {
 public:
  // The hold of an operation that runs under `lock` (which it owns).
  explicit StoreHold(std::unique_lock<std::mutex>& lock) : lock_(&lock) {}
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;

  // A hold with nothing to let go, shared by every caller (release() never changes it).
  static StoreHold& unheld() {
    static StoreHold none;
    return none;
  }

  // Ends the operation's hold on its store, once; later calls do nothing.
  void release() {
    if (lock_) std::exchange(lock_, nullptr)->unlock();
  }

 private:
  StoreHold() = default;
  std::unique_lock<std::mutex>* lock_ = nullptr;
};

// The rows of one page read under the lock, kept for decoding after it. offer() keeps each
// row while the kept rows hold at most kHeldRowBytes of item text; past that (or when not
// deferring at all) every row goes to `take` as it comes, the kept ones first, in order.
// `take` answers false to end the read there, as a row visitor does.
template <class Take>
class HeldRows {
 public:
  static constexpr std::size_t kHeldRowBytes = 64 * 1024;

  // Room for a typical page up front: growing row by row moved every kept row several
  // times, all under the database's lock.
  HeldRows(bool defer, Take& take) : defer_(defer), take_(take) {
    if (defer_) rows_.reserve(16);
  }

  // The row visitor's answer: whether the read goes on.
  bool offer(ItemRow&& row) {
    if (!defer_) return take_(std::move(row));
    bytes_ += row.item_json.size();
    rows_.push_back(std::move(row));
    if (bytes_ <= kHeldRowBytes) return true;
    defer_ = false;
    return drain();
  }

  // Hands the kept rows to `take` in order; false when it ended the read at one of them.
  bool drain() {
    std::vector<ItemRow> rows = std::move(rows_);
    rows_.clear();
    for (auto& row : rows)
      if (!take_(std::move(row))) return false;
    return true;
  }

 private:
  bool defer_;
  Take& take_;
  std::size_t bytes_ = 0;
  std::vector<ItemRow> rows_;
};

}  // namespace tessaloy::storage
