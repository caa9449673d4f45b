#include "engine/actions/query/query.h"

#include <algorithm>

#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/legacy_conditions.h"
#include "engine/actions/page_loop.h"
#include "engine/actions/params.h"
#include "engine/actions/start_key.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/key_condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::query {

using common::Err;
using errors::TessaloyError;
using types::Item;
namespace condition = expressions::condition;
namespace key_condition = expressions::key_condition;
namespace projection = expressions::projection;

namespace {

constexpr std::string_view kEmptyKeyCondition = "Invalid KeyConditionExpression: The expression can not be empty;";
constexpr std::string_view kEmptyFilter = "Invalid FilterExpression: The expression can not be empty;";
constexpr std::string_view kInvalidFilter = "Invalid FilterExpression: ";
constexpr std::string_view kEmptyProjection = "Invalid ProjectionExpression: The expression can not be empty;";
constexpr std::string_view kSpecificNeedsProjection =
    "SPECIFIC_ATTRIBUTES requires either ProjectionExpression or AttributesToGet";
constexpr std::string_view kNoKeyCondition =
    "Either the KeyConditions or KeyConditionExpression parameter must be specified in the request.";
constexpr std::string_view kConsistentOnGsi = "Consistent reads are not supported on global secondary indexes";
constexpr std::string_view kMissedKeyElement = "Query condition missed key schema element: ";
constexpr std::string_view kPartitionNotText = "Cannot convert partition key value to string";
constexpr std::string_view kSortOnHashOnly = "Query filter contains a sort key condition but the table has no sort key";
constexpr std::string_view kQueryFilterKey =
    "QueryFilter can only contain non-primary key attributes: Primary key attribute: ";
constexpr std::string_view kFilterKey =
    "Filter Expression can only contain non-primary key attributes: Primary key attribute: ";
constexpr std::string_view kNonScalarKey =
    "Key attributes must be scalars; list random access '[]' and map lookup '.' are not allowed: ";
constexpr std::string_view kAllAttributesOnGsiPrefix =
    "One or more parameter values were invalid: Select type ALL_ATTRIBUTES is not supported for global secondary "
    "index ";
constexpr std::string_view kAllAttributesOnGsiSuffix = " because its projection type is not ALL";
constexpr std::string_view kBadStoredItem = "Bad item JSON in storage: ";
constexpr std::string_view kBadTableItem = "Bad item JSON: ";

TessaloyError invalid(std::string_view message) { return TessaloyError::validation(std::string(message)); }
TessaloyError invalid(std::string_view prefix, std::string_view message) {
  return TessaloyError::validation(std::string(prefix) + std::string(message));
}

// The generated placeholders of a converted legacy member join the request's maps; an
// added entry replaces a request entry of the same key.
void merge_converted(QueryRequest& request, const helpers::ConvertedConditions& converted) {
  if (!request.expression_attribute_names) request.expression_attribute_names.emplace();
  if (!request.expression_attribute_values) request.expression_attribute_values.emplace();
  for (const auto& [k, v] : converted.names) request.expression_attribute_names->insert_or_assign(k, v);
  for (const auto& [k, v] : converted.values) request.expression_attribute_values->insert_or_assign(k, v);
}

std::optional<std::string> key_text(const Item& item, const std::string& name) {
  auto it = item.find(name);
  if (it == item.end()) return std::nullopt;
  return it->second.to_key_string();
}

// The first-stage checks, before the table is read.
errors::Status check_request(const QueryRequest& r) {
  const auto* names = r.expression_attribute_names ? &*r.expression_attribute_names : nullptr;
  const auto* values = r.expression_attribute_values ? &*r.expression_attribute_values : nullptr;
  if (r.key_condition_expression && r.key_condition_expression->empty()) return Err{invalid(kEmptyKeyCondition)};
  if (r.filter_expression) {
    if (r.filter_expression->empty()) return Err{invalid(kEmptyFilter)};
    auto parsed = condition::parse(*r.filter_expression);
    if (!parsed) return Err{invalid(kInvalidFilter, parsed.error())};
    if (auto st = condition::validate_name_refs(*parsed, names); !st) return Err{invalid(kInvalidFilter, st.error())};
    if (auto st = condition::validate_operand_semantics(*parsed, names, values); !st)
      return Err{invalid(kInvalidFilter, st.error())};
  }
  if (r.projection_expression && r.projection_expression->empty()) return Err{invalid(kEmptyProjection)};
  if (r.select && *r.select == "SPECIFIC_ATTRIBUTES" && !r.projection_expression && !r.attributes_to_get)
    return Err{invalid(kSpecificNeedsProjection)};
  if (r.key_condition_expression) {
    expressions::TrackedExpressionAttributes early(names, values);
    auto parsed = key_condition::parse(*r.key_condition_expression, early);
    if (!parsed) return Err{invalid(parsed.error())};
  }
  return {};
}

}  // namespace

