#include "engine/actions/scan/scan.h"

#include <algorithm>

#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/legacy_conditions.h"
#include "engine/actions/page_loop.h"
#include "engine/actions/params.h"
#include "engine/actions/start_key.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/storage/hash_prefix.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::scan {

using common::Err;
using errors::TessaloyError;
using types::Item;
namespace condition = expressions::condition;
namespace projection = expressions::projection;

namespace {

constexpr std::string_view kTotalSegmentsMissing =
    "The TotalSegments parameter is required but was not present in the request when Segment parameter is present";
constexpr std::string_view kTotalSegmentsRange =
    "1 validation error detected: Value at 'totalSegments' failed to satisfy constraint: Member must have value "
    "between 1 and 1000000";
constexpr std::string_view kSegmentNotLessPrefix =
    "The Segment parameter is zero-based and must be less than parameter TotalSegments: Segment: ";
constexpr std::string_view kSegmentNotLessMiddle = " is not less than TotalSegments: ";
constexpr std::string_view kSegmentMissing =
    "The Segment parameter is required but was not present in the request when parameter TotalSegments is present";
constexpr std::uint32_t kMaxTotalSegments = 1000000;
constexpr std::string_view kEmptyFilter = "Invalid FilterExpression: The expression can not be empty;";
constexpr std::string_view kInvalidFilter = "Invalid FilterExpression: ";
constexpr std::string_view kEmptyProjection = "Invalid ProjectionExpression: The expression can not be empty;";
constexpr std::string_view kSpecificNeedsProjection =
    "SPECIFIC_ATTRIBUTES requires either ProjectionExpression or AttributesToGet";
constexpr std::string_view kConsistentOnGsi = "Consistent reads are not supported on global secondary indexes";
constexpr std::string_view kAllAttributesOnGsiPrefix =
    "One or more parameter values were invalid: Select type ALL_ATTRIBUTES is not supported for global secondary "
    "index ";
constexpr std::string_view kAllAttributesOnGsiSuffix = " because its projection type is not ALL";
constexpr std::string_view kNonScalarKey =
    "Key attributes must be scalars; list random access '[]' and map lookup '.' are not allowed: ";
constexpr std::string_view kBadStoredItem = "Bad item JSON in storage: ";

TessaloyError invalid(std::string message) { return TessaloyError::validation(std::move(message)); }

std::optional<std::string> key_text(const Item& item, const std::string& name) {
  auto it = item.find(name);
  if (it == item.end()) return std::nullopt;
  return it->second.to_key_string();
}

errors::Status check_segments(const ScanRequest& r) {
  if (r.segment && !r.total_segments) return Err{invalid(std::string(kTotalSegmentsMissing))};
  if (!r.segment && r.total_segments) return Err{invalid(std::string(kSegmentMissing))};
  if (!r.segment) return {};
  // A request built in process has not been through the reader's check.
  if (*r.segment < 0) return Err{invalid(negative_segment_message(*r.segment))};
  if (*r.total_segments < 1 || *r.total_segments > kMaxTotalSegments)
    return Err{invalid(std::string(kTotalSegmentsRange))};
  if (*r.segment >= static_cast<std::int64_t>(*r.total_segments))
    return Err{invalid(std::string(kSegmentNotLessPrefix) + std::to_string(*r.segment) +
                       std::string(kSegmentNotLessMiddle) + std::to_string(*r.total_segments))};
  return {};
}

}  // namespace

