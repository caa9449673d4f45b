#include "engine/database.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "engine/actions/create_table/execute.h"
#include "engine/database_idempotency.h"
#include "engine/database_readers.h"
#include "engine/database_records.h"
#include "engine/storage/store_hold.h"
#include "engine/actions/import_items/import_items.h"
#include "engine/actions/delete_table/delete_table.h"
#include "engine/actions/describe_table/describe_table.h"
#include "engine/actions/batch_execute_statement/batch_execute_statement.h"
#include "engine/actions/execute_statement/execute_statement.h"
#include "engine/actions/execute_transaction/execute_transaction.h"
#include "engine/actions/batch_get_item/batch_get_item.h"
#include "engine/actions/batch_write_item/batch_write_item.h"
#include "engine/actions/delete_item/delete_item.h"
#include "engine/actions/get_item/get_item.h"
#include "engine/actions/list_tables/list_tables.h"
#include "engine/actions/query/query.h"
#include "engine/actions/scan/scan.h"
#include "engine/actions/put_item/put_item.h"
#include "engine/actions/tags/list_tags_of_resource.h"
#include "engine/actions/tags/tag_resource.h"
#include "engine/actions/tags/untag_resource.h"
#include "engine/actions/transact_get_items/transact_get_items.h"
#include "engine/actions/transact_write_items/request_hash.h"
#include "engine/actions/transact_write_items/transact_write_items.h"
#include "engine/actions/ttl/describe_time_to_live.h"
#include "engine/actions/ttl/update_time_to_live.h"
#include "engine/actions/update_table/update_table.h"
#include "engine/actions/update_item/update_item.h"

namespace tessaloy {

namespace {
constexpr const char* kBulkLoadingOn =
    "PRAGMA synchronous = OFF; PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY; PRAGMA "
    "mmap_size = 268435456;";
constexpr const char* kBulkLoadingOff =
    "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -2000; PRAGMA temp_store = DEFAULT; "
    "PRAGMA mmap_size = 0;";
}  // namespace

namespace {

// The deleter of a database's lock record, which also holds the database's read connections:
// they live exactly as long as the record, and the Database's own layout stays as it is.
template <class Locked>
struct WithReaders {
  std::shared_ptr<detail::ReadConnections> readers;
  void operator()(Locked* locked) const { delete locked; }
};

template <class Locked>
detail::ReadConnections* readers_of(const std::shared_ptr<Locked>& locked) {
  auto* d = std::get_deleter<WithReaders<Locked>>(locked);
  return d ? d->readers.get() : nullptr;
}

// How long a caller spins for a taken storage lock before it sleeps on it. Under steady load
// the lock passes from one server thread to the next after every single-item operation;
// handing it to a thread asleep on it costs a wake-up, and on a virtual machine's idle CPU
// that wake-up takes longer than the operation itself, so the lock stood free for most of
// each hand-off. A caller that spins through a short operation takes the lock the moment it
// is released; one that meets a long operation (a large Scan page, a transaction) sleeps.
constexpr auto kLockSpin = std::chrono::microseconds(100);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void acquire(std::mutex& mutex) {
  if (mutex.try_lock()) return;
  const auto until = std::chrono::steady_clock::now() + kLockSpin;
  do {
    for (int i = 0; i < 16; ++i) cpu_relax();
    if (mutex.try_lock()) return;
  } while (std::chrono::steady_clock::now() < until);
  mutex.lock();
}

// Runs `op` with the hold on the store when it takes one (an operation that may let the
// lock go early), else with the store alone.
template <class F>
auto run_op(F& op, storage::Storage& store, storage::StoreHold& hold) {
  if constexpr (std::is_invocable_v<F&, storage::Storage&, storage::StoreHold&>)
    return op(store, hold);
  else
    return op(store);
}

template <class F>
using OpResult = decltype(run_op(std::declval<F&>(), std::declval<storage::Storage&>(),
                                 std::declval<storage::StoreHold&>()));

// The procedure of the database's own methods: takes the storage lock with the spinning
// acquisition above, refuses a poisoned lock, and runs `op`, which may let the lock go
// before it returns (StoreHold::release). An exception escaping `op` takes the lock again
// if `op` let it go, poisons it and travels on.
template <class Locked, class F>
OpResult<F> run_locked(Locked& locked, F&& op) {
  acquire(locked.mutex);
  std::unique_lock<std::mutex> lock(locked.mutex, std::adopt_lock);
  storage::StoreHold hold(lock);
  if (locked.poisoned) return common::Err{errors::TessaloyError::internal_server_error(kLockPoisonedMessage)};
  try {
    return run_op(op, locked.storage, hold);
  } catch (...) {
    if (!lock.owns_lock()) {
      acquire(locked.mutex);
      lock = std::unique_lock<std::mutex>(locked.mutex, std::adopt_lock);
    }
    locked.poisoned = true;
    throw;
  }
}

// The answer of a request refused before it needed the store: the refusal, unless the lock
// is poisoned, which is reported first as for every other request.
template <class T, class Locked>
errors::Result<T> refuse_locked(Locked& locked, errors::TessaloyError refusal) {
  return run_locked(locked, [&](storage::Storage&) -> errors::Result<T> { return common::Err{std::move(refusal)}; });
}

// Runs the read `op` on a read connection when the database has them, else under the lock.
// The read's snapshot is taken under the lock (see database_readers.h), which also refuses
// a poisoned lock; an exception escaping `op` poisons the lock and travels on, as under it.
template <class Locked, class F>
OpResult<F> read_beside(Locked& db, detail::ReadConnections* readers, F&& op) {
  if (!readers) return run_locked(db, op);
  std::optional<detail::ReadConnections::Lease> lease;
  auto locked = run_locked(db, [&](storage::Storage&) -> errors::Status {
    lease = readers->begin_read();
    return {};
  });
  if (!locked) return common::Err{std::move(locked).error()};
  if (!lease) return run_locked(db, op);
  try {
    auto result = run_op(op, *lease->store, storage::StoreHold::unheld());
    readers->end_read(std::move(*lease));
    return result;
  } catch (...) {
    auto failure = std::current_exception();
    (void)run_locked(db, [&](storage::Storage&) -> errors::Status { std::rethrow_exception(failure); });
    throw;
  }
}

}  // namespace

Database::Database(storage::Storage s)
    : storage_(std::make_shared<Locked>(std::move(s))),
      idempotency_cache_(std::make_shared<actions::transact_write_items::IdempotencyCache>()) {}

errors::Result<Database> Database::open(const std::string& path) {
  auto s = QV_TRY(storage::Storage::open(path));
  auto readers = detail::ReadConnections::beside(path, s);
  Database db(std::move(s));
  if (readers)
    db.storage_ = std::shared_ptr<Locked>(new Locked(std::move(db.storage_->storage)), WithReaders<Locked>{readers});
  return db;
}

errors::Result<Database> Database::memory() {
  auto s = QV_TRY(storage::Storage::memory());
  return Database(std::move(s));
}

errors::TessaloyError Database::poisoned_error() {
  return errors::TessaloyError::internal_server_error(kLockPoisonedMessage);
}

errors::Result<ListStreamsResponse> Database::list_streams(ListStreamsRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) -> errors::Result<ListStreamsResponse> {
    return actions::list_streams::execute(s, request);
  });
}