Item build_last_evaluated_key(const Item& item, const std::string& partition_key,
                              const std::optional<std::string>& sort_key) {
  std::vector<std::string> names{partition_key};
  if (sort_key) names.push_back(*sort_key);
  return page::key_of(item, names);
}

errors::Result<QueryResponse> execute(storage::Storage& store, QueryRequest request) {
  // A member built in process as JSON null is absent, as it is when read from a body.
  if (request.query_filter && request.query_filter->is_null()) request.query_filter.reset();
  if (request.key_conditions && request.key_conditions->is_null()) request.key_conditions.reset();
  if (request.exclusive_start_key && request.exclusive_start_key->is_null()) request.exclusive_start_key.reset();
  // ---- checks before the table is read ----
  QV_TRY(validation::validate_table_name(request.table_name));
  {
    helpers::ExpressionParamContext params;
    if (request.attributes_to_get) params.legacy_params.push_back("AttributesToGet");
    if (request.query_filter) params.legacy_params.push_back("QueryFilter");
    if (request.conditional_operator) params.legacy_params.push_back("ConditionalOperator");
    if (request.key_conditions) params.legacy_params.push_back("KeyConditions");
    if (request.projection_expression) params.expression_params.push_back("ProjectionExpression");
    if (request.filter_expression) params.expression_params.push_back("FilterExpression");
    if (request.key_condition_expression) params.expression_params.push_back("KeyConditionExpression");
    params.expression_param_names = {"FilterExpression", "KeyConditionExpression"};
    params.names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
    params.values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
    QV_TRY(helpers::validate_expression_params(params));
  }
  QV_TRY(helpers::validate_filter_conditions_raw(request.query_filter, "QueryFilter"));
  QV_TRY(helpers::validate_filter_conditions_raw(request.key_conditions, "KeyConditions"));
  QV_TRY(helpers::validate_filter_condition_args(request.query_filter));
  QV_TRY(helpers::validate_filter_condition_args(request.key_conditions));
  if (request.attributes_to_get) QV_TRY(helpers::validate_attributes_to_get_no_duplicates(*request.attributes_to_get));
  std::optional<Item> start;
  if (request.exclusive_start_key) {
    start = QV_TRY(helpers::parse_exclusive_start_key(*request.exclusive_start_key));
  } else if (request.exclusive_start_key_item) {
    start = *request.exclusive_start_key_item;
  }
  QV_TRY(check_request(request));

  storage_backend::StorageBackend backend(store);
  const storage::TableMetadata meta = QV_TRY(helpers::require_table_for_item_op(backend, request.table_name));

  // ---- key schema and legacy conversion ----
  const helpers::KeySchema table_schema = QV_TRY(helpers::parse_key_schema(meta));
  std::optional<IndexKeySchema> lsi_schema;
  if (request.index_name) {
    if (auto s = lsi::parse_lsi_key_schema(meta, *request.index_name)) lsi_schema = std::move(s).value();
  }
  std::string legacy_pk = table_schema.hash_key;
  if (request.index_name) {
    if (lsi_schema) {
      legacy_pk = lsi_schema->first;
    } else if (auto g = gsi::parse_gsi_key_schema(meta, *request.index_name)) {
      legacy_pk = g->first;
    }
  }
  if (!request.key_condition_expression && request.key_conditions) {
    // Unreadable conditions fail the request rather than being skipped.
    auto map = QV_TRY(helpers::read_filter_conditions(*request.key_conditions));
    if (!map.empty()) {
      QV_TRY(helpers::check_conditions_convertible(map, "KeyConditions"));
      auto converted = QV_TRY(helpers::convert_key_conditions(map, legacy_pk));
      request.key_condition_expression = converted.text;
      merge_converted(request, converted);
    }
  }
  if (!request.filter_expression && request.query_filter) {
    auto map = QV_TRY(helpers::read_filter_conditions(*request.query_filter));
    if (!map.empty()) {
      QV_TRY(helpers::check_conditions_convertible(map, "QueryFilter"));
      auto converted = helpers::convert_filter_conditions(map, request.conditional_operator);
      if (!converted.text.empty()) {
        request.filter_expression = converted.text;
        merge_converted(request, converted);
      }
    }
  }
  std::optional<projection::ProjectionExpr> paths;
  if (!request.projection_expression && request.attributes_to_get)
    paths = helpers::attributes_to_get_to_projection(*request.attributes_to_get);
  if (!request.key_condition_expression) return Err{invalid(kNoKeyCondition)};

  // ---- index resolution ----
  const bool is_lsi = lsi_schema.has_value();
  const bool is_gsi = request.index_name && !is_lsi;
  if (is_gsi && request.consistent_read == true) return Err{invalid(kConsistentOnGsi)};
  std::optional<types::ProjectionType> index_projection;
  if (is_lsi) {
    auto defs = QV_TRY(lsi::parse_lsi_defs(meta));
    if (const IndexDef* d = find_index_def(defs, *request.index_name)) index_projection = d->projection_type;
  } else if (is_gsi) {
    auto defs = QV_TRY(gsi::parse_gsi_defs(meta));
    if (const IndexDef* d = find_index_def(defs, *request.index_name)) index_projection = d->projection_type;
  }
  IndexKeySchema queried{table_schema.hash_key, table_schema.range_key};
  if (is_lsi) queried = *lsi_schema;
  if (is_gsi) queried = QV_TRY(gsi::parse_gsi_key_schema(meta, *request.index_name));

  std::vector<std::string> key_attributes{queried.first};
  if (queried.second) key_attributes.push_back(*queried.second);
  std::vector<std::string> table_keys{table_schema.hash_key};
  if (table_schema.range_key) table_keys.push_back(*table_schema.range_key);
  std::vector<std::string> index_only_keys;
  if (request.index_name) {
    for (const auto& k : key_attributes)
      if (std::find(table_keys.begin(), table_keys.end(), k) == table_keys.end()) index_only_keys.push_back(k);
  }

  // ---- start key checks ----
  if (start) {
    QV_TRY(helpers::validate_esk_count_and_index_keys(*start, meta, request.index_name, helpers::kStartKeyInvalid));
    QV_TRY(helpers::validate_esk_table_keys(*start, meta));
  }

  // ---- key condition and sort-key SQL ----
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  expressions::TrackedExpressionAttributes tracker(names, values);
  auto parsed_key = key_condition::parse(*request.key_condition_expression, tracker);
  if (!parsed_key) return Err{invalid(parsed_key.error())};
  if (parsed_key->pk_name != queried.first) return Err{invalid(kMissedKeyElement, queried.first)};
  auto resolved = key_condition::resolve_values(*parsed_key, tracker);
  if (!resolved) return Err{invalid(resolved.error())};
  auto pk_text = resolved->pk_value.to_key_string();
  if (!pk_text) return Err{invalid(kPartitionNotText)};

  storage::QueryParams params;
  params.limit = request.limit;
  params.forward = request.scan_index_forward;
  if (resolved->sort) {
    if (!queried.second) return Err{invalid(kSortOnHashOnly)};
    if (resolved->sort->sk_name() != *queried.second) return Err{invalid(kMissedKeyElement, *queried.second)};
    std::vector<std::string> clauses;
    int n = 2;
    for (auto& [op, value] : resolved->sort->to_sql_conditions()) {
      if (op == "LIKE") {
        clauses.push_back("AND sk LIKE ?" + std::to_string(n) + " ESCAPE '\\'");
      } else {
        clauses.push_back("AND sk " + op + " ?" + std::to_string(n));
      }
      params.sk_values.push_back(std::move(value));
      ++n;
    }
    std::string sql;
    for (size_t i = 0; i < clauses.size(); ++i) {
      if (i) sql += " ";
      sql += clauses[i];
    }
    params.sk_condition = std::move(sql);
  }

  // ---- key attributes in the filter ----
  if (request.query_filter && request.query_filter->is_object()) {
    for (const auto& [attr, _] : request.query_filter->items()) {
      if (std::find(key_attributes.begin(), key_attributes.end(), attr) != key_attributes.end())
        return Err{invalid(kQueryFilterKey, attr)};
    }
  }
  if (!request.query_filter && request.filter_expression) {
    if (auto f = condition::parse(*request.filter_expression)) {
      for (const auto& attr : condition::extract_top_level_attributes(*f, names)) {
        if (std::find(key_attributes.begin(), key_attributes.end(), attr) != key_attributes.end())
          return Err{invalid(kFilterKey, attr)};
      }
      if (auto hit = condition::check_non_scalar_key_access(*f, names, table_keys, index_only_keys)) {
        return Err{invalid(std::string(kNonScalarKey) + (hit->second == 1 ? "IndexKey" : "Key") + ": " + hit->first)};
      }
    }
  }

  // ---- start position ----
  if (start) {
    if (!request.index_name) {
      // A hash-only table holds one item per partition: a start key means that item was
      // returned already, so the page after it is empty (and paging ends). The empty text
      // is every such item's stored sort text.
      params.start_sk = table_schema.range_key ? key_text(*start, *table_schema.range_key) : std::string();
    } else {
      params.start_sk = queried.second ? key_text(*start, *queried.second) : std::string();
      params.start_base_pk = key_text(*start, table_schema.hash_key);
      params.start_base_sk =
          table_schema.range_key ? key_text(*start, *table_schema.range_key) : std::optional<std::string>("");
    }
  }

  // ---- Select ALL_ATTRIBUTES on an index that projects less ----
  bool base_fetch = false;
  if (page::select_is(request.select, "ALL_ATTRIBUTES") && index_projection &&
      *index_projection != types::ProjectionType::ALL) {
    if (is_gsi)
      return Err{invalid(std::string(kAllAttributesOnGsiPrefix) + *request.index_name +
                         std::string(kAllAttributesOnGsiSuffix))};
    base_fetch = true;
  }

  // ---- filter and projection ----
  std::optional<condition::ConditionExpr> filter;
  if (request.filter_expression) {
    auto f = condition::parse(*request.filter_expression);
    if (!f) return Err{invalid(f.error())};
    filter = std::move(f).value();
  }
  if (request.projection_expression) {
    auto p = projection::parse(*request.projection_expression);
    if (!p) return Err{invalid(p.error())};
    paths = std::move(p).value();
  }
  if (filter) condition::walk_condition(*filter, tracker);
  if (paths) projection::track_projection_expr(tracker, *paths);
  const auto resolver = expressions::TrackedExpressionAttributes::without_tracking(names, values);
  const bool count_mode = page::select_is(request.select, "COUNT");

  std::vector<std::string> lek_names = key_attributes;
  if (is_lsi && table_schema.range_key) lek_names.push_back(*table_schema.range_key);
  if (is_gsi) lek_names.insert(lek_names.end(), table_keys.begin(), table_keys.end());
  page::PageCollector collector(filter ? &*filter : nullptr, paths ? &*paths : nullptr, resolver, count_mode,
                                lek_names);

  // ---- the read: one row at a time, stopping where the page ends ----
  std::uint64_t index_row_bytes = 0;
  std::uint64_t base_item_bytes = 0;
  std::optional<TessaloyError> failure;
  auto visit = [&](storage::ItemRow&& row) -> bool {
    auto item = types::item_from_json_text(row.item_json);
    if (!item) {
      failure = TessaloyError::internal_server_error(std::string(kBadStoredItem) + item.error());
      return false;
    }
    index_row_bytes += types::item_size(*item);
    Item evaluated = std::move(item).value();
    if (base_fetch) {
      std::string pk = key_text(evaluated, table_schema.hash_key).value_or("");
      std::string sk = table_schema.range_key ? key_text(evaluated, *table_schema.range_key).value_or("") : "";
      auto stored = backend.get_item(request.table_name, pk, sk);
      if (!stored) {
        failure = helpers::from_backend(stored.error());
        return false;
      }
      if (*stored) {
        auto full = types::item_from_json_text(**stored);
        if (!full) {
          failure = TessaloyError::internal_server_error(std::string(kBadTableItem) + full.error());
          return false;
        }
        base_item_bytes += types::item_size(*full);
        evaluated = std::move(full).value();
      }
    }
    auto taken = collector.take(std::move(evaluated));
    if (!taken) {
      failure = std::move(taken).error();
      return false;
    }
    return *taken;
  };
  auto read = [&]() -> storage_backend::BackendStatus {
    if (!request.index_name) return backend.query_items_each(request.table_name, *pk_text, params, visit);
    if (is_lsi) return backend.query_lsi_items_each(request.table_name, *request.index_name, *pk_text, params, visit);
    return backend.query_gsi_items_each(request.table_name, *request.index_name, *pk_text, params, visit);
  }();
  if (failure) return Err{std::move(*failure)};
  if (!read) return Err{helpers::from_backend(read.error())};

  // ---- end of the page ----
  QV_TRY(tracker.check_unused());
  QueryResponse response;
  const bool more = collector.cut() || (request.limit && collector.scanned() >= *request.limit);
  if (more && collector.last_key()) response.last_evaluated_key = collector.last_key();
  response.count = collector.count();
  response.scanned_count = collector.scanned();
  response.items = collector.take_items();

  const bool consistent = request.consistent_read == true;
  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  const double units = page::read_units(collector.evaluated_bytes(), consistent);
  if (!request.index_name) {
    response.consumed_capacity = types::consumed_capacity(request.table_name, units, choice);
  } else if (is_gsi) {
    response.consumed_capacity =
        types::consumed_capacity_with_indexes(request.table_name, 0, {{*request.index_name, units}}, choice);
  } else if (base_fetch) {
    response.consumed_capacity = types::consumed_capacity_with_secondary_indexes(
        request.table_name, page::read_units(base_item_bytes, consistent), {},
        {{*request.index_name, page::read_units(index_row_bytes, consistent)}}, choice);
  } else {
    response.consumed_capacity =
        types::consumed_capacity_with_secondary_indexes(request.table_name, 0, {}, {{*request.index_name, units}}, choice);
  }
  return response;
}

}  // namespace tessaloy::actions::query
