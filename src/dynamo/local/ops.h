// The local-database branch of DynamoService: each function builds its engine request
// straight from the plain JSON arguments (local::marshall) or the typed write, runs one
// engine call per blocking-pool task on the shared Database and converts the answer back to
// plain JSON (keys that page a read also typed).
//
// Failures are texts: a conversion's text, the engine error's display text (`map_err`,
// unchanged), or "local database task failed: {}" when the task itself fails (an exception
// escaped the engine call). Callers run the assistant guard before calling.
//
// Thread safety: any number of calls at once, on one database or several; the database
// serialises its operations behind its own lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "engine/database.h"
#include "engine/errors/error.h"
#include "src/dynamo/pool_task.h"
#include "src/dynamo/service.h"
#include "src/dynamo/typed_write.h"
#include "src/lib/runtime.h"

namespace quorvane::dynamo::local::ops {

template <class T>
using Task = asio::awaitable<common::Result<T>>;
using DbHandle = std::shared_ptr<tessaloy::Database>;

inline constexpr std::string_view kUnknownBatchOperation =
    "Unknown batch operation '{}' (expected 'put' or 'delete')";

// The engine error's display text, unchanged.
std::string map_err(const tessaloy::errors::TessaloyError& error);
// "local database task failed: {}" with the task failure's description.
std::string task_failed_text(std::string_view detail);

// Runs `call` (which returns a tessaloy errors::Result<T>) as one task on the blocking pool:
// its value, or the engine error's text (telling a failed condition apart), or the task
// text when an exception escapes it.
template <class T, class F>
asio::awaitable<common::Result<T, WriteFailure>> run_engine_detailed(lib::Runtime& runtime, F call) {
  std::string failure;
  auto task = run_caught(runtime, std::move(call), failure);
  std::optional<tessaloy::errors::Result<T>> outcome = co_await std::move(task);
  if (!outcome) co_return common::Err{WriteFailure{task_failed_text(failure)}};
  if (!*outcome) {
    const auto& error = outcome->error();
    co_return common::Err{
        WriteFailure{map_err(error), error.kind() == tessaloy::errors::ErrorKind::ConditionalCheckFailed}};
  }
  co_return std::move(*outcome).value();
}

// As run_engine_detailed, with the failure's text only.
template <class T, class F>
Task<T> run_engine(lib::Runtime& runtime, F call) {
  auto task = run_engine_detailed<T>(runtime, std::move(call));
  auto r = co_await std::move(task);
  if (!r) co_return common::Err{std::move(r).error().text};
  co_return std::move(r).value();
}

Task<std::vector<std::string>> list_tables(lib::Runtime& runtime, DbHandle db);
Task<Value> describe_table(lib::Runtime& runtime, DbHandle db, std::string table);
Task<ReadPage> query(lib::Runtime& runtime, DbHandle db, std::optional<std::string> index,
                     QueryArgs args);
Task<ReadPage> scan(lib::Runtime& runtime, DbHandle db, ScanArgs args);
Task<GetItemResult> get_item(lib::Runtime& runtime, DbHandle db, std::string table, Value key,
                             std::optional<std::string> projection_expression,
                             std::optional<Value> expression_attribute_names);
// One engine call per group of 100 keys; the engine's UnprocessedKeys are not resent.
Task<BatchGetResult> batch_get_item(lib::Runtime& runtime, DbHandle db, std::string table,
                                    std::vector<Value> keys,
                                    std::optional<std::string> projection_expression,
                                    std::optional<Value> expression_attribute_names);
// The stored items of `keys` (nothing for a key without one), read in one task.
Task<std::vector<std::optional<Item>>> read_items(lib::Runtime& runtime, DbHandle db, std::string table,
                                                  std::vector<Item> keys);
// One typed single-item write; the return-values text goes to the engine unchanged.
asio::awaitable<common::Result<WriteItemResult, WriteFailure>> write(lib::Runtime& runtime, DbHandle db,
                                                                     WriteKind kind, TypedWrite w);
// One engine BatchWriteItem with RequestItems only: each (is put, item or key) in order.
Task<common::Unit> batch_write(lib::Runtime& runtime, DbHandle db, std::string table,
                               std::vector<std::pair<bool, Item>> writes);

}  // namespace quorvane::dynamo::local::ops
