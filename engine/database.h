// Database: the public face of one tessaloy database (a file or a private in-memory store).
// Every engine call enters through one of its methods, which runs the operation on the
// calling thread and returns its response or TessaloyError unchanged.
//
// Copies share the store, the lock, the read connections and the idempotency cache (they
// are handles); the store closes when the last copy goes. Any number of threads may call
// any copies at once. How a call meets the others:
//   - The storage lock. One mutex guards the writer connection (the Storage). A caller
//     takes it by spinning on try_lock for up to 100 us, then sleeping on it (under steady
//     load the lock passes between callers faster than a sleeping thread wakes). Every
//     method that writes, and every read without a read connection, runs under it.
//   - Early release. An operation handed a storage::StoreHold (GetItem, Query, Scan and
//     PutItem) lets the lock go through it once it has read and written all it needs; the
//     rest of its work (decoding rows, building the answer) runs beside the next call. It
//     touches the store no more after that.
//   - Read connections. A file database in WAL mode keeps extra connections
//     (database_readers.h) on which GetItem, BatchGetItem, Query, Scan and TransactGetItems
//     run beside the lock: each read takes its snapshot under the lock, then lets it go and
//     reads on its own connection. They live in the deleter of the shared lock record, so
//     they go with the last copy. An in-memory database has none; its reads take the lock.
//   - Poisoning. A failure that escapes an operation (an exception) takes the lock again if
//     the operation had let it go, and poisons it for good: from then on every method of
//     every copy answers InternalServerError "Lock poisoned: ..." without touching the store.
//   - The idempotency cache of TransactWriteItems has a lock of its own, never held
//     together with the storage lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/database_records_fwd.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::transact_write_items {
// Database::with_idempotency's work, defined in engine/database_idempotency.h.
template <class F>
errors::Result<TransactWriteItemsResponse> run_once_per_token(IdempotencyCache& cache,
                                                              const std::optional<std::string>& token,
                                                              std::uint64_t request_hash, F&& run);
}  // namespace tessaloy::actions::transact_write_items

namespace tessaloy {

// The message of every call refused because the lock is poisoned.
using errors::kLockPoisonedMessage;

class Database {
 public:
  // Opens or creates the file at `path` (upgrading its layout); the store's error otherwise.
  static errors::Result<Database> open(const std::string& path);
  // A new private in-memory database.
  static errors::Result<Database> memory();

  errors::Result<GetItemResponse> get_item(GetItemRequest request);
  // GetItem answered as the wire's JSON text (the same bytes as serializing get_item's
  // answer), without reading and writing again an item stored in the form it is sent in.
  errors::Result<std::string> get_item_text(GetItemRequest request);
  errors::Result<PutItemResponse> put_item(PutItemRequest request);
  errors::Result<UpdateItemResponse> update_item(UpdateItemRequest request);
  errors::Result<DeleteItemResponse> delete_item(DeleteItemRequest request);
  errors::Result<BatchGetItemResponse> batch_get_item(BatchGetItemRequest request);
  errors::Result<BatchWriteItemResponse> batch_write_item(BatchWriteItemRequest request);
  errors::Result<QueryResponse> query(QueryRequest request);
  errors::Result<ScanResponse> scan(ScanRequest request);
  errors::Result<TransactGetItemsResponse> transact_get_items(TransactGetItemsRequest request);
  errors::Result<TransactWriteItemsResponse> transact_write_items(
      TransactWriteItemsRequest request);
  errors::Result<ExecuteStatementResponse> execute_statement(ExecuteStatementRequest request);
  errors::Result<BatchExecuteStatementResponse> batch_execute_statement(
      BatchExecuteStatementRequest request);
  errors::Result<ExecuteTransactionResponse> execute_transaction(
      ExecuteTransactionRequest request);
  errors::Result<CreateTableResponse> create_table(CreateTableRequest request);
  errors::Result<UpdateTableResponse> update_table(UpdateTableRequest request);
  errors::Result<DeleteTableResponse> delete_table(DeleteTableRequest request);
  errors::Result<DescribeTableResponse> describe_table(DescribeTableRequest request);
  errors::Result<ListTablesResponse> list_tables(ListTablesRequest request);
  errors::Result<UpdateTimeToLiveResponse> update_time_to_live(UpdateTimeToLiveRequest request);
  errors::Result<DescribeTimeToLiveResponse> describe_time_to_live(
      DescribeTimeToLiveRequest request);
  errors::Result<TagResourceResponse> tag_resource(TagResourceRequest request);
  errors::Status untag_resource(UntagResourceRequest request);
  errors::Result<ListTagsOfResourceResponse> list_tags_of_resource(
      ListTagsOfResourceRequest request);
  errors::Result<ListStreamsResponse> list_streams(ListStreamsRequest request);
  errors::Result<DescribeStreamResponse> describe_stream(DescribeStreamRequest request);
  errors::Result<GetShardIteratorResponse> get_shard_iterator(GetShardIteratorRequest request);
  errors::Result<GetRecordsResponse> get_records(GetRecordsRequest request);

  // Bulk loading: faster, less durable connection settings around a large load.
  errors::Status enable_bulk_loading();
  errors::Status disable_bulk_loading();
  // Loads items into a table created just before; (items written, sum of their sizes).
  errors::Result<std::pair<std::uint64_t, std::uint64_t>> import_items_fresh(
      std::string table_name, std::vector<Item> items, bool emit_stream_records,
      bool set_cached_at);

  // Test hook, defined in engine/database_testing.h (include it to call it): runs
  // `op(storage)` under the storage lock (taken without spinning, with no hold to let go),
  // refusing a poisoned lock; an exception escaping `op` poisons the lock and travels on.
  // `op` must return an errors::Result<...>. The methods above never go through it.
  template <class F>
  auto with_storage_for_testing(F&& op) -> decltype(op(std::declval<storage::Storage&>()));

  // The TransactWriteItems idempotency check around `run` (which must run the operation
  // under the storage lock): a token longer than 36 bytes is refused; a token stored less
  // than 600 s ago with the same request hash returns the stored response without running
  // anything; with another hash, IdempotentParameterMismatch. While one caller runs under a
  // token, a second caller with that token waits for its outcome, so the transaction runs
  // once. The cache lock and the storage lock are never held together. Returns
  // errors::Result<TransactWriteItemsResponse>; a caller includes
  // engine/database_idempotency.h, where the work is defined.
  template <class F>
  auto with_idempotency(const std::optional<std::string>& client_request_token, std::uint64_t request_hash,
                        F&& run) {
    return actions::transact_write_items::run_once_per_token(*idempotency_cache_, client_request_token,
                                                             request_hash, std::forward<F>(run));
  }

 private:
  struct Locked {
    std::mutex mutex;
    bool poisoned = false;
    storage::Storage storage;
    explicit Locked(storage::Storage s) : storage(std::move(s)) {}
  };
  explicit Database(storage::Storage s);
  static errors::TessaloyError poisoned_error();

  std::shared_ptr<Locked> storage_;
  std::shared_ptr<actions::transact_write_items::IdempotencyCache> idempotency_cache_;
};

}  // namespace tessaloy
