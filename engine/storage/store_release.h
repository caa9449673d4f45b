// Letting a store go before an operation ends. The Database runs each operation under its
// storage lock; an operation that has read and written all it needs calls release_store(),
// and the rest of its work (decoding the rows it read, building its answer) runs without the
// lock, beside the next operation. After the call the operation must not touch the store
// again, nor any statement of it.
//
// The hook is per thread: the Database installs it on the calling thread for the length of
// one operation. Without one (an operation called directly, or a read on a connection of its
// own) release_store() does nothing, and the operation simply goes on as before.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/storage/records.h"

namespace tessaloy::storage {

class StoreRelease {
 public:
  virtual void release() = 0;

 protected:
  ~StoreRelease() = default;
};

namespace detail {
inline thread_local StoreRelease* store_release = nullptr;
}  // namespace detail

// Ends the calling operation's hold on its store, once; later calls do nothing.
inline void release_store() {
  if (StoreRelease* r = std::exchange(detail::store_release, nullptr)) r->release();
}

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