errors::Result<ScanResponse> execute(storage::Storage& store, ScanRequest request) {
  // A member built in process as JSON null is absent, as it is when read from a body.
  if (request.scan_filter && request.scan_filter->is_null()) request.scan_filter.reset();
  if (request.exclusive_start_key && request.exclusive_start_key->is_null()) request.exclusive_start_key.reset();
  // ---- checks before the table is read ----
  QV_TRY(validation::validate_table_name(request.table_name));
  {
    helpers::ExpressionParamContext params;
    if (request.attributes_to_get) params.legacy_params.push_back("AttributesToGet");
    if (request.scan_filter) params.legacy_params.push_back("ScanFilter");
    if (request.conditional_operator) params.legacy_params.push_back("ConditionalOperator");
    if (request.projection_expression) params.expression_params.push_back("ProjectionExpression");
    if (request.filter_expression) params.expression_params.push_back("FilterExpression");
    params.expression_param_names = {"FilterExpression"};
    params.names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
    params.values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
    QV_TRY(helpers::validate_expression_params(params));
  }
  QV_TRY(helpers::validate_filter_conditions_raw(request.scan_filter, "ScanFilter"));
  QV_TRY(helpers::validate_filter_condition_args(request.scan_filter));
  if (request.attributes_to_get) QV_TRY(helpers::validate_attributes_to_get_no_duplicates(*request.attributes_to_get));
  std::optional<Item> start;
  if (request.exclusive_start_key) {
    start = QV_TRY(helpers::parse_exclusive_start_key(*request.exclusive_start_key));
  } else if (request.exclusive_start_key_item) {
    start = *request.exclusive_start_key_item;
  }
  if (!request.filter_expression && request.scan_filter) {
    // Unreadable conditions fail the request rather than being skipped.
    auto map = QV_TRY(helpers::read_filter_conditions(*request.scan_filter));
    if (!map.empty()) {
      QV_TRY(helpers::check_conditions_convertible(map, "ScanFilter"));
      auto converted = helpers::convert_filter_conditions(map, request.conditional_operator);
      if (!converted.text.empty()) {
        request.filter_expression = converted.text;
        if (!request.expression_attribute_names) request.expression_attribute_names.emplace();
        if (!request.expression_attribute_values) request.expression_attribute_values.emplace();
        for (const auto& [k, v] : converted.names) request.expression_attribute_names->insert_or_assign(k, v);
        for (const auto& [k, v] : converted.values) request.expression_attribute_values->insert_or_assign(k, v);
      }
    }
  }
  QV_TRY(check_segments(request));
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  std::optional<condition::ConditionExpr> filter;
  if (request.filter_expression) {
    if (request.filter_expression->empty()) return Err{invalid(std::string(kEmptyFilter))};
    auto parsed = condition::parse(*request.filter_expression);
    if (!parsed) return Err{invalid(std::string(kInvalidFilter) + parsed.error())};
    if (auto st = condition::validate_name_refs(*parsed, names); !st)
      return Err{invalid(std::string(kInvalidFilter) + st.error())};
    if (auto st = condition::validate_operand_semantics(*parsed, names, values); !st)
      return Err{invalid(std::string(kInvalidFilter) + st.error())};
    filter = std::move(parsed).value();
  }
  if (request.projection_expression && request.projection_expression->empty())
    return Err{invalid(std::string(kEmptyProjection))};
  if (request.select && *request.select == "SPECIFIC_ATTRIBUTES" && !request.projection_expression &&
      !request.attributes_to_get)
    return Err{invalid(std::string(kSpecificNeedsProjection))};

  // ---- table and index ----
  storage_backend::StorageBackend backend(store);
  const storage::TableMetadata meta = QV_TRY(helpers::require_table_for_item_op(backend, request.table_name));
  const helpers::KeySchema table_schema = QV_TRY(helpers::parse_key_schema(meta));
  std::optional<projection::ProjectionExpr> paths;
  if (!request.projection_expression && request.attributes_to_get)
    paths = helpers::attributes_to_get_to_projection(*request.attributes_to_get);

  bool is_lsi = false;
  IndexKeySchema effective{table_schema.hash_key, table_schema.range_key};
  if (request.index_name) {
    if (auto s = lsi::parse_lsi_key_schema(meta, *request.index_name)) {
      is_lsi = true;
      effective = std::move(s).value();
    } else if (request.consistent_read == true) {
      return Err{invalid(std::string(kConsistentOnGsi))};
    } else {
      effective = QV_TRY(gsi::parse_gsi_key_schema(meta, *request.index_name));
    }
  }
  const bool is_gsi = request.index_name && !is_lsi;

  if (start) {
    QV_TRY(helpers::validate_esk_count_and_index_keys(
        *start, meta, request.index_name,
        request.index_name ? helpers::kStartKeyInvalid : helpers::kStartKeyDoesNotMatch));
  }
  if (is_gsi && request.select && *request.select == "ALL_ATTRIBUTES") {
    auto defs = QV_TRY(gsi::parse_gsi_defs(meta));
    const IndexDef* def = find_index_def(defs, *request.index_name);
    if (def && def->projection_type != types::ProjectionType::ALL)
      return Err{invalid(std::string(kAllAttributesOnGsiPrefix) + *request.index_name +
                         std::string(kAllAttributesOnGsiSuffix))};
  }
  if (start) QV_TRY(helpers::validate_esk_table_keys(*start, meta));

  storage::ScanParams params;
  params.limit = request.limit;
  if (request.segment) {
    params.segment = static_cast<std::uint32_t>(*request.segment);
    params.total_segments = *request.total_segments;
  }
  if (start) {
    params.start_pk = key_text(*start, effective.first);
    params.start_sk = effective.second ? key_text(*start, *effective.second) : std::string();
    if (request.index_name) {
      params.start_base_pk = key_text(*start, table_schema.hash_key);
      params.start_base_sk =
          table_schema.range_key ? key_text(*start, *table_schema.range_key) : std::optional<std::string>("");
    } else if (params.segment) {
      // The start row's own prefix, so the page continues after it even when that row has
      // been deleted since the previous page.
      auto it = start->find(table_schema.hash_key);
      if (it != start->end()) params.start_hash_prefix = storage::compute_hash_prefix(it->second);
    }
  }

  // ---- filter, projection and tracking ----
  std::vector<std::string> table_keys{table_schema.hash_key};
  if (table_schema.range_key) table_keys.push_back(*table_schema.range_key);
  std::vector<std::string> index_only_keys;
  if (request.index_name) {
    std::vector<std::string> index_keys{effective.first};
    if (effective.second) index_keys.push_back(*effective.second);
    for (const auto& k : index_keys)
      if (std::find(table_keys.begin(), table_keys.end(), k) == table_keys.end()) index_only_keys.push_back(k);
  }
  if (filter) {
    if (auto hit = condition::check_non_scalar_key_access(*filter, names, table_keys, index_only_keys))
      return Err{invalid(std::string(kNonScalarKey) + (hit->second == 1 ? "IndexKey" : "Key") + ": " + hit->first)};
  }
  if (request.projection_expression) {
    auto p = projection::parse(*request.projection_expression);
    if (!p) return Err{invalid(p.error())};
    paths = std::move(p).value();
  }
  expressions::TrackedExpressionAttributes tracker(names, values);
  if (filter) condition::walk_condition(*filter, tracker);
  if (paths) projection::track_projection_expr(tracker, *paths);
  const auto resolver = expressions::TrackedExpressionAttributes::without_tracking(names, values);
  const bool count_mode = page::select_is(request.select, "COUNT");

  std::vector<std::string> lek_names{effective.first};
  if (effective.second) lek_names.push_back(*effective.second);
  if (is_lsi && table_schema.range_key) lek_names.push_back(*table_schema.range_key);
  if (is_gsi) lek_names.insert(lek_names.end(), table_keys.begin(), table_keys.end());
  page::PageCollector collector(filter ? &*filter : nullptr, paths ? &*paths : nullptr, resolver, count_mode,
                                lek_names);

  // ---- the read: one row at a time, stopping where the page ends ----
  std::optional<TessaloyError> failure;
  auto visit = [&](storage::ItemRow&& row) -> bool {
    auto item = types::item_from_json_text(row.item_json);
    if (!item) {
      failure = TessaloyError::internal_server_error(std::string(kBadStoredItem) + item.error());
      return false;
    }
    auto taken = collector.take(std::move(item).value());
    if (!taken) {
      failure = std::move(taken).error();
      return false;
    }
    return *taken;
  };
  auto read = [&]() -> storage_backend::BackendStatus {
    if (!request.index_name) return backend.scan_items_each(request.table_name, params, visit);
    if (is_lsi) return backend.scan_lsi_items_each(request.table_name, *request.index_name, params, visit);
    return backend.scan_gsi_items_each(request.table_name, *request.index_name, params, visit);
  }();
  if (failure) return Err{std::move(*failure)};
  if (!read) return Err{helpers::from_backend(read.error())};

  // ---- end of the page ----
  QV_TRY(tracker.check_unused());
  ScanResponse response;
  const bool more = collector.cut() || (request.limit && collector.scanned() >= *request.limit);
  if (more && collector.last_key()) response.last_evaluated_key = collector.last_key();
  response.count = collector.count();
  response.scanned_count = collector.scanned();
  response.items = collector.take_items();

  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  const double units = page::read_units(collector.evaluated_bytes(), request.consistent_read == true);
  if (is_gsi) {
    response.consumed_capacity =
        types::consumed_capacity_with_indexes(request.table_name, 0, {{*request.index_name, units}}, choice);
  } else {
    response.consumed_capacity = types::consumed_capacity(request.table_name, units, choice);
  }
  return response;
}

}  // namespace tessaloy::actions::scan
