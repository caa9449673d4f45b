// The local-database branch of DynamoService: each function converts the plain JSON
// arguments with local::marshall, runs one engine call per blocking-pool task on the shared
// Database and converts the answer back to plain JSON (keys that page a read also typed).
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
#include "src/dynamo/service.h"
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
// its value, the engine error's text, or the task text when an exception escapes it.
template <class T, class F>
Task<T> run_engine(lib::Runtime& runtime, F call) {
  std::optional<tessaloy::errors::Result<T>> outcome;
  std::string failure;
  try {
    auto job = runtime.run_blocking(std::move(call));
    outcome.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!outcome) co_return common::Err{task_failed_text(failure)};
  if (!*outcome) co_return common::Err{map_err(outcome->error())};
  co_return std::move(*outcome).value();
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
Task<WriteItemResult> put_item(lib::Runtime& runtime, DbHandle db, PutItemArgs args);
Task<WriteItemResult> update_item(lib::Runtime& runtime, DbHandle db, UpdateItemArgs args);
Task<WriteItemResult> delete_item(lib::Runtime& runtime, DbHandle db, DeleteItemArgs args);
Task<BatchWriteResponse> batch_write_item(lib::Runtime& runtime, DbHandle db, std::string table,
                                        std::vector<BatchWriteOperation> operations);

}  // namespace quorvane::dynamo::local::ops
