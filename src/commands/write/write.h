// The item writes of the user interface: put_item, update_item, delete_item and
// batch_write_item.
//
//   put_item    {tableName, item, conditionExpression?, expressionAttributeValues?,
//                expressionAttributeNames?, returnValues?, profile?, originalItem?}
//   update_item {tableName, key, updateExpression, expressionAttributeValues?,
//                expressionAttributeNames?, conditionExpression?, returnValues?, profile?}
//   delete_item {tableName, key, conditionExpression?, expressionAttributeValues?,
//                expressionAttributeNames?, returnValues?, profile?}
//     -> {"attributes": object|null, "consumedCapacity": number|null}
//   batch_write_item {tableName, operations, profile?}
//     -> {"processedCount": N, "unprocessedCount": M, "consumedCapacity": number|null,
//         "failures": [{"index": I, "message": text}, ...]}
//
// `originalItem` (put_item, and each operation of a batch) is the item as the edit loaded
// it, {} for one that did not exist; null or missing asks for no check. With it, the write
// is made only while the stored item is still that one: otherwise put_item fails with the
// changed-item text, and a batch leaves that operation out and lists it among `failures`
// (counted neither processed nor unprocessed) while the rest goes on.
//
// Every write attempt is recorded once the profile is resolved, accepted or refused: a
// refused one without capacity (a batch also without item count). Unreadable arguments and
// a profile that cannot be resolved record nothing. The data source's failure texts pass
// through unchanged. No lock of their own; nothing written to stdout or stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/call_context.h"
#include "src/dynamo/service.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::write {

// A single-item write's arguments and the profile it goes to.
template <class Args>
struct WriteCall {
  Args args;
  std::optional<std::string> profile;
};

struct BatchWriteCall {
  std::string table_name;
  std::vector<dynamo::BatchWriteOperation> operations;
  std::optional<std::string> profile;
};

// Each moves the items, keys and values out of the invocation's arguments.
common::Result<WriteCall<dynamo::PutItemArgs>> read_put_item_args(lib::Invocation& inv);
common::Result<WriteCall<dynamo::UpdateItemArgs>> read_update_item_args(lib::Invocation& inv);
common::Result<WriteCall<dynamo::DeleteItemArgs>> read_delete_item_args(lib::Invocation& inv);
common::Result<BatchWriteCall> read_batch_write_args(lib::Invocation& inv);

// The one reply form of the three single-item writes.
common::json::OrderedValue write_item_reply(const dynamo::WriteItemResult& result);
common::json::OrderedValue batch_write_reply(const dynamo::BatchWriteResponse& response);

// The history's item count is a signed 32-bit column: larger counts saturate.
std::int32_t saturated_item_count(std::uint64_t count);

boost::asio::awaitable<common::Result<common::json::OrderedValue>> put_item(
    const CallContext& ctx, WriteCall<dynamo::PutItemArgs> call);
boost::asio::awaitable<common::Result<common::json::OrderedValue>> update_item(
    const CallContext& ctx, WriteCall<dynamo::UpdateItemArgs> call);
boost::asio::awaitable<common::Result<common::json::OrderedValue>> delete_item(
    const CallContext& ctx, WriteCall<dynamo::DeleteItemArgs> call);
boost::asio::awaitable<common::Result<common::json::OrderedValue>> batch_write_item(
    const CallContext& ctx, BatchWriteCall call);

void register_commands(lib::CommandTable& table, const CallContext& services);

}  // namespace quorvane::commands::write
