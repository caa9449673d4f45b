/*
 * Carries out the four write commands: put, update, delete and batch write. A reader turns the
 * invocation into a typed call, and the handler passes it to one shared coroutine that resolves
 * the profile, times a single data-source call, records the attempt and builds the reply. Once the
 * profile is resolved, accepted and refused writes alike are recorded, before the answer goes
 * back. The single-item commands differ only in their arguments, their operation type and the
 * service method they name; the batch brings its own note and reply.
 */
#include "src/commands/write/write.h"

#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "src/commands/context_handler.h"
#include "src/commands/history/recorder.h"

namespace quorvane::commands::write {

using common::json::OrderedValue;
using common::json::Value;

namespace {

// put and delete read the same members, the item or the key second.
template <class Args>
common::Result<WriteCall<Args>> read_item_or_key_write(const lib::Invocation& inv, std::string_view second,
                                                       Value Args::*target) {
  // QV_TRY leaves the function at the first failure, so the order of reading decides which error
  // is reported: a put without tableName and item names tableName.
  WriteCall<Args> c;
  c.args.table = QV_TRY(inv.arg<std::string>("tableName"));
  // `second` is the member's name in the invocation and `target` the field it fills. A caller has
  // to pass a matching pair, such as "item" with PutItemArgs::item.
  c.args.*target = QV_TRY(inv.arg<Value>(second));
  c.args.condition_expression = QV_TRY(inv.opt<std::string>("conditionExpression"));
  c.args.expression_attribute_values = QV_TRY(inv.opt<Value>("expressionAttributeValues"));
  c.args.expression_attribute_names = QV_TRY(inv.opt<Value>("expressionAttributeNames"));
  c.args.return_values = QV_TRY(inv.opt<std::string>("returnValues"));
  c.profile = QV_TRY(inv.opt<std::string>("profile"));
  return c;
}

}  // namespace

common::Result<WriteCall<dynamo::PutItemArgs>> read_put_item_args(const lib::Invocation& inv) {
  auto c = QV_TRY(read_item_or_key_write(inv, "item", &dynamo::PutItemArgs::item));
  // Only a put carries the original item, so it is read after the shared members and its errors
  // come last.
  c.args.original_item = QV_TRY(inv.opt<Value>("originalItem"));
  return c;
}

common::Result<WriteCall<dynamo::UpdateItemArgs>> read_update_item_args(const lib::Invocation& inv) {
  WriteCall<dynamo::UpdateItemArgs> c;
  c.args.table = QV_TRY(inv.arg<std::string>("tableName"));
  c.args.key = QV_TRY(inv.arg<Value>("key"));
  // An update needs both a key and an expression. The members after this are optional and stay
  // empty when absent.
  c.args.update_expression = QV_TRY(inv.arg<std::string>("updateExpression"));
  c.args.expression_attribute_values = QV_TRY(inv.opt<Value>("expressionAttributeValues"));
  c.args.expression_attribute_names = QV_TRY(inv.opt<Value>("expressionAttributeNames"));
  c.args.condition_expression = QV_TRY(inv.opt<std::string>("conditionExpression"));
  c.args.return_values = QV_TRY(inv.opt<std::string>("returnValues"));
  c.profile = QV_TRY(inv.opt<std::string>("profile"));
  return c;
}

common::Result<WriteCall<dynamo::DeleteItemArgs>> read_delete_item_args(const lib::Invocation& inv) {
  return read_item_or_key_write(inv, "key", &dynamo::DeleteItemArgs::key);
}

common::Result<BatchWriteCall> read_batch_write_args(const lib::Invocation& inv) {
  BatchWriteCall c;
  c.table_name = QV_TRY(inv.arg<std::string>("tableName"));
  // A batch has no condition, expression maps or returnValues, so nothing beyond the operations
  // and the profile is read.
  c.operations = QV_TRY(inv.arg<std::vector<dynamo::BatchWriteOperation>>("operations"));
  c.profile = QV_TRY(inv.opt<std::string>("profile"));
  return c;
}

namespace {

// Keeps "not reported" apart from a cost of zero: no value gives null, while 0.0 stays a number.
OrderedValue capacity_or_null(const std::optional<double>& units) {
  return units ? OrderedValue(*units) : OrderedValue(nullptr);
}

// What every write records besides its outcome.
history::RecordedOperation write_entry(const std::optional<std::string>& profile, const std::string& table,
                                       std::string_view type,
                                       std::chrono::steady_clock::time_point started) {
  history::RecordedOperation op;
  // A call without a profile is filed under "default". The data source is still resolved from the
  // empty optional.
  op.profile = profile.value_or("default");
  op.table_name = table;
  op.operation_type = type;
  op.is_read = false;
  // Measured when the entry is built, so the entry must be made directly after the write ends or
  // the duration grows.
  op.duration_ms = millis_since(started);
  return op;
}

// The shared flow of every write: resolve, time one data-source call, record the attempt
// (with what `note` takes of an accepted one), answer with `reply`.
template <class Perform, class Note, class Reply>
boost::asio::awaitable<common::Result<OrderedValue>> recorded_write(const CallContext& ctx,
                                                                    std::optional<std::string> profile,
                                                                    std::string table, std::string_view type,
                                                                    Perform perform, Note note, Reply reply) {
  // `profile` is not moved here because the history entry needs it again after the write. `ctx` is
  // held by reference across the awaits and must outlive the coroutine.
  auto resolve_task = ctx.resolve(profile);
  auto svc = co_await std::move(resolve_task);
  // A profile that can't be resolved ends the call before there is anything to record, so it
  // leaves no history entry.
  if (!svc) co_return common::Err{svc.error()};
  // Started after the resolve, so the duration covers the data-source call and not the time spent
  // on finding the service.
  const auto started = std::chrono::steady_clock::now();
  // Called exactly once: the callables passed in move their arguments out, and a second call would
  // send emptied ones.
  auto task = perform(*svc);
  auto written = co_await std::move(task);

  auto op = write_entry(profile, table, type, started);
  // `note` reads the result, so it may run only on success. A failed write records its error text
  // and no capacity or item count.
  if (written) note(op, *written);
  else op.error = written.error();
  ctx.record(op);
  if (!written) co_return common::Err{written.error()};
  co_return reply(*written);
}

// A single-item write: the service's `method` with the call's arguments.
template <class Args>
boost::asio::awaitable<common::Result<OrderedValue>> single_write(const CallContext& ctx, WriteCall<Args> call,
                                                                  std::string_view type, dynamo::SingleItemWrite<Args> method) {
  // Copied before `call.args` is moved into the lambda. The order in which function arguments are
  // evaluated is not fixed, so reading the table inside the call below could find it already
  // emptied.
  std::string table = call.args.table;
  return recorded_write(
      ctx, std::move(call.profile), std::move(table), type,
      [method, args = std::move(call.args)](const dynamo::DynamoService& s) mutable { return (s.*method)(std::move(args)); },
      [](history::RecordedOperation& op, const dynamo::WriteItemResult& r) { op.consumed_wcu = r.consumed_capacity; },
      &write_item_reply);
}

}  // namespace

// Both members are in every reply, as null when the service returned no value, so the caller never
// has to test whether they exist.
OrderedValue write_item_reply(const dynamo::WriteItemResult& result) {
  OrderedValue out = OrderedValue::object();
  // The attributes are a plain object whose members are already in byte order.
  out["attributes"] = result.attributes ? OrderedValue(*result.attributes) : OrderedValue(nullptr);
  out["consumedCapacity"] = capacity_or_null(result.consumed_capacity);
  return out;
}

OrderedValue batch_write_reply(const dynamo::BatchWriteResponse& response) {
  OrderedValue out = OrderedValue::object();
  out["processedCount"] = response.processed_count;
  out["unprocessedCount"] = response.unprocessed_count;
  out["consumedCapacity"] = capacity_or_null(response.consumed_capacity);
  // Stays an empty array when no operation failed, so the member is a list in every case.
  OrderedValue failures = OrderedValue::array();
  for (const auto& f : response.failures) {
    OrderedValue entry = OrderedValue::object();
    entry["index"] = f.index;
    entry["message"] = f.message;
    failures.push_back(std::move(entry));
  }
  out["failures"] = std::move(failures);
  return out;
}

std::int32_t saturated_item_count(std::uint64_t count) {
  // The limit is widened to 64 bits so that the comparison is made before narrowing. A count of
  // 3000000000 becomes 2147483647, while 25 passes unchanged.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(count > kMax ? kMax : count);
}

boost::asio::awaitable<common::Result<OrderedValue>> put_item(const CallContext& ctx,
                                                              WriteCall<dynamo::PutItemArgs> call) {
  // The operation type goes to the history and the method does the write, so the two have to name
  // the same operation.
  return single_write(ctx, std::move(call), history::kOpPut, &dynamo::DynamoService::put_item);
}

boost::asio::awaitable<common::Result<OrderedValue>> update_item(const CallContext& ctx,
                                                                 WriteCall<dynamo::UpdateItemArgs> call) {
  return single_write(ctx, std::move(call), history::kOpUpdate, &dynamo::DynamoService::update_item);
}

boost::asio::awaitable<common::Result<OrderedValue>> delete_item(const CallContext& ctx,
                                                                 WriteCall<dynamo::DeleteItemArgs> call) {
  return single_write(ctx, std::move(call), history::kOpDelete, &dynamo::DynamoService::delete_item);
}

boost::asio::awaitable<common::Result<OrderedValue>> batch_write_item(const CallContext& ctx, BatchWriteCall call) {
  // The name is needed twice, by the history entry and by the service call, so one copy is made
  // before the lambda takes the original.
  std::string table = call.table_name;
  return recorded_write(
      ctx, std::move(call.profile), std::move(table), history::kOpBatchWrite,
      [table = std::move(call.table_name), ops = std::move(call.operations)](const dynamo::DynamoService& s) mutable {
        return s.batch_write_item(std::move(table), std::move(ops));
      },
      [](history::RecordedOperation& op, const dynamo::BatchWriteResponse& r) {
        op.consumed_wcu = r.consumed_capacity;
        // Counts what was processed, not what was asked for: with 25 operations and 5 unprocessed,
        // the history shows 20. Single-item writes leave this field unset.
        op.item_count = saturated_item_count(r.processed_count);
      },
      &batch_write_reply);
}

void register_commands(lib::CommandTable& table, const CallContext& services) {
  // Each command pairs a reader with a handler, and the type the reader produces must be the one
  // the handler takes as its second parameter.
  table.add_async("put_item", context_handler(services, &read_put_item_args, &put_item));
  table.add_async("update_item", context_handler(services, &read_update_item_args, &update_item));
  table.add_async("delete_item", context_handler(services, &read_delete_item_args, &delete_item));
  table.add_async("batch_write_item", context_handler(services, &read_batch_write_args, &batch_write_item));
}

}  // namespace quorvane::commands::write