errors::Result<DescribeStreamResponse> Database::describe_stream(DescribeStreamRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) -> errors::Result<DescribeStreamResponse> {
    return actions::describe_stream::execute(s, request);
  });
}

errors::Result<GetShardIteratorResponse> Database::get_shard_iterator(
    GetShardIteratorRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) -> errors::Result<GetShardIteratorResponse> {
    return actions::get_shard_iterator::execute(s, request);
  });
}

errors::Result<GetRecordsResponse> Database::get_records(GetRecordsRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) -> errors::Result<GetRecordsResponse> {
    return actions::get_records::execute(s, request);
  });
}

errors::Result<GetItemResponse> Database::get_item(GetItemRequest request) {
  // As for PutItem: the checks that need no table run before the lock.
  if (auto checked = actions::get_item::check(request); !checked)
    return refuse_locked<GetItemResponse>(*storage_, std::move(checked).error());
  return read_beside(*storage_, readers_of(storage_),
                     [&](storage::Storage& s, storage::StoreHold& hold) {
                       return actions::get_item::execute_checked(s, hold, request);
                     });
}

errors::Result<std::string> Database::get_item_text(GetItemRequest request) {
  if (auto checked = actions::get_item::check(request); !checked)
    return refuse_locked<std::string>(*storage_, std::move(checked).error());
  return read_beside(*storage_, readers_of(storage_),
                     [&](storage::Storage& s, storage::StoreHold& hold) {
                       return actions::get_item::answer_text_checked(s, hold, request);
                     });
}

errors::Result<QueryResponse> Database::query(QueryRequest request) {
  return read_beside(*storage_, readers_of(storage_),
                     [&](storage::Storage& s, storage::StoreHold& hold) {
                       return actions::query::execute(s, hold, std::move(request));
                     });
}

errors::Result<ScanResponse> Database::scan(ScanRequest request) {
  return read_beside(*storage_, readers_of(storage_),
                     [&](storage::Storage& s, storage::StoreHold& hold) {
                       return actions::scan::execute(s, hold, std::move(request));
                     });
}

