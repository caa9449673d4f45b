/*
 * Answers one Query page. The request first passes the checks that need no table; then the table
 * and index keys are resolved, legacy members are rewritten as expressions, and the key condition
 * becomes SQL text with bound values in QueryParams. The store passes rows one by one to take_row,
 * which feeds a PageCollector, and the response and its capacity are built from what was
 * collected. The order of the checks decides which error a request with several faults gets. A
 * single tracker follows the names and values used by key condition, filter and projection, so
 * unused ones can be reported at the end.
 */
#include "engine/actions/query/query.h"

#include <algorithm>

#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/legacy_conditions.h"
#include "engine/actions/names.h"
#include "engine/actions/page_loop.h"
#include "engine/actions/params.h"
#include "engine/actions/read_op_common.h"
#include "engine/actions/start_key.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/key_condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/storage/store_hold.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::query {

namespace condition = expressions::condition;
namespace key_condition = expressions::key_condition;
namespace projection = expressions::projection;
namespace texts = validation::texts;

namespace {

TessaloyError invalid(std::string_view message) { return TessaloyError::validation(std::string(message)); }
// The two parts are joined with nothing between them, so a prefix text has to bring its own
// trailing separator.
TessaloyError invalid(std::string_view prefix, std::string_view message) {
  return TessaloyError::validation(std::string(prefix) + std::string(message));
}

using read_op::key_text;

// The first-stage checks, before the table is read.
errors::Status check_request(const QueryRequest& r) {
  const auto* names = r.expression_attribute_names ? &*r.expression_attribute_names : nullptr;
  const auto* values = r.expression_attribute_values ? &*r.expression_attribute_values : nullptr;
  // Just a present but empty text is refused here. An absent one may still be supplied by
  // KeyConditions, and is refused after that conversion.
  if (r.key_condition_expression && r.key_condition_expression->empty()) return Err{invalid(texts::kEmptyKeyCondition)};
  QV_TRY(read_op::check_filter_projection_select(r.filter_expression, r.projection_expression, r.select,
                                                 r.attributes_to_get.has_value(), names, values));
  if (r.key_condition_expression) {
    // This parse is made for its error alone, so that a malformed key condition is reported before
    // the table is looked up. Its tracker is thrown away; execute parses again with the one whose
    // uses count.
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

errors::Result<QueryResponse> execute(storage::Storage& store, storage::StoreHold& hold, QueryRequest request) {
  // A member built in process as JSON null is absent, as it is when read from a body.
  if (request.query_filter && request.query_filter->is_null()) request.query_filter.reset();
  if (request.key_conditions && request.key_conditions->is_null()) request.key_conditions.reset();
  if (request.exclusive_start_key && request.exclusive_start_key->is_null()) request.exclusive_start_key.reset();
  // ---- checks before the table is read ----
  QV_TRY(validation::validate_table_name(request.table_name));
  // Has to run before the legacy conversions: they fill the expression members from the legacy
  // ones, after which the two kinds could no longer be told apart.
  QV_TRY(read_op::check_expression_params({{"AttributesToGet", request.attributes_to_get.has_value()},
                                           {"QueryFilter", request.query_filter.has_value()},
                                           {"ConditionalOperator", request.conditional_operator.has_value()},
                                           {"KeyConditions", request.key_conditions.has_value()}},
                                          {{"ProjectionExpression", request.projection_expression.has_value()},
                                           {"FilterExpression", request.filter_expression.has_value()},
                                           {"KeyConditionExpression", request.key_condition_expression.has_value()}},
                                          {"FilterExpression", "KeyConditionExpression"},
                                          request.expression_attribute_names, request.expression_attribute_values));
  // Both members pass the raw check before either has its arguments checked, so a raw fault in
  // KeyConditions is reported ahead of an argument fault in QueryFilter.
  QV_TRY(legacy_conditions::validate_filter_conditions_raw(request.query_filter, "QueryFilter"));
  QV_TRY(legacy_conditions::validate_filter_conditions_raw(request.key_conditions, "KeyConditions"));
  QV_TRY(legacy_conditions::validate_filter_condition_args(request.query_filter));
  QV_TRY(legacy_conditions::validate_filter_condition_args(request.key_conditions));
  if (request.attributes_to_get) QV_TRY(params::validate_attributes_to_get_no_duplicates(*request.attributes_to_get));
  // The start key may arrive as JSON or as an already typed item. From here on there is one
  // optional Item, empty when the read starts at the edge of the partition.
  std::optional<Item> start =
      QV_TRY(read_op::read_start_key(request.exclusive_start_key, request.exclusive_start_key_item));
  QV_TRY(check_request(request));
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, request.table_name));
  // A reference into what shared_meta holds, so shared_meta must stay in scope as long as meta is
  // used.
  const storage::TableMetadata& meta = *shared_meta;

  // ---- key schema and legacy conversion ----
  const helpers::KeySchema table_schema = QV_TRY(helpers::parse_key_schema(meta));
  std::optional<IndexKeySchema> lsi_schema;
  // A failed lookup is no error yet, since the name may belong to a global index.
  if (request.index_name) {
    if (auto s = lsi::parse_lsi_key_schema(meta, *request.index_name)) lsi_schema = std::move(s).value();
  }
  // The partition key that legacy conditions are converted against: the index's when the name
  // resolves, else the table's. A name that resolves to neither kind of index is refused further
  // down, where the global lookup is repeated with its error passed on.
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
    auto map = QV_TRY(legacy_conditions::read_filter_conditions(*request.key_conditions));
    // An empty map converts to nothing, which leaves the request without a key condition and lets
    // the kNoKeyCondition check refuse it.
    if (!map.empty()) {
      QV_TRY(legacy_conditions::check_conditions_convertible(map, "KeyConditions"));
      auto converted = QV_TRY(legacy_conditions::convert_key_conditions(map, legacy_pk));
      request.key_condition_expression = converted.text;
      // The converted text depends on names and values of its own, so they must join the request's
      // maps before the tracker is built over those maps.
      read_op::merge_converted(request.expression_attribute_names, request.expression_attribute_values, converted);
    }
  }
  QV_TRY(read_op::convert_legacy_filter(request.query_filter, "QueryFilter", request.conditional_operator,
                                        request.filter_expression, request.expression_attribute_names,
                                        request.expression_attribute_values));
  // AttributesToGet becomes a parsed projection directly, without passing through expression text.
  // A ProjectionExpression is parsed into the same variable later.
  std::optional<projection::ProjectionExpr> paths;
  if (!request.projection_expression && request.attributes_to_get)
    paths = params::attributes_to_get_to_projection(*request.attributes_to_get);
  if (!request.key_condition_expression) return Err{invalid(texts::kNoKeyCondition)};

