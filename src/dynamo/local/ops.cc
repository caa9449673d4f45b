#include "src/dynamo/local/ops.h"

#include <algorithm>
#include <map>

#include "common/json/record.h"
#include "engine/database_records.h"
#include "engine/validation/validation.h"
#include "src/dynamo/local/marshall.h"

namespace quorvane::dynamo::local::ops {

namespace {


// ---- Converted arguments ---------------------------------------------------------------

struct LocalQuery {
  std::string table;
  std::optional<std::string> index;
  std::string key_condition_expression;
  std::optional<std::string> filter_expression;
  std::optional<std::string> projection_expression;
  std::optional<Item> expression_attribute_values;
  std::optional<NameMap> expression_attribute_names;
  std::optional<std::int32_t> limit;
  std::optional<Item> exclusive_start_key;
  std::optional<bool> scan_index_forward;
};

struct LocalScan {
  std::string table;
  std::optional<std::string> index;
  std::optional<std::string> filter_expression;
  std::optional<std::string> projection_expression;
  std::optional<Item> expression_attribute_values;
  std::optional<NameMap> expression_attribute_names;
  std::optional<std::int32_t> limit;
  std::optional<Item> exclusive_start_key;
};

struct LocalGet {
  std::string table;
  Item key;
  std::optional<std::string> projection_expression;
  std::optional<NameMap> expression_attribute_names;
};

struct LocalBatchGet {
  std::string table;
  std::vector<Item> keys;
  std::optional<std::string> projection_expression;
  std::optional<NameMap> expression_attribute_names;
};

struct TablesPage {
  std::vector<std::string> names;
  std::optional<std::string> last_evaluated_table_name;
};

// ---- The engine records ----------------------------------------------------------------
// Each engine request is filled, and each engine response read, in exactly one function
// below. Operations whose engine records carry no members yet build empty requests and
// read nothing (the engine answers them as not implemented); each pair is filled here when
// its operation's records get their members.

tessaloy::ListTablesRequest list_tables_request(const std::optional<std::string>& start) {
  tessaloy::ListTablesRequest request;
  request.exclusive_start_table_name = start;
  return request;
}
TablesPage read_list_tables(tessaloy::ListTablesResponse&& response) {
  return {std::move(response.table_names), std::move(response.last_evaluated_table_name)};
}

tessaloy::DescribeTableRequest describe_table_request(const std::string& table) { return {table}; }
// The engine's description in the client's DescribeTable form: {"Table": {...}}.
Value read_describe_table(tessaloy::DescribeTableResponse&& response) {
  Value out = Value::object();
  auto table = common::json::parse(response.table.to_json());
  out["Table"] = table ? std::move(table).value() : Value::object();
  return out;
}

tessaloy::QueryRequest query_request(const LocalQuery& q) {
  tessaloy::QueryRequest r;
  r.table_name = q.table;
  r.index_name = q.index;
  r.key_condition_expression = q.key_condition_expression;
  r.filter_expression = q.filter_expression;
  r.projection_expression = q.projection_expression;
  r.expression_attribute_names = q.expression_attribute_names;
  r.expression_attribute_values = q.expression_attribute_values;
  if (q.limit) r.limit = static_cast<std::uint64_t>(*q.limit);  // checked positive before
  r.exclusive_start_key_item = q.exclusive_start_key;
  r.scan_index_forward = q.scan_index_forward.value_or(true);
  return r;
}
tessaloy::ScanRequest scan_request(const LocalScan& s) {
  tessaloy::ScanRequest r;
  r.table_name = s.table;
  r.index_name = s.index;
  r.filter_expression = s.filter_expression;
  r.projection_expression = s.projection_expression;
  r.expression_attribute_names = s.expression_attribute_names;
  r.expression_attribute_values = s.expression_attribute_values;
  if (s.limit) r.limit = static_cast<std::uint64_t>(*s.limit);  // checked positive before
  r.exclusive_start_key_item = s.exclusive_start_key;
  return r;
}

// What a Query or Scan answer holds, still typed.
struct EnginePage {
  std::vector<Item> items;
  std::int64_t count = 0;
  std::int64_t scanned_count = 0;
  std::optional<Item> last_evaluated_key;
  std::optional<double> consumed_capacity;
};
EnginePage read_page(tessaloy::actions::PageResponse&& response) {
  EnginePage page;
  if (response.items) page.items = std::move(*response.items);
  page.count = static_cast<std::int64_t>(response.count);
  page.scanned_count = static_cast<std::int64_t>(response.scanned_count);
  page.last_evaluated_key = std::move(response.last_evaluated_key);
  // No capacity is asked of the engine: local reads report none, as local writes do.
  return page;
}
EnginePage read_query(tessaloy::QueryResponse&& response) { return read_page(std::move(response)); }
EnginePage read_scan(tessaloy::ScanResponse&& response) { return read_page(std::move(response)); }

// The engine's reader refuses a Limit below 1 with this text; typed requests skip that
// reader, so the check is made here (a zero Limit would otherwise page forever).
constexpr std::string_view kLimitTooSmall =
    "Value '{}' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
common::Status check_limit(const std::optional<std::int32_t>& limit) {
  if (!limit || *limit >= 1) return {};
  auto text = tessaloy::validation::format_validation_errors({fill(kLimitTooSmall, {std::to_string(*limit)})});
  return common::Err{text.value_or(std::string())};
}

tessaloy::GetItemRequest get_item_request(const LocalGet& g) {
  tessaloy::GetItemRequest r;
  r.table_name = g.table;
  r.key = g.key;
  r.projection_expression = g.projection_expression;
  r.expression_attribute_names = g.expression_attribute_names;
  return r;
}
std::optional<Item> read_get_item(tessaloy::GetItemResponse&& response) {
  return std::move(response.item);
}

tessaloy::BatchGetItemRequest batch_get_item_request(const LocalBatchGet& g) {
  tessaloy::BatchGetItemRequest r;
  tessaloy::actions::batch_get_item::KeysAndAttributes entry;
  entry.keys = g.keys;
  entry.projection_expression = g.projection_expression;
  entry.expression_attribute_names = g.expression_attribute_names;
  r.request_items.emplace(g.table, std::move(entry));
  return r;
}
// The items the answer's Responses hold for `table`.
std::vector<Item> read_batch_get_item(tessaloy::BatchGetItemResponse&& response,
                                      const std::string& table) {
  auto it = response.responses.find(table);
  if (it == response.responses.end()) return {};
  return std::move(it->second);
}

tessaloy::PutItemRequest put_item_request(const TypedWrite& w) {
  tessaloy::PutItemRequest r;
  r.table_name = w.table;
  r.item = w.item;
  r.return_values = w.return_values;
  r.condition_expression = w.condition_expression;
  r.expression_attribute_names = w.expression_attribute_names;
  r.expression_attribute_values = w.expression_attribute_values;
  return r;
}
tessaloy::UpdateItemRequest update_item_request(const TypedWrite& w) {
  tessaloy::UpdateItemRequest r;
  r.table_name = w.table;
  r.key = w.item;
  r.update_expression = w.update_expression;
  r.condition_expression = w.condition_expression;
  r.expression_attribute_names = w.expression_attribute_names;
  r.expression_attribute_values = w.expression_attribute_values;
  r.return_values = w.return_values;
  return r;
}
tessaloy::DeleteItemRequest delete_item_request(const TypedWrite& w) {
  tessaloy::DeleteItemRequest r;
  r.table_name = w.table;
  r.key = w.item;
  r.condition_expression = w.condition_expression;
  r.expression_attribute_names = w.expression_attribute_names;
  // This request holds its values in the typed wire form and checks them itself.
  if (w.expression_attribute_values) {
    r.expression_attribute_values = tessaloy::types::item_to_json_value(*w.expression_attribute_values);
  }
  r.return_values = w.return_values;
  return r;
}
// The answer's Attributes, when present.
std::optional<Item> read_put_item(tessaloy::PutItemResponse&& response) {
  return std::move(response.attributes);
}
std::optional<Item> read_update_item(tessaloy::UpdateItemResponse&& response) {
  return std::move(response.attributes);
}
std::optional<Item> read_delete_item(tessaloy::DeleteItemResponse&& response) {
  return std::move(response.attributes);
}

// RequestItems only: the table with one PutRequest or DeleteRequest per operation.
tessaloy::BatchWriteItemRequest batch_write_item_request(const std::string& table,
                                                         const std::vector<std::pair<bool, Item>>& writes) {
  tessaloy::BatchWriteItemRequest r;
  auto& out = r.request_items[table];
  for (const auto& [is_put, item] : writes) {
    tessaloy::actions::batch_write_item::WriteRequest w;
    if (is_put) {
      w.put_request = tessaloy::actions::batch_write_item::PutRequest{item};
    } else {
      w.delete_request = tessaloy::actions::batch_write_item::DeleteRequest{item};
    }
    out.push_back(std::move(w));
  }
  return r;
}

// ---- Conversions -----------------------------------------------------------------------

// Absent and JSON null both count as not given.
bool given(const std::optional<Value>& v) { return v && !v->is_null(); }

common::Result<std::optional<Item>> values_of(const std::optional<Value>& v) {
  if (!given(v)) return std::optional<Item>();
  auto item = QV_TRY(marshall::json_object_to_tessaloy_item(*v));
  return std::optional<Item>(std::move(item));
}

std::optional<NameMap> names_of(const std::optional<Value>& v) {
  if (!given(v)) return std::nullopt;
  return marshall::json_to_name_map(*v);
}

common::Result<std::optional<Item>> start_key_of(const std::optional<StartKey>& key) {
  if (!key) return std::optional<Item>();
  if (const Item* typed = key->if_typed()) return std::optional<Item>(*typed);
  const Value* plain = key->if_plain();
  if (plain->is_null()) return std::optional<Item>();
  auto item = QV_TRY(marshall::json_object_to_tessaloy_item(*plain));
  return std::optional<Item>(std::move(item));
}

ReadPage to_page(EnginePage&& page) {
  ReadPage out;
  out.items.reserve(page.items.size());
  for (const Item& item : page.items) out.items.push_back(marshall::tessaloy_item_to_json(item));
  out.typed_items = std::move(page.items);
  out.count = page.count;
  out.scanned_count = page.scanned_count;
  if (page.last_evaluated_key) {
    out.last_evaluated_key = marshall::tessaloy_item_to_json(*page.last_evaluated_key);
    out.last_evaluated_key_typed = std::move(page.last_evaluated_key);
  }
  out.consumed_capacity = page.consumed_capacity;
  return out;
}

WriteItemResult to_write_result(std::optional<Item>&& attributes) {
  WriteItemResult out;
  if (attributes) out.attributes = marshall::tessaloy_item_to_json(*attributes);
  // Local writes report no capacity, whatever the engine computed.
  return out;
}

}  // namespace

std::string map_err(const tessaloy::errors::TessaloyError& error) { return error.fmt(); }

std::string task_failed_text(std::string_view detail) {
  return fill(kTaskFailed, {detail});
}

Task<std::vector<std::string>> list_tables(lib::Runtime& runtime, DbHandle db) {
  std::vector<std::string> names;
  std::optional<std::string> start;
  for (;;) {
    auto engine_task = run_engine<TablesPage>(
        runtime, [db, request = list_tables_request(start)]() mutable
                     -> tessaloy::errors::Result<TablesPage> {
          auto r = db->list_tables(std::move(request));
          if (!r) return common::Err{std::move(r).error()};
          return read_list_tables(std::move(r).value());
        });
    auto page = co_await std::move(engine_task);
    if (!page) co_return common::Err{std::move(page).error()};
    for (auto& n : page->names) names.push_back(std::move(n));
    // A page that names no later start, or the same one again, ends the listing.
    if (!page->last_evaluated_table_name || page->last_evaluated_table_name == start) break;
    start = std::move(page->last_evaluated_table_name);
  }
  co_return names;
}

Task<Value> describe_table(lib::Runtime& runtime, DbHandle db, std::string table) {
  auto engine_task = run_engine<Value>(
      runtime, [db, request = describe_table_request(table)]() mutable
                   -> tessaloy::errors::Result<Value> {
        auto r = db->describe_table(std::move(request));
        if (!r) return common::Err{std::move(r).error()};
        return read_describe_table(std::move(r).value());
      });
  co_return co_await std::move(engine_task);
}

Task<ReadPage> query(lib::Runtime& runtime, DbHandle db, std::optional<std::string> index,
                     QueryArgs args) {
  LocalQuery q;
  q.table = std::move(args.table);
  q.index = std::move(index);
  q.key_condition_expression = std::move(args.key_condition_expression);
  q.filter_expression = std::move(args.filter_expression);
  q.projection_expression = std::move(args.projection_expression);
  auto values = values_of(args.expression_attribute_values);
  if (!values) co_return common::Err{std::move(values).error()};
  q.expression_attribute_values = std::move(*values);
  q.expression_attribute_names = names_of(args.expression_attribute_names);
  if (auto ok = check_limit(args.limit); !ok) co_return common::Err{std::move(ok).error()};
  q.limit = args.limit;
  auto start = start_key_of(args.exclusive_start_key);
  if (!start) co_return common::Err{std::move(start).error()};
  q.exclusive_start_key = std::move(*start);
  q.scan_index_forward = args.scan_index_forward;

  auto engine_task = run_engine<EnginePage>(
      runtime, [db, request = query_request(q)]() mutable -> tessaloy::errors::Result<EnginePage> {
        auto r = db->query(std::move(request));
        if (!r) return common::Err{std::move(r).error()};
        return read_query(std::move(r).value());
      });
  auto page = co_await std::move(engine_task);
  if (!page) co_return common::Err{std::move(page).error()};
  co_return to_page(std::move(*page));
}

Task<ReadPage> scan(lib::Runtime& runtime, DbHandle db, ScanArgs args) {
  LocalScan s;
  s.table = std::move(args.table);
  s.index = std::move(args.index_name);
  s.filter_expression = std::move(args.filter_expression);
  s.projection_expression = std::move(args.projection_expression);
  auto values = values_of(args.expression_attribute_values);
  if (!values) co_return common::Err{std::move(values).error()};
  s.expression_attribute_values = std::move(*values);
  s.expression_attribute_names = names_of(args.expression_attribute_names);
  if (auto ok = check_limit(args.limit); !ok) co_return common::Err{std::move(ok).error()};
  s.limit = args.limit;
  auto start = start_key_of(args.exclusive_start_key);
  if (!start) co_return common::Err{std::move(start).error()};
  s.exclusive_start_key = std::move(*start);

  auto engine_task = run_engine<EnginePage>(
      runtime, [db, request = scan_request(s)]() mutable -> tessaloy::errors::Result<EnginePage> {
        auto r = db->scan(std::move(request));
        if (!r) return common::Err{std::move(r).error()};
        return read_scan(std::move(r).value());
      });
  auto page = co_await std::move(engine_task);
  if (!page) co_return common::Err{std::move(page).error()};
  co_return to_page(std::move(*page));
}

Task<GetItemResult> get_item(lib::Runtime& runtime, DbHandle db, std::string table, Value key,
                             std::optional<std::string> projection_expression,
                             std::optional<Value> expression_attribute_names) {
  LocalGet g;
  g.table = std::move(table);
  auto k = marshall::json_object_to_tessaloy_item(key);
  if (!k) co_return common::Err{std::move(k).error()};
  g.key = std::move(*k);
  g.projection_expression = std::move(projection_expression);
  g.expression_attribute_names = names_of(expression_attribute_names);

  auto engine_task = run_engine<std::optional<Item>>(
      runtime, [db, request = get_item_request(g)]() mutable
                   -> tessaloy::errors::Result<std::optional<Item>> {
        auto r = db->get_item(std::move(request));
        if (!r) return common::Err{std::move(r).error()};
        return read_get_item(std::move(r).value());
      });
  auto item = co_await std::move(engine_task);
  if (!item) co_return common::Err{std::move(item).error()};
  GetItemResult out;
  if (*item) out.item = marshall::tessaloy_item_to_json(**item);
  co_return out;
}

Task<BatchGetResult> batch_get_item(lib::Runtime& runtime, DbHandle db, std::string table,
                                    std::vector<Value> keys,
                                    std::optional<std::string> projection_expression,
                                    std::optional<Value> expression_attribute_names) {
  BatchGetResult out;
  for (std::size_t first = 0; first < keys.size(); first += kBatchGetGroup) {
    const std::size_t last = std::min(keys.size(), first + kBatchGetGroup);
    LocalBatchGet g;
    g.table = table;
    g.projection_expression = projection_expression;
    g.expression_attribute_names = names_of(expression_attribute_names);
    for (std::size_t i = first; i < last; ++i) {
      auto k = marshall::json_object_to_tessaloy_item(keys[i]);
      if (!k) co_return common::Err{std::move(k).error()};
      g.keys.push_back(std::move(*k));
    }
    auto engine_task = run_engine<std::vector<Item>>(
        runtime, [db, table, request = batch_get_item_request(g)]() mutable
                     -> tessaloy::errors::Result<std::vector<Item>> {
          auto r = db->batch_get_item(std::move(request));
          if (!r) return common::Err{std::move(r).error()};
          return read_batch_get_item(std::move(r).value(), table);
        });
    auto items = co_await std::move(engine_task);
    if (!items) co_return common::Err{std::move(items).error()};
    for (const Item& item : *items) out.items.push_back(marshall::tessaloy_item_to_json(item));
  }
  co_return out;
}

Task<std::vector<std::optional<Item>>> read_items(lib::Runtime& runtime, DbHandle db, std::string table,
                                                  std::vector<Item> keys) {
  auto engine_task = run_engine<std::vector<std::optional<Item>>>(
      runtime, [db, table = std::move(table), keys = std::move(keys)]()
                   -> tessaloy::errors::Result<std::vector<std::optional<Item>>> {
        std::vector<std::optional<Item>> out;
        out.reserve(keys.size());
        for (const Item& key : keys) {
          auto r = db->get_item(get_item_request(LocalGet{table, key, std::nullopt, std::nullopt}));
          if (!r) return common::Err{std::move(r).error()};
          out.push_back(read_get_item(std::move(r).value()));
        }
        return out;
      });
  co_return co_await std::move(engine_task);
}

asio::awaitable<common::Result<WriteItemResult, WriteFailure>> write(lib::Runtime& runtime, DbHandle db,
                                                                     WriteKind kind, TypedWrite w) {
  auto engine_task = run_engine_detailed<std::optional<Item>>(
      runtime, [db, kind, w = std::move(w)]() -> tessaloy::errors::Result<std::optional<Item>> {
        switch (kind) {
          case WriteKind::Put: {
            auto r = db->put_item(put_item_request(w));
            if (!r) return common::Err{std::move(r).error()};
            return read_put_item(std::move(r).value());
          }
          case WriteKind::Update: {
            auto r = db->update_item(update_item_request(w));
            if (!r) return common::Err{std::move(r).error()};
            return read_update_item(std::move(r).value());
          }
          case WriteKind::Delete: break;
        }
        auto r = db->delete_item(delete_item_request(w));
        if (!r) return common::Err{std::move(r).error()};
        return read_delete_item(std::move(r).value());
      });
  auto attributes = co_await std::move(engine_task);
  if (!attributes) co_return common::Err{std::move(attributes).error()};
  co_return to_write_result(std::move(*attributes));
}

Task<common::Unit> batch_write(lib::Runtime& runtime, DbHandle db, std::string table,
                               std::vector<std::pair<bool, Item>> writes) {
  auto engine_task = run_engine<common::Unit>(
      runtime, [db, request = batch_write_item_request(table, writes)]() mutable
                   -> tessaloy::errors::Result<common::Unit> {
        auto r = db->batch_write_item(std::move(request));
        if (!r) return common::Err{std::move(r).error()};
        return common::Unit{};
      });
  co_return co_await std::move(engine_task);
}

}  // namespace quorvane::dynamo::local::ops
