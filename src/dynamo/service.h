// DynamoService: the data-source handle of one call. It holds either a cloud DynamoDB client
// (a cloud profile, a "local:" endpoint or the environment's endpoint) or the shared handle
// of an open local tessaloy database, plus an optional assistant policy, and offers the
// table and item operations with plain JSON items on both sides.
//
//   auto svc = co_await dynamo::resolve_service_with_manager(rt, std::nullopt, dbs, profile);
//   auto page = co_await svc->scan({.table = "Orders", .limit = 100});
//
// Every operation runs `guard` first. Cloud requests carry ReturnConsumedCapacity TOTAL and
// their failure texts come back in guidance form; the blocking client runs on the runtime's
// blocking pool. Local calls run the engine on the blocking pool, one task per call, and
// answer the engine's text unchanged, or "local database task failed: {}".
//
// Keys that page a read stay typed: query and scan take a typed start key and answer the
// typed LastEvaluatedKey next to the plain one, so a paging loop never sends a key through
// the lossy plain form.
//
// Thread safety: a service is an immutable value (copies share the client or database);
// its operations may run from several coroutines at once. The service must outlive the
// operations awaited on it, and the runtime must outlive the service.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"
#include "src/dynamo/access.h"

// Declared only: a service holds these by pointer, and most includers never call into the
// engine, the cloud client or the runtime themselves (each costs seconds to parse).
namespace tessaloy {
class Database;
}
namespace quorvane::aws::client {
class DynamoClient;
}
namespace quorvane::lib {
class Runtime;
}

namespace quorvane::dynamo {

namespace asio = boost::asio;
using common::json::Value;
using tessaloy::types::Item;

// The operation code handed to the guard: 0 to 5 read, above 5 write.
enum class DynamoOp : std::uint8_t {
  ListTables = 0,
  Query = 1,
  Scan = 2,
  DescribeTable = 3,
  GetItem = 4,
  BatchGetItem = 5,
  PutItem = 6,
  UpdateItem = 7,
  DeleteItem = 8,
  BatchWriteItem = 9,
};
constexpr bool is_write(DynamoOp op) { return static_cast<std::uint8_t>(op) > 5; }

// What an assistant may do with one data source.
struct AssistantPolicy {
  std::string source_id;
  bool exposed = false;
  Access access = Access::ReadOnly;
  bool writable() const { return access == Access::ReadWrite; }
};

inline constexpr std::string_view kNotExposed = "This source is not exposed to the AI.";
inline constexpr std::string_view kReadOnly = "This source is read-only for the AI.";
inline constexpr std::string_view kRawClientUnavailable =
    "Raw client access is unavailable for local databases; use a typed op method (streaming "
    "over local DBs is not supported in v1).";
inline constexpr std::string_view kKeyNotObject =
    "Key must be a JSON object. Please provide a valid JSON object with the table's primary key "
    "attributes.";
inline constexpr std::string_view kTaskFailed = "local database task failed: {}";
// A write that carried the item it was loaded from, refused because the stored item is no
// longer that item.
inline constexpr std::string_view kItemChanged =
    "The item has changed since it was loaded. Reload it to see the current version before saving.";

// Where a query or scan page starts: a key as the caller gave it in plain JSON, or the typed
// LastEvaluatedKey of the page before (exact: numbers, sets and bytes keep their type).
class StartKey {
 public:
  static StartKey plain(Value key) { return StartKey(std::in_place_index<0>, std::move(key)); }
  static StartKey typed(Item key) { return StartKey(std::in_place_index<1>, std::move(key)); }
  const Value* if_plain() const { return std::get_if<0>(&key_); }
  const Item* if_typed() const { return std::get_if<1>(&key_); }