  // ---- index resolution ----
  const bool is_lsi = lsi_schema.has_value();
  // Any index name that is not a local index counts as global, an unknown one included. With
  // ConsistentRead set such a name gets the kConsistentOnGsi error, before the global lookups
  // below are tried.
  const bool is_gsi = request.index_name && !is_lsi;
  if (is_gsi && request.consistent_read == true) return Err{invalid(texts::kConsistentOnGsi)};
  std::optional<types::ProjectionType> index_projection;
  if (is_lsi) {
    auto defs = QV_TRY(lsi::parse_lsi_defs(meta));
    if (const IndexDef* d = find_index_def(defs, *request.index_name)) index_projection = d->projection_type;
  } else if (is_gsi) {
    auto defs = QV_TRY(gsi::parse_gsi_defs(meta));
    if (const IndexDef* d = find_index_def(defs, *request.index_name)) index_projection = d->projection_type;
  }
  // The key that the condition must address: the table's own, unless an index replaces it. The
  // second part is empty when there is no sort key.
  IndexKeySchema queried{table_schema.hash_key, table_schema.range_key};
  if (is_lsi) queried = *lsi_schema;
  if (is_gsi) queried = QV_TRY(gsi::parse_gsi_key_schema(meta, *request.index_name));

  // read_keys are the names a filter may not use; last_key_names are those the collector builds
  // LastEvaluatedKey from.
  const read_op::KeyNames keys = read_op::key_names(table_schema, queried, is_lsi, is_gsi);
  const std::vector<std::string>& key_attributes = keys.read_keys;

  // ---- start key checks ----
  if (start) {
    QV_TRY(start_key::validate_esk_count_and_index_keys(*start, meta, request.index_name, start_key::kStartKeyInvalid));
    QV_TRY(start_key::validate_esk_table_keys(*start, meta));
  }