errors::Result<PutItemResponse> Database::put_item(PutItemRequest request) {
  // The checks that need no table run before the lock, beside other operations. A request
  // they refuse still takes the lock, so that a poisoned lock is reported first, as before.
  auto checked = actions::put_item::check(request);
  if (!checked) return refuse_locked<PutItemResponse>(*storage_, std::move(checked).error());
  return run_locked(*storage_, [&](storage::Storage& s, storage::StoreHold& hold) {
    return actions::put_item::execute_checked(s, hold, std::move(request), std::move(checked).value());
  });
}

errors::Result<CreateTableResponse> Database::create_table(CreateTableRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::create_table::execute(s, request); });
}

errors::Result<DeleteTableResponse> Database::delete_table(DeleteTableRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::delete_table::execute(s, request); });
}

errors::Result<DescribeTableResponse> Database::describe_table(DescribeTableRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::describe_table::execute(s, request); });
}

errors::Result<ListTablesResponse> Database::list_tables(ListTablesRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::list_tables::execute(s, request); });
}

errors::Result<UpdateTableResponse> Database::update_table(UpdateTableRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::update_table::execute(s, request); });
}

errors::Result<ExecuteStatementResponse> Database::execute_statement(ExecuteStatementRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::execute_statement::execute(s, request); });
}

errors::Result<BatchExecuteStatementResponse> Database::batch_execute_statement(
    BatchExecuteStatementRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::batch_execute_statement::execute(s, request); });
}

errors::Result<ExecuteTransactionResponse> Database::execute_transaction(ExecuteTransactionRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::execute_transaction::execute(s, request); });
}

errors::Result<BatchGetItemResponse> Database::batch_get_item(BatchGetItemRequest request) {
  return read_beside(*storage_, readers_of(storage_),
                     [&](storage::Storage& s) { return actions::batch_get_item::execute(s, request); });
}

errors::Result<BatchWriteItemResponse> Database::batch_write_item(BatchWriteItemRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::batch_write_item::execute(s, request); });
}

errors::Result<UpdateItemResponse> Database::update_item(UpdateItemRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::update_item::execute(s, std::move(request)); });
}

errors::Result<DeleteItemResponse> Database::delete_item(DeleteItemRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) { return actions::delete_item::execute(s, std::move(request)); });
}

errors::Result<UpdateTimeToLiveResponse> Database::update_time_to_live(
    UpdateTimeToLiveRequest request) {
  return run_locked(*storage_, [&](storage::Storage& s) {
    return actions::update_time_to_live::execute(s, std::move(request));
  });
}

errors::Result<DescribeTimeToLiveResponse> Database::describe_time_to_live(
    DescribeTimeToLiveRequest request) {
  return run_locked(*storage_,
      [&](storage::Storage& s) { return actions::describe_time_to_live::execute(s, request); });
}

errors::Result<TagResourceResponse> Database::tag_resource(TagResourceRequest request) {
  return run_locked(*storage_,
      [&](storage::Storage& s) { return actions::tag_resource::execute(s, request); });
}

errors::Status Database::untag_resource(UntagResourceRequest request) {
  return run_locked(*storage_,
      [&](storage::Storage& s) { return actions::untag_resource::execute(s, request); });
}

errors::Result<ListTagsOfResourceResponse> Database::list_tags_of_resource(
    ListTagsOfResourceRequest request) {
  return run_locked(*storage_,
      [&](storage::Storage& s) { return actions::list_tags_of_resource::execute(s, request); });
}

errors::Result<TransactWriteItemsResponse> Database::transact_write_items(
    TransactWriteItemsRequest request) {
  std::uint64_t hash = 0;
  if (request.client_request_token &&
      !actions::transact_write_items::check_client_request_token(*request.client_request_token))
    hash = actions::transact_write_items::request_hash(request.transact_items);
  return with_idempotency(request.client_request_token, hash, [&]() {
    return run_locked(*storage_, [&](storage::Storage& s) { return actions::transact_write_items::execute(s, request); });
  });
}

errors::Result<TransactGetItemsResponse> Database::transact_get_items(TransactGetItemsRequest request) {
  return read_beside(*storage_, readers_of(storage_),
                     [&](storage::Storage& s) { return actions::transact_get_items::execute(s, request); });
}

errors::Status Database::enable_bulk_loading() {
  return run_locked(*storage_, [](storage::Storage& s) { return s.execute_batch(kBulkLoadingOn); });
}

errors::Status Database::disable_bulk_loading() {
  return run_locked(*storage_, [](storage::Storage& s) { return s.execute_batch(kBulkLoadingOff); });
}

errors::Result<std::pair<std::uint64_t, std::uint64_t>> Database::import_items_fresh(
    std::string table_name, std::vector<Item> items, bool emit_stream_records,
    bool set_cached_at) {
  return run_locked(*storage_, [&](storage::Storage& s) {
    return actions::import_items::execute_skip_gsi_deletes(s, table_name, std::move(items),
                                                           emit_stream_records, set_cached_at);
  });
}

}  // namespace tessaloy