 private:
  template <std::size_t I, class T>
  StartKey(std::in_place_index_t<I> i, T&& v) : key_(i, std::forward<T>(v)) {}
  std::variant<Value, Item> key_;
};

struct QueryArgs {
  std::string table{};
  std::string key_condition_expression{};
  std::optional<Value> expression_attribute_values{};  // used only when a JSON object
  std::optional<Value> expression_attribute_names{};   // its string members only
  std::optional<std::string> filter_expression{};
  std::optional<std::string> projection_expression{};
  std::optional<std::int32_t> limit{};
  std::optional<StartKey> exclusive_start_key{};
  std::optional<bool> scan_index_forward{};
};

struct ScanArgs {
  std::string table{};
  std::optional<std::string> filter_expression{};
  std::optional<Value> expression_attribute_values{};
  std::optional<Value> expression_attribute_names{};
  std::optional<std::string> projection_expression{};
  std::optional<std::int32_t> limit{};
  std::optional<StartKey> exclusive_start_key{};
  std::optional<std::string> index_name{};  // a secondary index to scan instead of the table
};

// One page of a query or scan.
struct ReadPage {
  std::vector<Value> items{};  // plain JSON objects, in the order received
  // The same items typed, for copies that must keep sets, bytes and long numbers exact.
  std::vector<Item> typed_items{};
  std::int64_t count = 0;
  std::int64_t scanned_count = 0;
  std::optional<Value> last_evaluated_key{};       // plain, for the user interface and tools
  std::optional<Item> last_evaluated_key_typed{};  // exact, for the next page's start key
  std::optional<double> consumed_capacity{};       // capacity units, when reported
};

struct GetItemResult {
  std::optional<Value> item{};  // nothing when no item has the key
  std::optional<double> consumed_capacity{};
};

struct BatchGetResult {
  std::vector<Value> items{};  // group by group, in the order received
  // Cloud keys the service still left unread after the retries of their group (plain
  // JSON), so a caller can tell a short answer from a complete one.
  std::vector<Value> unprocessed_keys{};
};

// The answer of a single-item write.
struct WriteItemResult {
  std::optional<Value> attributes{};          // plain JSON object, when returned
  std::optional<double> consumed_capacity{};  // always absent for a local database
};

struct PutItemArgs {
  std::string table{};
  Value item{};
  std::optional<std::string> condition_expression{};
  std::optional<Value> expression_attribute_values{};
  std::optional<Value> expression_attribute_names{};
  std::optional<std::string> return_values{};
  // The item as it was loaded (plain JSON; {} for "there was none"): the put is made only
  // while the stored item is still that one, else it fails with kItemChanged.
  std::optional<Value> original_item{};
};

struct UpdateItemArgs {
  std::string table{};
  Value key{};
  std::string update_expression{};
  std::optional<Value> expression_attribute_values{};
  std::optional<Value> expression_attribute_names{};
  std::optional<std::string> condition_expression{};
  std::optional<std::string> return_values{};
};

struct DeleteItemArgs {
  std::string table{};
  Value key{};
  std::optional<std::string> condition_expression{};
  std::optional<Value> expression_attribute_values{};
  std::optional<Value> expression_attribute_names{};
  std::optional<std::string> return_values{};
};

// One write of a batch: "put" with the whole item, or "delete" with the key. Also readable
// as the array [operation, item] or [operation, item, originalItem]. With `original_item`
// (as for PutItemArgs) the write is made only while the stored item is still that one;
// otherwise it is left out and reported among the response's failures.
struct BatchWriteOperation {
  std::string operation;
  Value item;
  std::optional<Value> original_item{};
  static constexpr std::string_view json_name = "BatchWriteOperation";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("operation", &BatchWriteOperation::operation),
                           common::json::field("item", &BatchWriteOperation::item),
                           common::json::field("originalItem", &BatchWriteOperation::original_item).or_default());
  }
  bool operator==(const BatchWriteOperation&) const = default;
};

// An operation of a batch that was not written: its position in the request's list and why.
struct BatchWriteFailure {
  std::size_t index = 0;
  std::string message;
  bool operator==(const BatchWriteFailure&) const = default;
};