  // ---- key condition and sort-key SQL ----
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  // Shared by the key condition, projection and filter. A use that bypassed this tracker would
  // make check_unused refuse a valid request.
  expressions::TrackedExpressionAttributes tracker(names, values);
  auto parsed_key = key_condition::parse(*request.key_condition_expression, tracker);
  if (!parsed_key) return Err{invalid(parsed_key.error())};
  // A condition on the table's pk sent to an index keyed by gpk stops here, and the error names
  // gpk.
  if (parsed_key->pk_name != queried.first) return Err{invalid(texts::kMissedKeyElement, queried.first)};
  auto resolved = key_condition::resolve_values(*parsed_key, tracker);
  if (!resolved) return Err{invalid(resolved.error())};
  // The store finds partitions by text, so a value that has no key text cannot be queried.
  auto pk_text = resolved->pk_value.to_key_string();
  if (!pk_text) return Err{invalid(texts::kPartitionNotText)};

  storage::QueryParams params;
  // The store applies Limit to rows before the collector filters them, so a page can reach Limit
  // and still return no items.
  if (request.limit) params.limit = request.limit->v;
  params.forward = request.scan_index_forward;
  if (resolved->sort) {
    if (!queried.second) return Err{invalid(texts::kSortOnHashOnly)};
    if (resolved->sort->sk_name() != *queried.second) return Err{invalid(texts::kMissedKeyElement, *queried.second)};
    std::vector<std::string> clauses;
    // Sort-key values are numbered from ?2 in the order they enter sk_values, so a clause and its
    // value must be added together. A >= and a <= condition give "AND sk >= ?2 AND sk <= ?3". The
    // partition text is not in sk_values; it goes to the store separately.
    int n = 2;
    for (auto& [op, value] : resolved->sort->to_sql_conditions()) {
      // In LIKE, % and _ are wildcards. The ESCAPE clause lets a backslash in the pattern turn
      // them into plain characters, without which a prefix such as ab_ could not be matched
      // literally. The SQL text receives a single backslash.
      if (op == "LIKE") {
        clauses.push_back("AND sk LIKE ?" + std::to_string(n) + " ESCAPE '\\'");
      } else {
        clauses.push_back("AND sk " + op + " ?" + std::to_string(n));
      }
      params.sk_values.push_back(std::move(value));
      ++n;
    }
    std::string sql;
    // Each clause brings its own leading AND, so the joined text is only valid when appended to an
    // existing condition.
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
        return Err{invalid(texts::kQueryFilterKey, attr)};
    }
  }
  // A converted QueryFilter also sits in filter_expression by now, so this branch is kept to
  // requests that were written with a FilterExpression.
  if (!request.query_filter && request.filter_expression) {
    // A filter that fails to parse is passed over here; the second parse below reports it.
    if (auto f = condition::parse(*request.filter_expression)) {
      for (const auto& attr : condition::extract_top_level_attributes(*f, names)) {
        if (std::find(key_attributes.begin(), key_attributes.end(), attr) != key_attributes.end())
          return Err{invalid(texts::kFilterKey, attr)};
      }
      QV_TRY(read_op::check_scalar_key_access(*f, names, keys));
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
      // Items can share an index sort key, so the position in an index needs the table key as
      // well. If a/1 and b/1 both have gsk k1, a page that ended at a/1 must resume at b/1, not
      // after k1. A hash-only index uses the empty text and is ordered by the table key alone.
      params.start_sk = queried.second ? key_text(*start, *queried.second) : std::string();
      params.start_base_pk = key_text(*start, table_schema.hash_key);
      params.start_base_sk =
          table_schema.range_key ? key_text(*start, *table_schema.range_key) : std::optional<std::string>("");
    }
  }

  // ---- Select ALL_ATTRIBUTES on an index that projects less ----
  bool base_fetch = false;
  // An index that projects less cannot supply all attributes from its own rows. A global one is
  // refused; for a local one base_fetch makes take_row read each item from the table.
  if (page::select_is(request.select, "ALL_ATTRIBUTES") && index_projection &&
      *index_projection != types::ProjectionType::ALL) {
    if (is_gsi) return Err{read_op::all_attributes_on_gsi(*request.index_name)};
    base_fetch = true;
  }

  // ---- filter and projection ----
  std::optional<condition::ConditionExpr> filter;
  if (request.filter_expression) {
    auto f = condition::parse(*request.filter_expression);
    if (!f) return Err{invalid(f.error())};
    filter = std::move(f).value();
  }
  QV_TRY(read_op::parse_and_track(request.projection_expression, filter, paths, tracker));
  // Rows are evaluated without recording uses, so whether a name counts as used does not depend on
  // which rows were read.
  const auto resolver = expressions::TrackedExpressionAttributes::without_tracking(names, values);
  const bool count_mode = page::select_is(request.select, "COUNT");

  // Filter and projection are passed by address, null when absent, so neither variable may be
  // reset or replaced while rows come in.
  page::PageCollector collector(filter ? &*filter : nullptr, paths ? &*paths : nullptr, resolver, count_mode,
                                keys.last_key_names);

  // ---- the read: one row at a time, stopping where the page ends ----
  std::uint64_t index_row_bytes = 0;
  // Kept apart from the index bytes because a base fetch books the two reads separately, one to
  // the table and one to the index.
  std::uint64_t base_item_bytes = 0;
  std::optional<TessaloyError> failure;
  // Returning false stops the read, for a full page and for an error alike; a set failure tells
  // the two apart.
  auto take_row = [&](storage::ItemRow&& row) -> bool {
    auto item = read_op::decode_row(row, failure);
    if (!item) return false;
    // Measured before the row is moved from and before a table item can take its place.
    index_row_bytes += types::item_size(*item);
    Item evaluated = std::move(*item);
    if (base_fetch) {
      std::string pk = key_text(evaluated, table_schema.hash_key).value_or("");
      std::string sk = table_schema.range_key ? key_text(evaluated, *table_schema.range_key).value_or("") : "";
      auto stored = store.get_item(request.table_name, pk, sk);
      if (!stored) {
        failure = storage::operation_error(stored.error());
        return false;
      }
      // No stored item is not an error: the row is then evaluated with just the attributes the
      // index holds, and no table bytes are added.
      if (*stored) {
        auto full = types::item_from_json_text(**stored);
        if (!full) {
          failure = TessaloyError::internal_server_error(std::string(texts::kBadItemJson) + full.error());
          return false;
        }
        base_item_bytes += types::item_size(*full);
        evaluated = std::move(full).value();
      }
    }
    // After a base fetch the collector sees the full item, so a filter can test attributes the
    // index does not project.
    return read_op::take_item(collector, std::move(evaluated), failure);
  };
  // Rows are copied out under the database's lock and decoded once it is let go, unless the
  // page has more than kHeldRowBytes of them (or must read base items per row): then every
  // row is decoded as it comes, as the page's cut at 1 MB decides where the read stops.
  QV_TRY(read_op::read_page(hold, !base_fetch, take_row, failure, [&](const auto& visit) -> errors::Status {
    if (!request.index_name) return store.query_items_each(request.table_name, *pk_text, params, visit);
    const auto kind = is_lsi ? storage::IndexKind::Lsi : storage::IndexKind::Gsi;
    return store.query_index_items_each(request.table_name, kind, *request.index_name, *pk_text, params, visit);
  }));

  // ---- end of the page ----
  QV_TRY(tracker.check_unused());
  QueryResponse response;
  read_op::finish_page(response, collector, request.limit);

  // An absent ConsistentRead does not equal true, so it counts as an eventually consistent read.
  const bool consistent = request.consistent_read == true;
  const auto choice = read_op::capacity_choice(request.return_consumed_capacity);
  const double units = page::read_units(collector.evaluated_bytes(), consistent);
  if (!request.index_name) {
    response.consumed_capacity = types::consumed_capacity(request.table_name, units, choice);
  } else if (is_gsi) {
    // The whole read is booked to the index, and the table's own share is zero.
    response.consumed_capacity =
        types::consumed_capacity_with_indexes(request.table_name, 0, {{*request.index_name, units}}, choice);
  } else if (base_fetch) {
    // Table and index bytes are turned into units separately, each with its own rounding. One
    // small row read consistently costs 1.0 for the index and 1.0 for the table, 2.0 in total.
    response.consumed_capacity = types::consumed_capacity_with_secondary_indexes(
        request.table_name, page::read_units(base_item_bytes, consistent), {},
        {{*request.index_name, page::read_units(index_row_bytes, consistent)}}, choice);
  } else {
    // The empty braces are the global index list; the local index follows it.
    response.consumed_capacity =
        types::consumed_capacity_with_secondary_indexes(request.table_name, 0, {}, {{*request.index_name, units}}, choice);
  }
  return response;
}

}  // namespace tessaloy::actions::query
