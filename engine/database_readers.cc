/*
 * Keeps a pool of extra connections to a WAL file so that reads can run beside the writer.
 * Temporary triggers on the writer's catalogue table set a shared flag; begin_read turns a set
 * flag into a new epoch, drops the idle readers and hands out a store with a read transaction
 * open. end_read closes that transaction and pools the store again if its epoch is still current.
 */
#include "engine/database_readers.h"

#include <sqlite3.h>

#include <string_view>

namespace tessaloy::detail {

namespace {

// More idle readers than this are closed: concurrent reads are bounded by the callers'
// threads, and an idle reader holds a file handle and a page cache.
constexpr std::size_t kMaxIdleReaders = 8;

constexpr const char* kChangedFunction = "tessaloy_catalogue_changed";
// Temporary: they live in the writer connection only and never reach the file.
constexpr const char* kCatalogueTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS tessaloy_catalogue_insert AFTER INSERT ON main._tables "
    "BEGIN SELECT tessaloy_catalogue_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS tessaloy_catalogue_update AFTER UPDATE ON main._tables "
    "BEGIN SELECT tessaloy_catalogue_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS tessaloy_catalogue_delete AFTER DELETE ON main._tables "
    "BEGIN SELECT tessaloy_catalogue_changed(); END;";

void note_change(sqlite3_context* ctx, int, sqlite3_value**) {
  static_cast<std::shared_ptr<std::atomic<bool>>*>(sqlite3_user_data(ctx))->get()->store(true);
  sqlite3_result_null(ctx);
}

// SQLite calls this when the function is replaced, when its connection closes or when registration
// fails; it frees SQLite's own share of the flag.
void drop_flag(void* p) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(p); }

bool in_wal_mode(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) != SQLITE_OK) return false;
  bool wal = false;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The text belongs to the statement, so it is compared before sqlite3_finalize frees it.
    wal = mode && std::string_view(mode) == "wal";
  }
  sqlite3_finalize(st);
  return wal;
}

}  // namespace

std::shared_ptr<ReadConnections> ReadConnections::beside(const std::string& path, storage::Storage& writer) {
  sqlite3* db = writer.raw_handle();
  if (!db || !in_wal_mode(db)) return nullptr;
  std::shared_ptr<ReadConnections> readers(new ReadConnections(path));
  // A second owner of the flag, held by SQLite, because the trigger can still fire after the
  // ReadConnections object is gone.
  auto* flag = new std::shared_ptr<std::atomic<bool>>(readers->catalogue_changed_);
  if (sqlite3_create_function_v2(db, kChangedFunction, 0, SQLITE_UTF8, flag, note_change, nullptr, nullptr,
                                 drop_flag) != SQLITE_OK)
    return nullptr;  // SQLite has released the flag
  if (sqlite3_exec(db, kCatalogueTriggers, nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  return readers;
}

std::optional<ReadConnections::Lease> ReadConnections::begin_read() {
  Lease lease;
  {
    std::lock_guard lock(mu_);
    // A lease handed out at epoch 0 no longer matches in end_read once this raises epoch_ to 1, so
    // it is closed there instead of pooled.
    if (catalogue_changed_->exchange(false)) {
      ++epoch_;
      idle_.clear();
    }
    lease.epoch = epoch_;
    if (!idle_.empty()) {
      lease.store = std::move(idle_.back().store);
      idle_.pop_back();
    }
  }
  // Opened outside mu_, so a slow open does not block an end_read in another thread.
  if (!lease.store) {
    auto opened = storage::Storage::open(path_);
    if (!opened) return std::nullopt;
    lease.store = std::make_unique<storage::Storage>(std::move(opened).value());
  }
  if (!lease.store->begin_read_transaction()) return std::nullopt;
  return lease;
}

void ReadConnections::end_read(Lease lease) {
  if (!lease.store->commit_transaction()) return;  // the reader closes
  std::lock_guard lock(mu_);
  if (lease.epoch == epoch_ && idle_.size() < kMaxIdleReaders) idle_.push_back(std::move(lease));
}

}  // namespace tessaloy::detail