struct BatchWriteResponse {
  std::uint64_t processed_count = 0;
  std::uint64_t unprocessed_count = 0;
  std::optional<double> consumed_capacity;
  // Counted neither as processed nor as unprocessed.
  std::vector<BatchWriteFailure> failures{};
};

// Operations per BatchWriteItem request, and keys per BatchGetItem request.
inline constexpr std::size_t kBatchWriteChunk = 25;
inline constexpr std::size_t kBatchGetGroup = 100;
// Immediate resends of a batch-get group's unprocessed keys.
inline constexpr int kBatchGetRetries = 5;

class DynamoService {
 public:
  using Client = aws::client::DynamoClient;
  template <class T>
  using Task = asio::awaitable<common::Result<T>>;

  static DynamoService cloud(lib::Runtime& runtime, Client client,
                             std::optional<AssistantPolicy> policy = std::nullopt);
  static DynamoService local(lib::Runtime& runtime, std::shared_ptr<tessaloy::Database> db,
                             std::optional<AssistantPolicy> policy = std::nullopt);

  bool is_local() const { return db_ != nullptr; }
  const std::optional<AssistantPolicy>& policy() const { return policy_; }
  // The open database of a local backend (nullptr for a cloud one).
  const std::shared_ptr<tessaloy::Database>& database() const { return db_; }

  // Passes without a policy; otherwise kNotExposed for an unexposed source and kReadOnly
  // for a write on a source that is not writable.
  common::Status guard(DynamoOp op) const;
  // The guard, then the cloud client; kRawClientUnavailable on a local backend.
  common::Result<std::shared_ptr<const Client>> aws_client(DynamoOp op) const;

  // Every table name, all pages of the listing followed.
  Task<std::vector<std::string>> list_tables() const;
  // The DescribeTable output in the client's JSON form ({"Table": {...}}); no cache.
  Task<Value> describe_table_raw(std::string table) const;
  // One request each; no paging.
  Task<ReadPage> query_table(QueryArgs args) const;
  Task<ReadPage> query_index(std::string index, QueryArgs args) const;
  // The index's query when one is named, else the table's.
  Task<ReadPage> query(std::optional<std::string> index, QueryArgs args) const;
  Task<ReadPage> scan(ScanArgs args) const;
  Task<GetItemResult> get_item(std::string table, Value key,
                               std::optional<std::string> projection_expression = std::nullopt,
                               std::optional<Value> expression_attribute_names = std::nullopt) const;
  // Groups of at most 100 keys, one after another; a failure discards what was read.
  Task<BatchGetResult> batch_get_item(
      std::string table, std::vector<Value> keys,
      std::optional<std::string> projection_expression = std::nullopt,
      std::optional<Value> expression_attribute_names = std::nullopt) const;
  Task<WriteItemResult> put_item(PutItemArgs args) const;
  Task<WriteItemResult> update_item(UpdateItemArgs args) const;
  Task<WriteItemResult> delete_item(DeleteItemArgs args) const;
  // Chunks of 25, one after another; a cloud chunk's unprocessed requests are resent once.
  // The first failure ends the call; chunks already written stay written.
  Task<BatchWriteResponse> batch_write_item(std::string table,
                                          std::vector<BatchWriteOperation> operations) const;

 private:
  DynamoService(lib::Runtime& runtime, std::shared_ptr<const Client> client,
                std::shared_ptr<tessaloy::Database> db, std::optional<AssistantPolicy> policy)
      : runtime_(&runtime),
        client_(std::move(client)),
        db_(std::move(db)),
        policy_(std::move(policy)) {}

  lib::Runtime* runtime_;
  std::shared_ptr<const Client> client_;
  std::shared_ptr<tessaloy::Database> db_;
  std::optional<AssistantPolicy> policy_;
};

// One of the single-item writes (&DynamoService::put_item, update_item, delete_item), for
// callers that run them all through one flow.
template <class Args>
using SingleItemWrite = DynamoService::Task<WriteItemResult> (DynamoService::*)(Args) const;

// "Failed to describe table '{}': {}" and the other texts of the operations, filled.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace quorvane::dynamo
