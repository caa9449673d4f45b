// The item write tools. Resolution (and with it the table's visibility) comes before the
// service's access check, so a hidden table is refused as such even on a read-only source.
// No condition or return values are ever asked for, so no attributes come back.
#include <utility>

#include "src/mcp/tools.h"
#include "src/mcp/visibility.h"

namespace quorvane::mcp::tools {

namespace {

using WriteTask = boost::asio::awaitable<common::Result<dynamo::WriteItemResult>>;

// Resolves the source and the request's table, runs one single-item write and tags its
// answer.
template <class Request>
Answer<data::WriteOut> single_write(McpAppState state, std::string source_id, Request request,
                                    dynamo::SingleItemWrite<Request> write) {
  // The name is copied before `request` is moved into the write, because the tag on the answer
  // still needs it afterwards.
  const std::string table = request.table;
  auto resolving = visibility::resolve_visible_source(state, source_id, table);
  auto source = co_await std::move(resolving);
  // A source or table that does not resolve counts as the caller's bad input (invalid params),
  // while a write that fails later is reported as an internal error.
  if (!source) co_return common::Err{RpcError{kInvalidParams, std::move(source).error()}};
  // The member pointer chooses which service call runs, so the put, update and delete tools share
  // this one path. `request` is empty after this line.
  WriteTask writing = (source->service.*write)(std::move(request));
  auto written = co_await std::move(writing);
  if (!written) co_return common::Err{RpcError{kInternalError, std::move(written).error()}};
  co_return data::WriteOut{sources::tag_for(source_id, source->policy, table), true, std::move(written->attributes)};
}

}  // namespace

Answer<data::WriteOut> put_item(McpAppState state, data::PutItemArgs args) {
  // This is a plain function that returns the coroutine's awaitable. `single_write` takes its
  // parameters by value, so they live in its own frame and nothing refers back to `args`.
  return single_write(std::move(state), std::move(args.source),
                      dynamo::PutItemArgs{.table = std::move(args.table), .item = std::move(args.item)},
                      &dynamo::DynamoService::put_item);
}

Answer<data::WriteOut> update_item(McpAppState state, data::UpdateItemArgs args) {
  return single_write(std::move(state), std::move(args.source),
                      dynamo::UpdateItemArgs{.table = std::move(args.table),
                                             .key = std::move(args.key),
                                             .update_expression = std::move(args.update_expression),
                                             .expression_attribute_values = std::move(args.expression_attribute_values),
                                             .expression_attribute_names = std::move(args.expression_attribute_names)},
                      &dynamo::DynamoService::update_item);
}

Answer<data::WriteOut> delete_item(McpAppState state, data::DeleteItemArgs args) {
  return single_write(std::move(state), std::move(args.source),
                      dynamo::DeleteItemArgs{.table = std::move(args.table), .key = std::move(args.key)},
                      &dynamo::DynamoService::delete_item);
}

Answer<data::BatchWriteOut> batch_write_item(McpAppState state, data::BatchWriteArgs args) {
  // `args` belongs to this coroutine's frame and stays valid across the waits. The source and
  // table are passed without a move because both are read again for the write and the tag.
  auto resolving = visibility::resolve_visible_source(state, args.source, args.table);
  auto source = co_await std::move(resolving);
  if (!source) co_return common::Err{RpcError{kInvalidParams, std::move(source).error()}};
  std::vector<dynamo::BatchWriteOperation> operations;
  operations.reserve(args.operations.size());
  // Each operation's kind and item are moved on as they came, in request order, with no check
  // here.
  for (auto& op : args.operations) operations.push_back({std::move(op.operation), std::move(op.item)});
  auto writing = source->service.batch_write_item(args.table, std::move(operations));
  auto written = co_await std::move(writing);
  if (!written) co_return common::Err{RpcError{kInternalError, std::move(written).error()}};
  // Unprocessed operations do not make the call fail: a batch of 10 with 8 written is a success
  // that reports 8 and 2, and the caller must look at the second count.
  co_return data::BatchWriteOut{sources::tag_for(args.source, source->policy, args.table), written->processed_count,
                                written->unprocessed_count};
}

}  // namespace quorvane::mcp::tools
