/*
 * Runs reads, writes and table lookups against a local database and hands the answers back, mostly
 * as plain JSON. On the usual path the arguments become one engine request, engine_call or
 * engine_call_detailed runs the matching Database method in a pool task, and a small reader turns
 * the answer into the result type inside that same task. list_tables and batch_get_item repeat
 * this path in turn until they are done, while read_items makes several gets within one task.
 * Calls share no state here beyond the runtime and database handle passed in.
 */
#include "src/dynamo/local/ops.h"

#include <algorithm>
#include <type_traits>

#include "common/json/record.h"
#include "engine/database_records.h"
#include "engine/validation/validation.h"
#include "src/dynamo/local/marshall.h"

namespace quorvane::dynamo::local::ops {

namespace {

// Absent and JSON null both count as not given.
bool given(const std::optional<Value>& v) { return v && !v->is_null(); }

// ---- Converted arguments ---------------------------------------------------------------
// Each engine request is built in one place, straight from the caller's plain JSON (or the
// typed write); a conversion's text fails the call before anything reaches the engine.

common::Result<std::optional<Item>> values_of(const std::optional<Value>& v) {
  // Not given stays an empty optional, while an object without members is still converted and sent
  // on, so the two remain distinct.
  if (!given(v)) return std::optional<Item>();
  auto item = QV_TRY(marshall::json_object_to_tessaloy_item(*v));
  return std::optional<Item>(std::move(item));
}

std::optional<NameMap> names_of(const std::optional<Value>& v) {
  // A value that is not an object gives nullopt as well, and members that are not strings are
  // dropped, so names, unlike values, cannot fail the call.
  if (!given(v)) return std::nullopt;
  return marshall::json_to_name_map(*v);
}

common::Result<std::optional<Item>> start_key_of(const std::optional<StartKey>& key) {
  if (!key) return std::optional<Item>();
  // A typed key goes to the engine as it is, without a trip through plain JSON.
  if (const Item* typed = key->if_typed()) return std::optional<Item>(*typed);
  const Value* plain = key->if_plain();
  if (plain->is_null()) return std::optional<Item>();
  auto item = QV_TRY(marshall::json_object_to_tessaloy_item(*plain));
  return std::optional<Item>(std::move(item));
}

// The engine's reader refuses a Limit below 1 with this text; typed requests skip that
// reader, so the check is made here (a zero Limit would otherwise page forever).
constexpr std::string_view kLimitTooSmall =
    "Value '{}' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
common::Status check_limit(const std::optional<std::int32_t>& limit) {
  // No limit at all is fine. A Limit of 0 yields the text above with 0 in the place of the braces,
  // passed through the engine's own formatter for validation errors.
  if (!limit || *limit >= 1) return {};
  auto text = tessaloy::validation::format_validation_errors({fill(kLimitTooSmall, {std::to_string(*limit)})});
  return common::Err{text.value_or(std::string())};
}

// What query and scan requests share: the expressions, their values and names, the limit
// and the start key, in the order their texts are checked.
template <class Request>
common::Status fill_read(Request& r, std::optional<std::string> filter, std::optional<std::string> projection,
                         const std::optional<Value>& values, const std::optional<Value>& names,
                         const std::optional<std::int32_t>& limit, const std::optional<StartKey>& start) {
  r.filter_expression = std::move(filter);
  r.projection_expression = std::move(projection);
  // The order decides which error the caller sees: bad values come before a bad limit, and a bad
  // limit before a bad start key.
  r.expression_attribute_values = QV_TRY(values_of(values));
  r.expression_attribute_names = names_of(names);
  QV_TRY(check_limit(limit));
  // The cast relies on check_limit before it: a limit of -1 would become 18446744073709551615.
  if (limit) r.limit = static_cast<std::uint64_t>(*limit);
  r.exclusive_start_key_item = QV_TRY(start_key_of(start));
  return {};
}

common::Result<tessaloy::QueryRequest> query_request(std::optional<std::string> index, QueryArgs&& a) {
  tessaloy::QueryRequest r;
  r.table_name = std::move(a.table);
  r.index_name = std::move(index);
  r.key_condition_expression = std::move(a.key_condition_expression);
  QV_TRY(fill_read(r, std::move(a.filter_expression), std::move(a.projection_expression),
                   a.expression_attribute_values, a.expression_attribute_names, a.limit, a.exclusive_start_key));
  // Without a given direction the query runs in ascending sort-key order.
  r.scan_index_forward = a.scan_index_forward.value_or(true);
  return r;
}

common::Result<tessaloy::ScanRequest> scan_request(ScanArgs&& a) {
  tessaloy::ScanRequest r;
  r.table_name = std::move(a.table);
  r.index_name = std::move(a.index_name);
  QV_TRY(fill_read(r, std::move(a.filter_expression), std::move(a.projection_expression),
                   a.expression_attribute_values, a.expression_attribute_names, a.limit, a.exclusive_start_key));
  return r;
}

// Sets table and key only: read_items uses the request as it stands, and get_item adds a
// projection and names.
tessaloy::GetItemRequest get_item_request(std::string table, Item key) {
  tessaloy::GetItemRequest r;
  r.table_name = std::move(table);
  r.key = std::move(key);
  return r;
}

// A single-item write's engine request, moved from the typed write: the item of a put, the
// key and update expression of an update, the key of a delete.
template <class Request>
Request write_request(TypedWrite&& w) {
  Request r;
  r.table_name = std::move(w.table);
  // The choice is made at compile time, so a branch may name members that only its own request
  // type has. In w, item holds the full item for a put and just the key for an update or delete.
  if constexpr (std::is_same_v<Request, tessaloy::PutItemRequest>) {
    r.item = std::move(w.item);
  } else {
    r.key = std::move(w.item);
  }
  if constexpr (std::is_same_v<Request, tessaloy::UpdateItemRequest>) r.update_expression = std::move(w.update_expression);
  r.condition_expression = std::move(w.condition_expression);
  r.expression_attribute_names = std::move(w.expression_attribute_names);
  if constexpr (std::is_same_v<Request, tessaloy::DeleteItemRequest>) {
    // This request holds its values in the typed wire form and checks them itself.
    if (w.expression_attribute_values) {
      r.expression_attribute_values = tessaloy::types::item_to_json_value(*w.expression_attribute_values);
    }
  } else {
    r.expression_attribute_values = std::move(w.expression_attribute_values);
  }
  r.return_values = std::move(w.return_values);
  return r;
}

// RequestItems only: the table with one PutRequest or DeleteRequest per operation.
tessaloy::BatchWriteItemRequest batch_write_item_request(const std::string& table,
                                                         std::vector<std::pair<bool, Item>>&& writes) {
  tessaloy::BatchWriteItemRequest r;
  // Creates the table's entry even when writes is empty; out refers into the map, so the filled
  // list needs no copying back.
  auto& out = r.request_items[table];
  out.reserve(writes.size());
  for (auto& [is_put, item] : writes) {
    tessaloy::actions::batch_write_item::WriteRequest w;
    // The flag chooses the kind: true sends the item as a put, false sends it as the key of a
    // delete.
    if (is_put) {
      w.put_request = tessaloy::actions::batch_write_item::PutRequest{std::move(item)};
    } else {
      w.delete_request = tessaloy::actions::batch_write_item::DeleteRequest{std::move(item)};
    }
    out.push_back(std::move(w));
  }
  return r;
}

// ---- The engine calls ------------------------------------------------------------------

// The engine's method for a request, e.g. &Database::query.
template <class Request, class Response>
using Method = tessaloy::errors::Result<Response> (tessaloy::Database::*)(Request);

// One engine call in one pool task; `read` takes the answer apart on the pool thread.
template <class T, class Request, class Response, class Read>
asio::awaitable<common::Result<T, WriteFailure>> engine_call_detailed(lib::Runtime& runtime, DbHandle db,
                                                                      Method<Request, Response> method,
                                                                      Request request, Read read) {
  // The lambda owns the handle and the request, so neither depends on the caller's variables while
  // the pool task runs. It is mutable because the request is moved into the engine, which also
  // means it can run only once. A failed call returns before read, so readers see successful
  // answers only.
  return run_engine_detailed<T>(
      runtime, [db, method, request = std::move(request), read]() mutable -> tessaloy::errors::Result<T> {
        auto r = (*db.*method)(std::move(request));
        if (!r) return common::Err{std::move(r).error()};
        return read(std::move(r).value());
      });
}

// As engine_call_detailed, with the failure's text only.
template <class T, class Request, class Response, class Read>
Task<T> engine_call(lib::Runtime& runtime, DbHandle db, Method<Request, Response> method, Request request,
                    Read read) {
  auto task = engine_call_detailed<T>(runtime, std::move(db), method, std::move(request), std::move(read));
  auto r = co_await std::move(task);
  // Whatever else WriteFailure holds is dropped here; callers that need it use
  // engine_call_detailed.
  if (!r) co_return common::Err{std::move(r).error().text};
  co_return std::move(r).value();
}

// ---- Reading answers -------------------------------------------------------------------

// A Query or Scan answer in plain JSON, its items also kept typed.
ReadPage to_page(tessaloy::actions::PageResponse&& response) {
  ReadPage out;
  // An answer without items leaves both lists empty. Otherwise items[i] is the plain form of
  // typed_items[i], and the two must stay in step.
  if (response.items) out.typed_items = std::move(*response.items);
  out.items.reserve(out.typed_items.size());
  for (const Item& item : out.typed_items) out.items.push_back(marshall::tessaloy_item_to_json(item));
  out.count = static_cast<std::int64_t>(response.count);
  out.scanned_count = static_cast<std::int64_t>(response.scanned_count);
  if (response.last_evaluated_key) {
    // The plain form must be made before the next line moves the typed key away. Without a key in
    // the answer, neither field is set.
    out.last_evaluated_key = marshall::tessaloy_item_to_json(*response.last_evaluated_key);
    out.last_evaluated_key_typed = std::move(response.last_evaluated_key);
  }
  // No capacity is asked of the engine: local reads report none, as local writes do.
  return out;
}

// A write's Attributes, when present; local writes report no capacity, whatever the engine
// computed.
constexpr auto kWriteResult = [](auto&& response) {
  // Generic so that one reader serves put, update and delete answers; each needs an optional
  // attributes member.
  WriteItemResult out;
  if (response.attributes) out.attributes = marshall::tessaloy_item_to_json(*response.attributes);
  return out;
};

}  // namespace

std::string map_err(const tessaloy::errors::TessaloyError& error) { return error.fmt(); }

std::string task_failed_text(std::string_view detail) {
  return fill(kTaskFailed, {detail});
}

Task<std::vector<std::string>> list_tables(lib::Runtime& runtime, DbHandle db) {
  std::vector<std::string> names;
  // The last table name of one page starts the next. Pages [a, b] ending at b and then [c] with no
  // last name give a, b, c after two calls.
  std::optional<std::string> start;
  for (;;) {
    tessaloy::ListTablesRequest request;
    request.exclusive_start_table_name = start;
    // The handle is copied, not moved, because the next round needs it again.
    auto engine_task = engine_call<tessaloy::ListTablesResponse>(
        runtime, db, &tessaloy::Database::list_tables, std::move(request),
        [](tessaloy::ListTablesResponse&& r) { return std::move(r); });
    auto page = co_await std::move(engine_task);
    if (!page) co_return common::Err{std::move(page).error()};
    for (auto& n : page->table_names) names.push_back(std::move(n));
    // A page that names no later start, or the same one again, ends the listing.
    if (!page->last_evaluated_table_name || page->last_evaluated_table_name == start) break;
    start = std::move(page->last_evaluated_table_name);
  }
  co_return names;
}

Task<Value> describe_table(lib::Runtime& runtime, DbHandle db, std::string table) {
  // The engine's description in the client's DescribeTable form: {"Table": {...}}.
  return engine_call<Value>(runtime, std::move(db), &tessaloy::Database::describe_table,
                            tessaloy::DescribeTableRequest{std::move(table)},
                            [](tessaloy::DescribeTableResponse&& response) {
                              Value out = Value::object();
                              // The engine's table is written out as text and parsed back into a
                              // Value; if that text does not parse, Table is an empty object and
                              // the call still succeeds.
                              auto described = common::json::parse(response.table.to_json());
                              out["Table"] = described ? std::move(described).value() : Value::object();
                              return out;
                            });
}

// Index and arguments are taken by value, so they live in the coroutine's frame while it waits;
// runtime is only a reference and must outlive the task.
Task<ReadPage> query(lib::Runtime& runtime, DbHandle db, std::optional<std::string> index, QueryArgs args) {
  auto request = query_request(std::move(index), std::move(args));
  if (!request) co_return common::Err{std::move(request).error()};
  auto engine_task = engine_call<ReadPage>(runtime, std::move(db), &tessaloy::Database::query, std::move(*request),
                                           [](tessaloy::QueryResponse&& r) { return to_page(std::move(r)); });
  co_return co_await std::move(engine_task);
}

Task<ReadPage> scan(lib::Runtime& runtime, DbHandle db, ScanArgs args) {
  auto request = scan_request(std::move(args));
  if (!request) co_return common::Err{std::move(request).error()};
  auto engine_task = engine_call<ReadPage>(runtime, std::move(db), &tessaloy::Database::scan, std::move(*request),
                                           [](tessaloy::ScanResponse&& r) { return to_page(std::move(r)); });
  co_return co_await std::move(engine_task);
}

Task<GetItemResult> get_item(lib::Runtime& runtime, DbHandle db, std::string table, Value key,
                             std::optional<std::string> projection_expression,
                             std::optional<Value> expression_attribute_names) {
  auto k = marshall::json_object_to_tessaloy_item(key);
  if (!k) co_return common::Err{std::move(k).error()};
  auto request = get_item_request(std::move(table), std::move(*k));
  request.projection_expression = std::move(projection_expression);
  request.expression_attribute_names = names_of(expression_attribute_names);
  auto engine_task = engine_call<GetItemResult>(runtime, std::move(db), &tessaloy::Database::get_item,
                                                std::move(request), [](tessaloy::GetItemResponse&& r) {
                                                  GetItemResult out;
                                                  // A key with no item is a success with item left
                                                  // unset, not an error.
                                                  if (r.item) out.item = marshall::tessaloy_item_to_json(*r.item);
                                                  return out;
                                                });
  co_return co_await std::move(engine_task);
}

Task<BatchGetResult> batch_get_item(lib::Runtime& runtime, DbHandle db, std::string table,
                                    std::vector<Value> keys,
                                    std::optional<std::string> projection_expression,
                                    std::optional<Value> expression_attribute_names) {
  BatchGetResult out;
  for (std::size_t first = 0; first < keys.size(); first += kBatchGetGroup) {
    // Groups are half-open ranges from first up to but not including last, sent one after another.
    // With a group size of 100, 250 keys would go out as 0-99, 100-199 and 200-249.
    const std::size_t last = std::min(keys.size(), first + kBatchGetGroup);
    tessaloy::BatchGetItemRequest request;
    tessaloy::actions::batch_get_item::KeysAndAttributes entry;
    entry.projection_expression = projection_expression;
    entry.expression_attribute_names = names_of(expression_attribute_names);
    for (std::size_t i = first; i < last; ++i) {
      auto k = marshall::json_object_to_tessaloy_item(keys[i]);
      // Keys are converted group by group, so a bad key in a later group fails the call after the
      // earlier groups were read, and their items are dropped.
      if (!k) co_return common::Err{std::move(k).error()};
      entry.keys.push_back(std::move(*k));
    }
    request.request_items.emplace(table, std::move(entry));
    // The items the answer's Responses hold for the table.
    auto engine_task = engine_call<std::vector<Value>>(
        runtime, db, &tessaloy::Database::batch_get_item, std::move(request),
        [table](tessaloy::BatchGetItemResponse&& r) {
          std::vector<Value> items;
          auto it = r.responses.find(table);
          // No entry for the table counts as no items. Nothing here ties an item to the position
          // of its key, unlike in read_items.
          if (it == r.responses.end()) return items;
          items.reserve(it->second.size());
          for (const Item& item : it->second) items.push_back(marshall::tessaloy_item_to_json(item));
          return items;
        });
    auto items = co_await std::move(engine_task);
    if (!items) co_return common::Err{std::move(items).error()};
    for (Value& item : *items) out.items.push_back(std::move(item));
  }
  co_return out;
}

Task<std::vector<std::optional<Item>>> read_items(lib::Runtime& runtime, DbHandle db, std::string table,
                                                  std::vector<Item> keys) {
  // All keys are read in one pool task by separate gets. Result i belongs to key i, with an empty
  // optional where there is no item, and a repeated key is simply read again. The first failure
  // ends the whole call.
  auto engine_task = run_engine<std::vector<std::optional<Item>>>(
      runtime, [db, table = std::move(table), keys = std::move(keys)]() mutable
                   -> tessaloy::errors::Result<std::vector<std::optional<Item>>> {
        std::vector<std::optional<Item>> out;
        out.reserve(keys.size());
        for (Item& key : keys) {
          auto r = db->get_item(get_item_request(table, std::move(key)));
          if (!r) return common::Err{std::move(r).error()};
          out.push_back(std::move(r).value().item);
        }
        return out;
      });
  co_return co_await std::move(engine_task);
}

asio::awaitable<common::Result<WriteItemResult, WriteFailure>> write(lib::Runtime& runtime, DbHandle db,
                                                                     WriteKind kind, TypedWrite w) {
  using tessaloy::Database;
  // The request and response types are deduced from the method pointer, which selects the matching
  // write_request. The lambda moves db and w out of the enclosing function, so it may be called
  // only once per write. Capturing them by reference works because the request is built before
  // write returns.
  auto run = [&]<class Request, class Response>(Method<Request, Response> method) {
    return engine_call_detailed<WriteItemResult>(runtime, std::move(db), method,
                                                 write_request<Request>(std::move(w)), kWriteResult);
  };
  switch (kind) {
    case WriteKind::Put: return run(&Database::put_item);
    case WriteKind::Update: return run(&Database::update_item);
    // Delete leaves the switch so that the function ends in a return on every path.
    case WriteKind::Delete: break;
  }
  return run(&Database::delete_item);
}

Task<common::Unit> batch_write(lib::Runtime& runtime, DbHandle db, std::string table,
                               std::vector<std::pair<bool, Item>> writes) {
  // The whole list goes out as one request, not in groups as in batch_get_item, so its length must
  // suit what the engine takes in one call. The answer's content is not passed on; callers learn
  // only whether the call succeeded.
  return engine_call<common::Unit>(runtime, std::move(db), &tessaloy::Database::batch_write_item,
                                   batch_write_item_request(table, std::move(writes)),
                                   [](tessaloy::BatchWriteItemResponse&&) { return common::Unit{}; });
}

}  // namespace quorvane::dynamo::local::ops
