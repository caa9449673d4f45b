/*
 * Runs DynamoDB operations on either a cloud client or an embedded database, whichever the service
 * holds. An operation asks the guard first. Reads then pass through one shared coroutine that
 * calls the local function, or runs the blocking cloud function as a pool task. Writes are first
 * converted from plain JSON to a typed write, and may read the stored item beforehand to keep its
 * types or to notice that it changed. The cloud functions build a JSON request, send it and read
 * the reply into results. Failures travel as text, and cloud texts get their guidance form just
 * before they are returned.
 */
#include "src/dynamo/service.h"

#include <algorithm>
#include <type_traits>

#include "engine/database.h"
#include "src/aws/client.h"
#include "src/aws/guidance.h"
#include "src/aws/serialization.h"
#include "src/dynamo/local/marshall.h"
#include "src/dynamo/local/ops.h"
#include "src/dynamo/pool_task.h"
#include "src/dynamo/typed_write.h"
#include "src/lib/runtime.h"

namespace quorvane::dynamo {

namespace {

namespace ser = aws::serialization;
using aws::error::format_user_friendly_error;
using Client = aws::client::DynamoClient;

constexpr std::string_view kGetItemFailed = "Failed to get item from table '{}': {}";

// A reply that is not the shape DynamoDB answers with.
constexpr std::string_view kBadReply = "unreadable reply: {}";

std::string guided(std::string text) { return format_user_friendly_error(text); }

// ---- Building requests -------------------------------------------------------------------

Value typed_json(const Item& item) { return tessaloy::types::item_to_json_value(item); }

// Expression values go out only for a JSON object; each member by the one value rule.
void put_values(Value& request, const std::optional<Value>& values) {
  if (!values || !values->is_object()) return;
  Value out = Value::object();
  for (auto it = values->begin(); it != values->end(); ++it) {
    out[it.key()] = ser::plain_to_attribute_value(it.value()).to_json_value();
  }
  request["ExpressionAttributeValues"] = std::move(out);
}

// Expression names go out only for a JSON object, with its string members only.
void put_names(Value& request, const std::optional<Value>& names) {
  if (!names || !names->is_object()) return;
  Value out = Value::object();
  for (auto it = names->begin(); it != names->end(); ++it) {
    if (it.value().is_string()) out[it.key()] = it.value();
  }
  request["ExpressionAttributeNames"] = std::move(out);
}

// Absent and empty differ: an empty string is still sent, and DynamoDB gets to judge it.
void put_text(Value& request, const char* name, const std::optional<std::string>& text) {
  if (text) request[name] = *text;
}

// A typed key goes back with its types as they were; a plain one is converted by the value rule,
// and a plain key that is not an object is left out.
void put_start_key(Value& request, const std::optional<StartKey>& key) {
  if (!key) return;
  if (const Item* typed = key->if_typed()) {
    request["ExclusiveStartKey"] = typed_json(*typed);
  } else if (const Value* plain = key->if_plain(); plain->is_object()) {
    request["ExclusiveStartKey"] = typed_json(ser::json_to_item(*plain).value());
  }
}

// put and update pass the four values through; anything else is NONE.
std::string put_update_return_values(const std::string& text) {
  // The match is exact, so "all_old" in lower case becomes NONE.
  for (const char* v : {"ALL_NEW", "ALL_OLD", "UPDATED_NEW", "UPDATED_OLD"}) {
    if (text == v) return text;
  }
  return "NONE";
}

// delete can only return the old item.
std::string delete_return_values(const std::string& text) {
  return text == "ALL_OLD" ? text : "NONE";
}

// ---- Reading replies -----------------------------------------------------------------------

common::Result<Item> read_item(const Value& typed) {
  auto item = tessaloy::types::item_from_json(typed);
  if (!item) return common::Err{fill(kBadReply, {item.error()})};
  return std::move(item).value();
}

common::Result<std::vector<Item>> read_items(const Value& reply, const char* member) {
  std::vector<Item> out;
  auto it = reply.find(member);
  // A missing or null member is an empty list, while another shape is an error; the difference
  // keeps a malformed reply from passing for no results.
  if (it == reply.end() || it->is_null()) return out;
  if (!it->is_array()) return common::Err{fill(kBadReply, {std::string(member) + " is not a list"})};
  out.reserve(it->size());
  // One unreadable element fails the whole list rather than being dropped from it.
  for (const auto& e : *it) out.push_back(QV_TRY(read_item(e)));
  return out;
}

// Two layers: the Result says whether the reply could be read, and the inner optional whether the
// member was there.
common::Result<std::optional<Item>> read_optional_item(const Value& reply, const char* member) {
  auto it = reply.find(member);
  if (it == reply.end() || it->is_null()) return std::optional<Item>();
  auto item = QV_TRY(read_item(*it));
  return std::optional<Item>(std::move(item));
}

std::optional<double> capacity_units(const Value& capacity) {
  // No value means the reply gave no capacity, which is kept apart from a reported zero.
  if (!capacity.is_object()) return std::nullopt;
  auto it = capacity.find("CapacityUnits");
  if (it == capacity.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> consumed_capacity(const Value& reply) {
  // This takes ConsumedCapacity as one object. Batch replies carry a list of such objects, which
  // the batch code walks by itself.
  auto it = reply.find("ConsumedCapacity");
  if (it == reply.end()) return std::nullopt;
  return capacity_units(*it);
}

std::int64_t count_member(const Value& reply, const char* member, std::size_t fallback) {
  auto it = reply.find(member);
  // An absent or non-integer count falls back to the number of items actually read.
  if (it != reply.end() && it->is_number_integer()) return it->get<std::int64_t>();
  return static_cast<std::int64_t>(fallback);
}

common::Result<ReadPage> read_page(const Value& reply) {
  ReadPage page;
  auto items = QV_TRY(read_items(reply, "Items"));
  page.items.reserve(items.size());
  // Items are kept in two forms, plain JSON and typed, in the same order, so position i means the
  // same item in both.
  for (const Item& item : items) page.items.push_back(ser::item_to_json(item));
  page.count = count_member(reply, "Count", items.size());
  page.scanned_count = count_member(reply, "ScannedCount", items.size());
  // Moved after the counts are read, because their fallback needs `items.size()`, which is no
  // longer dependable once the vector has been moved from.
  page.typed_items = std::move(items);
  // The typed key is kept beside the plain one so that it can be handed back as the next start key
  // without its types being worked out again.
  page.last_evaluated_key_typed = QV_TRY(read_optional_item(reply, "LastEvaluatedKey"));
  if (page.last_evaluated_key_typed) {
    page.last_evaluated_key = ser::item_to_json(*page.last_evaluated_key_typed);
  }
  page.consumed_capacity = consumed_capacity(reply);
  return page;
}

common::Result<WriteItemResult> read_write(const Value& reply) {
  WriteItemResult out;
  auto attributes = QV_TRY(read_optional_item(reply, "Attributes"));
  if (attributes) out.attributes = ser::item_to_json(*attributes);
  out.consumed_capacity = consumed_capacity(reply);
  return out;
}

// ---- The cloud operations (blocking; run on the pool) ------------------------------------

// One request; on failure the operation's text around the client's error.
template <class T, class Read>
common::Result<T> call(const Client& client, aws::client::Operation op, const Value& request,
                       const std::string& failure_prefix, Read read) {
  // A failed request and an unreadable reply both get the operation's prefix, so the caller can't
  // mistake which operation the text is about.
  auto reply = client.call(op, request);
  if (!reply) return common::Err{failure_prefix + reply.error().display()};
  auto out = read(*reply);
  if (!out) return common::Err{failure_prefix + out.error()};
  return std::move(out).value();
}

// "Failed to scan table 'T': ": every failure pattern ends with the cause.
std::string prefix_of(std::string_view pattern, std::initializer_list<std::string_view> values) {
  // Callers pass "" for the final placeholder, which leaves the pattern ready for the cause: the
  // scan pattern with "T" and "" gives "Failed to scan table 'T': ".
  return fill(pattern, values);
}

// Follows the pages by sending the last table name of one reply as the start of the next. A
// failure on a later page discards the names gathered so far.
common::Result<std::vector<std::string>> cloud_list_tables(const Client& client) {
  std::vector<std::string> names;
  std::optional<std::string> start;
  for (;;) {
    Value request = Value::object();
    if (start) request["ExclusiveStartTableName"] = *start;
    auto reply = client.list_tables(request);
    if (!reply) return common::Err{reply.error().display()};
    if (auto it = reply->find("TableNames"); it != reply->end() && it->is_array()) {
      for (const auto& n : *it) {
        if (n.is_string()) names.push_back(n.get<std::string>());
      }
    }
    auto last = reply->find("LastEvaluatedTableName");
    // A reply without a last evaluated name is the final page.
    if (last == reply->end() || !last->is_string()) break;
    std::string next = last->get<std::string>();
    // A service that names the same start again would keep us listing forever.
    if (start && next == *start) break;
    start = std::move(next);
  }
  return names;
}

common::Result<Value> cloud_describe(const Client& client, const std::string& table) {
  static constexpr std::string_view kDescribeFailed = "Failed to describe table '{}': {}";

  // The reply is returned whole, with its outer "Table" member, not just the description inside
  // it.
  return call<Value>(client, aws::client::Operation::DescribeTable, Value{{"TableName", table}},
                     prefix_of(kDescribeFailed, {table, ""}),
                     [](const Value& reply) -> common::Result<Value> { return reply; });
}

// Serves tables and indexes alike: `index` decides whether IndexName is sent and which failure
// text is used.
common::Result<ReadPage> cloud_query(const Client& client, const std::optional<std::string>& index,
                                     const QueryArgs& args) {
  static constexpr std::string_view kQueryTableFailed = "Failed to query table '{}': {}";
  static constexpr std::string_view kQueryIndexFailed = "Failed to query index '{}' on table '{}': {}";

  Value request = {{"TableName", args.table},
                   {"KeyConditionExpression", args.key_condition_expression},
                   {"ReturnConsumedCapacity", "TOTAL"}};
  put_text(request, "IndexName", index);
  put_values(request, args.expression_attribute_values);
  put_names(request, args.expression_attribute_names);
  put_text(request, "FilterExpression", args.filter_expression);
  put_text(request, "ProjectionExpression", args.projection_expression);
  put_start_key(request, args.exclusive_start_key);
  // With no limit given the member is left out, so the service's own page size applies.
  if (args.limit) request["Limit"] = *args.limit;
  if (args.scan_index_forward) request["ScanIndexForward"] = *args.scan_index_forward;
  std::string prefix = index ? prefix_of(kQueryIndexFailed, {*index, args.table, ""})
                             : prefix_of(kQueryTableFailed, {args.table, ""});
  return call<ReadPage>(client, aws::client::Operation::Query, request, prefix, read_page);
}

common::Result<ReadPage> cloud_scan(const Client& client, const ScanArgs& args) {
  static constexpr std::string_view kScanFailed = "Failed to scan table '{}': {}";

  Value request = {{"TableName", args.table}, {"ReturnConsumedCapacity", "TOTAL"}};
  put_text(request, "IndexName", args.index_name);
  put_text(request, "FilterExpression", args.filter_expression);
  put_values(request, args.expression_attribute_values);
  put_names(request, args.expression_attribute_names);
  put_text(request, "ProjectionExpression", args.projection_expression);
  put_start_key(request, args.exclusive_start_key);
  if (args.limit) request["Limit"] = *args.limit;
  return call<ReadPage>(client, aws::client::Operation::Scan, request,
                        prefix_of(kScanFailed, {args.table, ""}), read_page);
}

// A key for get, update and delete: a JSON object, each member by the value rule.
common::Result<Value> cloud_key(const Value& key) {
  // The refusal comes back before a request is built and without the "Failed to ..." prefix.
  if (!key.is_object()) return common::Err{std::string(kKeyNotObject)};
  return typed_json(ser::json_to_item(key).value());
}

common::Result<GetItemResult> cloud_get(const Client& client, const std::string& table,
                                        const Value& key, const std::optional<std::string>& projection,
                                        const std::optional<Value>& names) {
  // The key is converted before the request is assembled, so a bad key costs no round trip.
  Value typed_key = QV_TRY(cloud_key(key));
  Value request = {{"TableName", table}, {"Key", std::move(typed_key)}, {"ReturnConsumedCapacity", "TOTAL"}};
  put_text(request, "ProjectionExpression", projection);
  put_names(request, names);
  return call<GetItemResult>(
      client, aws::client::Operation::GetItem, request, prefix_of(kGetItemFailed, {table, ""}),
      [](const Value& reply) -> common::Result<GetItemResult> {
        GetItemResult out;
        auto item = QV_TRY(read_optional_item(reply, "Item"));
        if (item) out.item = ser::item_to_json(*item);
        out.consumed_capacity = consumed_capacity(reply);
        return out;
      });
}

common::Result<BatchGetResult> cloud_batch_get(const Client& client, const std::string& table,
                                               const std::vector<Value>& keys,
                                               const std::optional<std::string>& projection,
                                               const std::optional<Value>& names) {
  static constexpr std::string_view kBatchGetFailed = "Failed to batch get items from table '{}': {}";
  static constexpr std::string_view kBatchGetKeys = "Failed to build batch-get keys: {}";

  // Results of all groups are gathered here, the leftovers included; an error in a later group
  // returns without them.
  BatchGetResult out;
  const std::string prefix = prefix_of(kBatchGetFailed, {table, ""});
  // Walks the keys in slices of `kBatchGetGroup`: with a group size of g, 2g + 1 keys make three
  // slices, the last holding one key.
  for (std::size_t first = 0; first < keys.size(); first += kBatchGetGroup) {
    const std::size_t last = std::min(keys.size(), first + kBatchGetGroup);
    Value entry = Value::object();
    Value typed_keys = Value::array();
    for (std::size_t i = first; i < last; ++i) {
      // A key that can't be converted ends the whole call, with the converter's own text.
      auto key = ser::json_to_item(keys[i]);
      if (!key) return common::Err{std::move(key).error()};
      typed_keys.push_back(typed_json(*key));
    }
    if (typed_keys.empty()) return common::Err{fill(kBatchGetKeys, {"no keys"})};
    entry["Keys"] = std::move(typed_keys);
    put_text(entry, "ProjectionExpression", projection);
    put_names(entry, names);

    // `retries` counts resends, so a group is requested at most `kBatchGetRetries` + 1 times. The
    // resends follow at once, without a pause.
    for (int retries = 0;; ++retries) {
      Value request = {{"RequestItems", {{table, entry}}}, {"ReturnConsumedCapacity", "TOTAL"}};
      auto reply = client.batch_get_item(request);
      if (!reply) return common::Err{prefix + reply.error().display()};
      // Items are collected on every pass, since a reply can hold both results and leftovers. They
      // are appended as the service returns them, so their order need not be that of `keys`.
      if (auto responses = reply->find("Responses"); responses != reply->end() && responses->is_object()) {
        auto items = read_items(*responses, table.c_str());
        if (!items) return common::Err{prefix + items.error()};
        for (const Item& item : *items) out.items.push_back(ser::item_to_json(item));
      }
      auto unprocessed = reply->find("UnprocessedKeys");
      // These breaks mean nothing is left over for this table, which ends the group.
      if (unprocessed == reply->end() || !unprocessed->is_object()) break;
      auto left = unprocessed->find(table);
      if (left == unprocessed->end() || !left->is_object()) break;
      auto left_keys = left->find("Keys");
      if (left_keys == left->end() || !left_keys->is_array() || left_keys->empty()) break;
      if (retries == kBatchGetRetries) {
        // Still unread after the last resend: told to the caller rather than dropped.
        for (const auto& k : *left_keys) {
          // Leftover keys come from the reply in typed form, so they are read like items and
          // turned back to plain JSON for the caller.
          auto key = read_item(k);
          if (!key) return common::Err{prefix + key.error()};
          out.unprocessed_keys.push_back(ser::item_to_json(*key));
        }
        break;
      }
      // The entry as the service returned it: its keys stay typed.
      entry = *left;
    }
  }
  return out;
}

// ---- Typed writes on the cloud path --------------------------------------------------------

void put_typed_values(Value& request, const std::optional<Item>& values) {
  // The values already carry their types, so they are written out as they are, with no value rule
  // applied.
  if (values) request["ExpressionAttributeValues"] = typed_json(*values);
}

void put_name_map(Value& request, const std::optional<NameMap>& names) {
  if (!names) return;
  Value out = Value::object();
  for (const auto& [k, v] : *names) out[k] = v;
  request["ExpressionAttributeNames"] = std::move(out);
}

// What each kind of write names in its cloud request.
struct CloudWriteForm {
  // A row of this table keeps `cloud_write` free of a branch for each of these differences.
  aws::client::Operation op;
  const char* item_member;  // the whole item, or the key
  // A pattern whose second placeholder is the cause; it is filled with "" to make a prefix.
  std::string_view failed;
  // A function because the accepted values differ by kind: delete knows ALL_OLD and NONE, put and
  // update have more.
  std::string (*return_values)(const std::string&);
};

CloudWriteForm cloud_form(WriteKind kind) {
  static constexpr std::string_view kPutFailed = "Failed to put item in table '{}': {}";
  static constexpr std::string_view kUpdateFailed = "Failed to update item in table '{}': {}";
  static constexpr std::string_view kDeleteFailed = "Failed to delete item from table '{}': {}";

  using aws::client::Operation;
  // Delete leaves the switch by its break, so the return below it covers that case and every path
  // yields a form.
  switch (kind) {
    case WriteKind::Put: return {Operation::PutItem, "Item", kPutFailed, put_update_return_values};
    case WriteKind::Update: return {Operation::UpdateItem, "Key", kUpdateFailed, put_update_return_values};
    case WriteKind::Delete: break;
  }
  return {Operation::DeleteItem, "Key", kDeleteFailed, delete_return_values};
}

// Calls the client directly rather than through `call`, because it needs the error's kind and code
// to tell a failed condition from other failures.
common::Result<WriteItemResult, WriteFailure> cloud_write(const Client& client, WriteKind kind, const TypedWrite& w) {
  const CloudWriteForm form = cloud_form(kind);
  Value request = {{"TableName", w.table}, {"ReturnConsumedCapacity", "TOTAL"}};
  put_text(request, "ConditionExpression", w.condition_expression);
  put_typed_values(request, w.expression_attribute_values);
  put_name_map(request, w.expression_attribute_names);
  request[form.item_member] = typed_json(w.item);
  // The update expression belongs to UpdateItem alone, so one set on another kind of write is not
  // sent.
  if (kind == WriteKind::Update) put_text(request, "UpdateExpression", w.update_expression);
  if (w.return_values) request["ReturnValues"] = form.return_values(*w.return_values);
  const std::string prefix = prefix_of(form.failed, {w.table, ""});
  auto reply = client.call(form.op, request);
  if (!reply) {
    // Both tests are needed: the error must come from the service itself and carry this code
    // before callers may treat it as a failed condition.
    const auto& e = reply.error();
    return common::Err{WriteFailure{prefix + e.display(), e.kind == aws::error::SdkErrorKind::ServiceError &&
                                                              e.code == "ConditionalCheckFailedException"}};
  }
  auto out = read_write(*reply);
  // The service had already answered the write when this happens: it is the reply that can't be
  // read.
  if (!out) return common::Err{WriteFailure{prefix + out.error()}};
  return std::move(out).value();
}

// The stored items of `keys`, each read strongly consistent.
common::Result<std::vector<std::optional<Item>>> cloud_read_items(const Client& client, const std::string& table,
                                                                  const std::vector<Item>& keys) {
  // Slot i belongs to keys[i]; an empty slot means no item is stored under that key. The first
  // failed read ends the call.
  std::vector<std::optional<Item>> out;
  for (const Item& key : keys) {
    // A strongly consistent read, because the result is compared with what the caller last saw: an
    // eventually consistent one could return an older item.
    Value request = {{"TableName", table}, {"Key", typed_json(key)}, {"ConsistentRead", true}};
    auto item = call<std::optional<Item>>(client, aws::client::Operation::GetItem, request,
                                          prefix_of(kGetItemFailed, {table, ""}),
                                          [](const Value& reply) { return read_optional_item(reply, "Item"); });
    if (!item) return common::Err{std::move(item).error()};
    out.push_back(std::move(*item));
  }
  return out;
}

// The requests the reply still lists for the table (an empty list when none).
Value unprocessed_for(const Value& reply, const std::string& table) {
  // Returns a list in every case, so callers can take its size without checking the shape.
  auto all = reply.find("UnprocessedItems");
  if (all == reply.end() || !all->is_object()) return Value::array();
  auto mine = all->find(table);
  if (mine == all->end() || !mine->is_array()) return Value::array();
  return *mine;
}

bool has_unprocessed(const Value& reply) {
  // Looks across all tables in the reply; `unprocessed_for` then narrows it to the one that was
  // written.
  auto all = reply.find("UnprocessedItems");
  return all != reply.end() && all->is_object() && !all->empty();
}

// What one chunk of a batch wrote.
struct ChunkOutcome {
  // For a finished chunk `processed` and `unprocessed` add up to the number of writes in it.
  std::uint64_t processed = 0;
  std::uint64_t unprocessed = 0;
  std::optional<double> capacity;
};

void add_capacity(std::optional<double>& total, std::optional<double> units) {
  // The total stays absent until some units are reported: nothing plus 2.5 is 2.5, then plus 1 is
  // 3.5, and a missing amount changes nothing.
  if (units) total = total.value_or(0) + *units;
}

// One BatchWriteItem of a chunk's requests, and one immediate resend of exactly what it
// left over; what the second answer still lists stays unprocessed.
common::Result<ChunkOutcome> cloud_batch_chunk(const Client& client, const std::string& table,
                                               const std::vector<std::pair<bool, Item>>& writes) {
  static constexpr std::string_view kBatchWriteFailed = "Failed to batch write items: {}";

  ChunkOutcome out;
  // Adds the capacity to `out` on each call, so the units of a resend are counted on top of the
  // first send's.
  auto send = [&](Value requests) -> common::Result<Value> {
    Value request = {{"RequestItems", {{table, std::move(requests)}}}, {"ReturnConsumedCapacity", "TOTAL"}};
    auto reply = client.batch_write_item(request);
    if (!reply) return common::Err{fill(kBatchWriteFailed, {reply.error().display()})};
    if (auto it = reply->find("ConsumedCapacity"); it != reply->end() && it->is_array()) {
      for (const auto& c : *it) add_capacity(out.capacity, capacity_units(c));
    }
    return std::move(reply).value();
  };
  Value requests = Value::array();
  // The bool in each pair is true for a put, whose item goes whole; false is a delete, where the
  // item holds just the key.
  for (const auto& [is_put, item] : writes) {
    if (is_put) {
      requests.push_back({{"PutRequest", {{"Item", typed_json(item)}}}});
    } else {
      requests.push_back({{"DeleteRequest", {{"Key", typed_json(item)}}}});
    }
  }
  // Counted up front, as the total from which the leftovers are subtracted.
  const std::uint64_t size = writes.size();
  Value reply = QV_TRY(send(std::move(requests)));
  if (has_unprocessed(reply)) {
    Value again = unprocessed_for(reply, table);
    if (!again.empty()) {
      reply = QV_TRY(send(std::move(again)));
      // The cap keeps the unsigned subtraction below from wrapping round. With 20 writes, 4 left
      // over by the first send and 1 by the second, `unprocessed` is 1 and `processed` 19.
      out.unprocessed = std::min<std::uint64_t>(unprocessed_for(reply, table).size(), size);
    }
  }
  out.processed = size - out.unprocessed;
  return out;
}

// Runs a blocking cloud operation on the pool. An exception escaping it (none is expected)
// becomes the operation's failure with its description.
template <class T, class F>
asio::awaitable<common::Result<T>> on_pool(lib::Runtime& runtime, F work) {
  // Lives in this coroutine's frame because `run_caught` fills it while the task runs; it must not
  // go away before the await is over.
  std::string failure;
  auto task = run_caught(runtime, std::move(work), failure);
  std::optional<common::Result<T>> outcome = co_await std::move(task);
  // An empty outcome means the work threw, and `failure` then holds the description. An ordinary
  // error arrives inside the outcome instead.
  if (!outcome) co_return common::Err{std::move(failure)};
  co_return std::move(*outcome);
}

}  // namespace

// Fills the "{}" marks from left to right. Markers beyond the values stay as written, and spare
// values are ignored. Inserted text is not scanned again, so a value that itself contains "{}" is
// copied as is.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        value != values.end()) {
      out += *value++;
      // Steps over the closing brace; the loop's own increment passes the opening one.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The two factories set one of client and database and pass null for the other; the rest of the
// code tells the backend by which one is set.
DynamoService DynamoService::cloud(lib::Runtime& runtime, Client client,
                                   std::optional<AssistantPolicy> policy) {
  return DynamoService(runtime, std::make_shared<const Client>(std::move(client)), nullptr,
                       std::move(policy));
}

DynamoService DynamoService::local(lib::Runtime& runtime, std::shared_ptr<tessaloy::Database> db,
                                   std::optional<AssistantPolicy> policy) {
  return DynamoService(runtime, nullptr, std::move(db), std::move(policy));
}

common::Status DynamoService::guard(DynamoOp op) const {
  // No policy means no restriction. With one, exposure is tested before write access, so a service
  // that is not exposed answers so for writes as well.
  if (!policy_) return {};
  if (!policy_->exposed) return common::Err{std::string(kNotExposed)};
  if (is_write(op) && !policy_->writable()) return common::Err{std::string(kReadOnly)};
  return {};
}

common::Result<std::shared_ptr<const DynamoService::Client>> DynamoService::aws_client(
    DynamoOp op) const {
  // The guard runs first, so a policy refusal takes precedence over the text for a service without
  // a cloud client.
  QV_TRY(guard(op));
  if (!client_) return common::Err{std::string(kRawClientUnavailable)};
  return client_;
}

namespace {

// JSON null counts as not given, the same as an absent argument.
bool given(const std::optional<Value>& v) { return v && !v->is_null(); }

// Plain arguments to a typed write, with each path's texts: a local database refuses an item
// or key and values that are not objects with the engine converter's text; the cloud path
// refuses such an item or key with its own text and leaves such values out. `item_hints`
// and `value_hints` keep stored types (Keeping stored types, aws/serialization.h).
common::Result<TypedWrite> typed_write_of(bool local, WriteKind kind, std::string table, const Value& item_or_key,
                                          const std::optional<Value>& values, const std::optional<Value>& names,
                                          const Item* item_hints, const Item* value_hints) {
  static constexpr std::string_view kInvalidItem = "Invalid item format: {}";

  TypedWrite w;
  w.table = std::move(table);
  // A non-object is refused before anything is read or sent. The text depends on backend and kind:
  // the engine's for a local database, otherwise the item text for a put and the key text for
  // update and delete.
  if (!item_or_key.is_object()) {
    if (local) return common::Err{std::string(local::marshall::kNotAnObject)};
    if (kind == WriteKind::Put) return common::Err{fill(kInvalidItem, {ser::kItemNotObject})};
    return common::Err{std::string(kKeyNotObject)};
  }
  // With hints the conversion may keep a stored type that plain JSON can't express. `value()` is
  // taken unchecked on the strength of the object test above.
  w.item = item_hints ? ser::json_to_item_like(item_or_key, *item_hints).value() : ser::json_to_item(item_or_key).value();
  if (given(values)) {
    // Non-object values stop a local call, whereas the cloud path goes on and sends no values.
    if (values->is_object()) {
      w.expression_attribute_values = value_hints ? ser::json_to_item_like(*values, *value_hints).value()
                                                  : ser::json_to_item(*values).value();
    } else if (local) {
      return common::Err{std::string(local::marshall::kNotAnObject)};
    }
  }
  if (given(names)) w.expression_attribute_names = local::marshall::json_to_name_map(*names);
  return w;
}

// The operations of a call on whichever backend the service has. Cloud texts are left as the
// client words them; `finish` puts them in guidance form.
struct Backend {
  // Held by reference, so the runtime must outlive this object. Client and database are shared
  // pointers, and tasks take their own share.
  lib::Runtime& runtime;
  std::shared_ptr<const Client> client;
  std::shared_ptr<tessaloy::Database> db;

  bool local() const { return db != nullptr; }
  // Engine texts pass through unchanged. Policy refusals and the changed-item text are returned
  // without going through here.
  std::string finish(std::string text) const { return db ? std::move(text) : guided(std::move(text)); }

  // One operation: the local branch, or the blocking cloud one as a pool task, each given
  // the same arguments.
  template <class T, class... A>
  asio::awaitable<common::Result<T>> call(asio::awaitable<common::Result<T>> (*local_op)(lib::Runtime&,
                                                                                          local::ops::DbHandle, A...),
                                          common::Result<T> (*cloud_op)(const Client&, const A&...),
                                          std::type_identity_t<A>... args) const {
    // The local and cloud functions take the same arguments after their first ones, which is what
    // lets a single call site name both and have the branch made here.
    if (db) {
      auto task = local_op(runtime, db, std::move(args)...);
      co_return co_await std::move(task);
    }
    // The closure owns its arguments and a share of the client, so the pool thread doesn't depend
    // on objects of the waiting coroutine for them.
    auto task = on_pool<T>(runtime, [c = client, cloud_op, ... args = std::move(args)] { return cloud_op(*c, args...); });
    co_return co_await std::move(task);
  }

  // The table's key; nothing when its description names none.
  asio::awaitable<common::Result<std::optional<KeySchema>>> schema(std::string table) const {
    // Describes the table through the same backend switch, then picks the key out of the
    // description. A failed description is an error; a description without a key is an empty
    // success.
    auto task = call(&local::ops::describe_table, &cloud_describe, std::move(table));
    auto described = co_await std::move(task);
    if (!described) co_return common::Err{std::move(described).error()};
    co_return key_schema_of(*described);
  }

  asio::awaitable<common::Result<std::vector<std::optional<Item>>>> read(std::string table,
                                                                         std::vector<Item> keys) const {
    // Hands on the coroutine of `call`, which uses this object's members when it runs, so the
    // Backend must stay alive until the result has been awaited.
    return call(&local::ops::read_items, &cloud_read_items, std::move(table), std::move(keys));
  }

  asio::awaitable<common::Result<WriteItemResult, WriteFailure>> write(WriteKind kind, TypedWrite w) const {
    // Written out instead of using `call`, since the error here is a `WriteFailure` and its
    // failed-condition flag has to reach the caller.
    if (db) {
      auto task = local::ops::write(runtime, db, kind, std::move(w));
      co_return co_await std::move(task);
    }
    std::string failure;
    auto task = run_caught(runtime, [c = client, kind, w = std::move(w)] { return cloud_write(*c, kind, w); }, failure);
    auto outcome = co_await std::move(task);
    // An exception is reported as text alone; it is not marked as a failed condition.
    if (!outcome) co_return common::Err{WriteFailure{std::move(failure)}};
    co_return std::move(*outcome);
  }

  asio::awaitable<common::Result<ChunkOutcome>> batch(std::string table, std::vector<std::pair<bool, Item>> writes) const {
    if (db) {
      // Taken before `writes` is moved into the call, after which its size can't be relied on.
      const std::uint64_t size = writes.size();
      auto task = local::ops::batch_write(runtime, db, std::move(table), std::move(writes));
      auto done = co_await std::move(task);
      if (!done) co_return common::Err{std::move(done).error()};
      // A local batch that succeeds counts as fully processed: nothing is left over and no
      // capacity is reported.
      co_return ChunkOutcome{size, 0, std::nullopt};
    }
    auto task = on_pool<ChunkOutcome>(runtime, [c = client, table = std::move(table), writes = std::move(writes)] {
      return cloud_batch_chunk(*c, table, writes);
    });
    co_return co_await std::move(task);
  }
};

// The guard's verdict, then the operation; a failure's text finished for its backend.
template <class T, class... A>
asio::awaitable<common::Result<T>> guarded_call(common::Status allowed, Backend be,
                                                asio::awaitable<common::Result<T>> (*local_op)(lib::Runtime&,
                                                                                               local::ops::DbHandle, A...),
                                                common::Result<T> (*cloud_op)(const Client&, const A&...),
                                                std::type_identity_t<A>... args) {
  // The verdict was reached when the public method was called and is reported when the task is
  // awaited. `be` is taken by value so that the coroutine frame owns it for as long as the
  // operation runs.
  if (!allowed) co_return common::Err{std::move(allowed).error()};
  auto task = be.call(local_op, cloud_op, std::move(args)...);
  auto r = co_await std::move(task);
  if (!r) co_return common::Err{be.finish(std::move(r).error())};
  co_return r;
}

// A list of one key (a braced list inside co_await trips the compiler).
std::vector<Item> one_key(Item key) {
  std::vector<Item> keys;
  keys.push_back(std::move(key));
  return keys;
}

// What a write learnt of the stored item before it was made.
struct StoredState {
  // The fields fill up in order: first the schema, then the key cut from the item, then the stored
  // item. A step that finds nothing leaves the later ones empty.
  std::optional<KeySchema> schema;
  std::optional<Item> key;
  std::optional<Item> item;  // the stored item, when `read`
  // Needed because an empty `item` has two meanings: with `read` true nothing is stored under the
  // key, with `read` false nobody looked.
  bool read = false;
};

// Reads the table's key and the stored item of `plain_item`'s key. A failure is the read's
// text; a description without a key, or an item without its key, leaves `read` false.
asio::awaitable<common::Result<StoredState>> read_stored(const Backend& be, const std::string& table,
                                                         const Value& plain_item,
                                                         std::optional<std::optional<KeySchema>>& schema_cache) {
  StoredState out;
  // The cache has two layers: the outer says whether the table was described, the inner what key
  // it named. A table without a key is thus remembered too, and a batch describes the table once
  // as long as that succeeds.
  if (!schema_cache) {
    auto s = co_await be.schema(table);
    if (!s) co_return common::Err{std::move(s).error()};
    // Stored after the error check, so a failed description is not remembered and a later
    // operation asks again.
    schema_cache = std::move(*s);
  }
  out.schema = *schema_cache;
  if (!out.schema) co_return out;
  out.key = key_of(plain_item, *out.schema);
  if (!out.key) co_return out;
  auto items = co_await be.read(table, one_key(*out.key));
  if (!items) co_return common::Err{std::move(items).error()};
  // One key was asked for, so the list has one slot, empty when no such item exists.
  out.item = std::move(items->front());
  out.read = true;
  co_return out;
}

// After a guarded write failed its condition: whether that was because the item changed
// (always, when the caller gave no condition of its own; otherwise the item is read again).
asio::awaitable<bool> changed_since(const Backend& be, const std::string& table, const StoredState& state,
                                    const Value& original, bool caller_condition) {
  // With no condition from the caller, the unchanged-item condition was the only one that could
  // fail, so no second read is needed.
  if (!caller_condition) co_return true;
  auto again = co_await be.read(table, one_key(*state.key));
  // If the second read fails, the answer is no, and the caller gets the condition failure's own
  // text. `state.key` is dereferenced above, so this must be called with a state whose `read` is
  // true.
  co_return again && !is_original(again->front(), original);
}

}  // namespace

// Each read: the guard, then the local or the cloud branch. Cloud texts come back in
// guidance form; local texts are the engine's, unchanged.

DynamoService::Task<std::vector<std::string>> DynamoService::list_tables() const {
  // Like the other reads here, this is a plain function returning the shared coroutine, with the
  // guard's answer and the backend handed over by value.
  return guarded_call(guard(DynamoOp::ListTables), Backend{*runtime_, client_, db_}, &local::ops::list_tables,
                      &cloud_list_tables);
}

DynamoService::Task<Value> DynamoService::describe_table_raw(std::string table) const {
  return guarded_call(guard(DynamoOp::DescribeTable), Backend{*runtime_, client_, db_},
                      &local::ops::describe_table, &cloud_describe, std::move(table));
}

DynamoService::Task<ReadPage> DynamoService::query(std::optional<std::string> index, QueryArgs args) const {
  // The absent index is passed on as it is; both backends take it as an optional.
  return guarded_call(guard(DynamoOp::Query), Backend{*runtime_, client_, db_}, &local::ops::query, &cloud_query,
                      std::move(index), std::move(args));
}

DynamoService::Task<ReadPage> DynamoService::query_table(QueryArgs args) const {
  // No index means the table itself, so both query forms share a single path.
  return query(std::nullopt, std::move(args));
}

DynamoService::Task<ReadPage> DynamoService::query_index(std::string index, QueryArgs args) const {
  return query(std::move(index), std::move(args));
}

DynamoService::Task<ReadPage> DynamoService::scan(ScanArgs args) const {
  return guarded_call(guard(DynamoOp::Scan), Backend{*runtime_, client_, db_}, &local::ops::scan, &cloud_scan,
                      std::move(args));
}

DynamoService::Task<GetItemResult> DynamoService::get_item(
    std::string table, Value key, std::optional<std::string> projection_expression,
    std::optional<Value> expression_attribute_names) const {
  return guarded_call(guard(DynamoOp::GetItem), Backend{*runtime_, client_, db_}, &local::ops::get_item,
                      &cloud_get, std::move(table), std::move(key), std::move(projection_expression),
                      std::move(expression_attribute_names));
}

DynamoService::Task<BatchGetResult> DynamoService::batch_get_item(
    std::string table, std::vector<Value> keys, std::optional<std::string> projection_expression,
    std::optional<Value> expression_attribute_names) const {
  return guarded_call(guard(DynamoOp::BatchGetItem), Backend{*runtime_, client_, db_},
                      &local::ops::batch_get_item, &cloud_batch_get, std::move(table), std::move(keys),
                      std::move(projection_expression), std::move(expression_attribute_names));
}

DynamoService::Task<WriteItemResult> DynamoService::put_item(PutItemArgs args) const {
  if (auto g = guard(DynamoOp::PutItem); !g) co_return common::Err{std::move(g).error()};
  const Backend be{*runtime_, client_, db_};
  // Guarded means the caller sent the item as it last saw it, and the put must not overwrite a
  // version that differs from it.
  const bool guarded = given(args.original_item);
  StoredState state;
  // The read before the put is made for two reasons only: there is a guard to check, or the plain
  // item may hide a stored type. Other puts go straight to the write.
  if (args.item.is_object() && (guarded || ser::may_hide_types(args.item))) {
    std::optional<std::optional<KeySchema>> schema;
    auto read = co_await read_stored(be, args.table, args.item, schema);
    // Without a guard a failed read only costs the kept types; the put goes on as before.
    if (!read && guarded) co_return common::Err{be.finish(std::move(read).error())};
    if (read) state = std::move(*read);
  }
  // Catches a change that happened before this read. A change between the read and the write is
  // caught by the condition added further down, so the two checks complement each other.
  if (guarded && state.read && !is_original(state.item, *args.original_item)) {
    co_return common::Err{std::string(kItemChanged)};
  }
  // A named variable rather than a temporary, because `typed_write_of` is given its address.
  std::optional<Item> hints;
  if (state.schema) hints = hints_for(state.item, *state.schema);
  auto w = typed_write_of(be.local(), WriteKind::Put, args.table, args.item, args.expression_attribute_values,
                          args.expression_attribute_names, hints ? &*hints : nullptr, nullptr);
  if (!w) co_return common::Err{be.finish(std::move(w).error())};
  // Set before the unchanged-item condition is added, so that `add_unchanged_condition` finds the
  // caller's condition already in the write.
  w->condition_expression = args.condition_expression;
  w->return_values = args.return_values;
  const bool guarding = guarded && state.read;
  // The condition is built from the item just read, not from the caller's plain copy, whose types
  // may be less exact.
  if (guarding) add_unchanged_condition(*w, state.item, *state.schema);
  auto written = co_await be.write(WriteKind::Put, std::move(*w));
  if (written) co_return std::move(*written);
  // The order matters: the second read is made only after a guarded write has failed its
  // condition. Other failures keep their own text.
  if (guarding && written.error().condition_failed &&
      co_await changed_since(be, args.table, state, *args.original_item, args.condition_expression.has_value())) {
    co_return common::Err{std::string(kItemChanged)};
  }
  co_return common::Err{be.finish(std::move(written).error().text)};
}

DynamoService::Task<WriteItemResult> DynamoService::update_item(UpdateItemArgs args) const {
  if (auto g = guard(DynamoOp::UpdateItem); !g) co_return common::Err{std::move(g).error()};
  const Backend be{*runtime_, client_, db_};
  // Values that SET assigns to a stored attribute keep its type where they still fit it.
  std::optional<Item> hints;
  // The stored item is fetched only when the expression could lose a type. A failed read or a
  // missing item is no error: the values are then converted without hints.
  if (args.key.is_object() && update_may_hide_types(args.update_expression, args.expression_attribute_values)) {
    auto stored = co_await be.read(args.table, one_key(ser::json_to_item(args.key).value()));
    if (stored && stored->front()) {
      hints = update_value_hints(args.update_expression, args.expression_attribute_names, *stored->front());
    }
  }
  // The hints go in as value hints; the key takes none and is converted by the plain rule.
  auto w = typed_write_of(be.local(), WriteKind::Update, args.table, args.key, args.expression_attribute_values,
                          args.expression_attribute_names, nullptr, hints ? &*hints : nullptr);
  if (!w) co_return common::Err{be.finish(std::move(w).error())};
  // Moved only now, since the hints above still needed the expression.
  w->update_expression = std::move(args.update_expression);
  w->condition_expression = std::move(args.condition_expression);
  w->return_values = std::move(args.return_values);
  auto written = co_await be.write(WriteKind::Update, std::move(*w));
  if (!written) co_return common::Err{be.finish(std::move(written).error().text)};
  co_return std::move(*written);
}

DynamoService::Task<WriteItemResult> DynamoService::delete_item(DeleteItemArgs args) const {
  if (auto g = guard(DynamoOp::DeleteItem); !g) co_return common::Err{std::move(g).error()};
  const Backend be{*runtime_, client_, db_};
  // A delete stores no attributes, so there are no types to keep and no read comes before it.
  auto w = typed_write_of(be.local(), WriteKind::Delete, args.table, args.key, args.expression_attribute_values,
                          args.expression_attribute_names, nullptr, nullptr);
  if (!w) co_return common::Err{be.finish(std::move(w).error())};
  w->condition_expression = std::move(args.condition_expression);
  w->return_values = std::move(args.return_values);
  auto written = co_await be.write(WriteKind::Delete, std::move(*w));
  if (!written) co_return common::Err{be.finish(std::move(written).error().text)};
  co_return std::move(*written);
}

DynamoService::Task<BatchWriteResponse> DynamoService::batch_write_item(
    std::string table, std::vector<BatchWriteOperation> operations) const {
  static constexpr std::string_view kBatchInvalidItem = "Invalid item format in batch operation: {}";
  static constexpr std::string_view kBatchInvalidKey = "Invalid key format in batch delete operation: {}";
  static constexpr std::string_view kBatchInvalidOperation =
      "Invalid operation type: '{}'. Each batch operation must be either 'put' or 'delete'.";

  // The guard runs even for an empty list.
  if (auto g = guard(DynamoOp::BatchWriteItem); !g) co_return common::Err{std::move(g).error()};
  // An empty list succeeds with nothing counted and without touching the backend.
  if (operations.empty()) co_return BatchWriteResponse{};
  const Backend be{*runtime_, client_, db_};
  BatchWriteResponse out;
  // Outside the loop, so the table's key found for one chunk serves the later ones too.
  std::optional<std::optional<KeySchema>> schema;
  // Chunks are converted, checked and sent one after another, so by the time a later chunk is
  // converted the earlier ones have been sent.
  for (std::size_t first = 0; first < operations.size(); first += kBatchWriteChunk) {
    const std::size_t last = std::min(operations.size(), first + kBatchWriteChunk);
    // The whole chunk converts before anything of it is read or sent.
    std::vector<Item> plain;
    for (std::size_t i = first; i < last; ++i) {
      const BatchWriteOperation& op = operations[i];
      // Just a flag for put here; the test against "delete" in each branch is what makes false
      // mean delete from then on.
      const bool put = op.operation == "put";
      if (be.local()) {
        if (!put && op.operation != "delete") {
          co_return common::Err{fill(local::ops::kUnknownBatchOperation, {op.operation})};
        }
        auto item = local::marshall::json_object_to_tessaloy_item(op.item);
        if (!item) co_return common::Err{std::move(item).error()};
        plain.push_back(std::move(*item));
      } else {
        if (!put && op.operation != "delete") co_return common::Err{guided(fill(kBatchInvalidOperation, {op.operation}))};
        auto item = ser::json_to_item(op.item);
        // The converter's error is wrapped in the text for the kind of operation, then put in
        // guidance form, as this path returns without `finish`.
        if (!item) co_return common::Err{guided(fill(put ? kBatchInvalidItem : kBatchInvalidKey, {item.error()}))};
        plain.push_back(std::move(*item));
      }
    }

    // Splits the chunk: writes without a guard go out together, guarded ones alone because they
    // carry a condition.
    std::vector<std::pair<bool, Item>> together;
    struct Guarded {
      // The position in the caller's whole list, not in the chunk, so that a failure can be
      // reported under it.
      std::size_t index;
      TypedWrite write;
    };
    std::vector<Guarded> alone;
    for (std::size_t i = first; i < last; ++i) {
      const BatchWriteOperation& op = operations[i];
      const bool put = op.operation == "put";
      const bool guarded = given(op.original_item);
      StoredState state;
      // Unguarded deletes, and puts whose plain form hides no type, skip the read and cost no
      // extra request.
      if (guarded || (put && ser::may_hide_types(op.item))) {
        auto read = co_await read_stored(be, table, op.item, schema);
        if (!read && guarded) co_return common::Err{be.finish(std::move(read).error())};
        if (read) state = std::move(*read);
      }
      // A changed item is recorded as a failure of that one operation and the batch carries on,
      // unlike a failed guard read, which ends the call.
      if (guarded && state.read && !is_original(state.item, *op.original_item)) {
        out.failures.push_back({i, std::string(kItemChanged)});
        continue;
      }
      // `plain` holds this chunk alone, so the index is relative: the fourth operation of a chunk
      // is plain[3] wherever the chunk starts.
      Item item = std::move(plain[i - first]);
      // With the table's key known, the put is converted again from its plain JSON, this time with
      // hints from the stored item; the result replaces the first conversion.
      if (put && state.schema) item = ser::json_to_item_like(op.item, hints_for(state.item, *state.schema)).value();
      if (guarded && state.read) {
        TypedWrite w;
        w.table = table;
        w.item = std::move(item);
        add_unchanged_condition(w, state.item, *state.schema);
        alone.push_back({i, std::move(w)});
      } else {
        together.emplace_back(put, std::move(item));
      }
    }

    // All operations of a chunk may be guarded or already recorded as changed, and DynamoDB
    // refuses a batch without requests.
    if (!together.empty()) {
      auto sent = co_await be.batch(table, std::move(together));
      // A failed batch returns at once, so the guarded writes of this chunk are not attempted.
      if (!sent) co_return common::Err{be.finish(std::move(sent).error())};
      out.processed_count += sent->processed;
      out.unprocessed_count += sent->unprocessed;
      add_capacity(out.consumed_capacity, sent->capacity);
    }
    // BatchWriteItem takes no conditions: guarded operations go one by one.
    for (auto& g : alone) {
      const BatchWriteOperation& op = operations[g.index];
      auto written = co_await be.write(op.operation == "put" ? WriteKind::Put : WriteKind::Delete, std::move(g.write));
      if (written) {
        ++out.processed_count;
        add_capacity(out.consumed_capacity, written->consumed_capacity);
      } else if (written.error().condition_failed) {
        // These writes carry no other condition, so a failed one means the item changed between
        // the read and the write; no second read is needed.
        out.failures.push_back({g.index, std::string(kItemChanged)});
      } else {
        // A failure other than the condition ends the whole call, and the counts gathered so far
        // are not returned.
        co_return common::Err{be.finish(std::move(written).error().text)};
      }
    }
  }
  // Within a chunk, changes seen by the read are recorded before those found by the writes, so
  // operation 5 can be listed ahead of operation 2. Sorting by index restores the caller's order.
  std::sort(out.failures.begin(), out.failures.end(),
            [](const BatchWriteFailure& a, const BatchWriteFailure& b) { return a.index < b.index; });
  co_return out;
}

}  // namespace quorvane::dynamo
