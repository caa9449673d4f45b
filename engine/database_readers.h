// Read connections of a file database in WAL mode, so that GetItem, Query, Scan,
// BatchGetItem and TransactGetItems run side by side (and beside a write) instead of one
// after another under the database's lock. Writes keep the one writer connection.
//
// A read begins under the database's lock: the lock is free of any write then, so the
// snapshot the reader takes is the store as the lock shows it, and the read answers exactly
// what it would have answered under the lock. The rest of the read runs without the lock.
// Each reader keeps its own table-metadata cache; a temporary trigger on the writer marks
// every change of the table catalogue, and readers opened before such a change are retired.
//
// Thread-safe: begin_read only under the database's lock; end_read anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/storage.h"

namespace tessaloy::detail {

class ReadConnections {
 public:
  // One reader at work: its store has a read transaction open.
  struct Lease {
    std::unique_ptr<storage::Storage> store;
    std::uint64_t epoch = 0;
  };

  // Readers beside `writer`, the store opened from `path`; null when its journal is not WAL
  // (an in-memory store, say) or the change trigger cannot be set.
  static std::shared_ptr<ReadConnections> beside(const std::string& path, storage::Storage& writer);

  // A reader with its snapshot taken; nullopt when none can be opened (the caller then reads
  // under the lock as without readers). Call under the database's lock.
  std::optional<Lease> begin_read();
  // Ends the read transaction and keeps the reader for later reads while it is current.
  void end_read(Lease lease);

 private:
  explicit ReadConnections(std::string path) : path_(std::move(path)) {}

  const std::string path_;
  // Set by the writer's trigger when the catalogue changes; read and cleared under the lock.
  std::shared_ptr<std::atomic<bool>> catalogue_changed_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  std::uint64_t epoch_ = 0;  // counts catalogue changes seen
  std::vector<Lease> idle_;
};

}  // namespace tessaloy::detail
