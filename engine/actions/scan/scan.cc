/*
 * Answers one page of a scan over a table or an index. The request is checked on its own first,
 * then against the table's metadata, and the start key becomes a position in the store. Rows then
 * pass one at a time from the store through the decoder into a page collector, whose counts and
 * bytes make up the response. The first failing check returns at once, so the order of the checks
 * decides which error a request with several faults gets.
 */
#include "engine/actions/scan/scan.h"

#include "common/text/ascii.h"
#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/legacy_conditions.h"
#include "engine/actions/names.h"
#include "engine/actions/page_loop.h"
#include "engine/actions/params.h"
#include "engine/actions/read_op_common.h"
#include "engine/actions/start_key.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/storage/hash_prefix.h"
#include "engine/storage/store_hold.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::scan {

namespace condition = expressions::condition;
namespace projection = expressions::projection;
namespace texts = validation::texts;

namespace {

// Inclusive: a total of 1000000 is accepted and 1000001 is refused.
constexpr std::uint32_t kMaxTotalSegments = 1000000;

TessaloyError invalid(std::string message) { return TessaloyError::validation(std::move(message)); }

using read_op::key_text;

// Segment and TotalSegments come together or not at all; with neither, the scan is not split. The
// later steps dereference total_segments whenever segment is set, which holds only because this
// has passed.
errors::Status check_segments(const ScanRequest& r) {
  if (r.segment && !r.total_segments) return Err{invalid(std::string(texts::kTotalSegmentsMissing))};
  if (!r.segment && r.total_segments) return Err{invalid(std::string(texts::kSegmentMissing))};
  if (!r.segment) return {};
  // A request built in process has not been through the reader's check.
  if (*r.segment < 0) return Err{invalid(negative_segment_message(*r.segment))};
  if (*r.total_segments < 1 || *r.total_segments > kMaxTotalSegments)
    return Err{invalid(std::string(texts::kTotalSegmentsRange))};
  // Segments count from zero: with a total of 4, segments 0 to 3 pass and 4 is refused. The total
  // is widened to the signed type of segment, so the comparison mixes no signedness.
  if (*r.segment >= static_cast<std::int64_t>(*r.total_segments))
    return Err{invalid(
        common::text::fill(texts::kSegmentNotLess, {std::to_string(*r.segment), std::to_string(*r.total_segments)}))};
  return {};
}

}  // namespace

// The request is taken by value because it is edited in place: null members are dropped and a
// legacy filter is rewritten as an expression.
errors::Result<ScanResponse> execute(storage::Storage& store, storage::StoreHold& hold, ScanRequest request) {
  // A member built in process as JSON null is absent, as it is when read from a body.
  if (request.scan_filter && request.scan_filter->is_null()) request.scan_filter.reset();
  if (request.exclusive_start_key && request.exclusive_start_key->is_null()) request.exclusive_start_key.reset();
  // ---- checks before the table is read ----
  QV_TRY(validation::validate_table_name(request.table_name));
  // Has to see the request as the caller sent it. After the conversion below, a legacy filter also
  // fills filter_expression, and the request would look as if it mixed both forms.
  QV_TRY(read_op::check_expression_params({{"AttributesToGet", request.attributes_to_get.has_value()},
                                           {"ScanFilter", request.scan_filter.has_value()},
                                           {"ConditionalOperator", request.conditional_operator.has_value()}},
                                          {{"ProjectionExpression", request.projection_expression.has_value()},
                                           {"FilterExpression", request.filter_expression.has_value()}},
                                          {"FilterExpression"}, request.expression_attribute_names,
                                          request.expression_attribute_values));
  QV_TRY(legacy_conditions::validate_filter_conditions_raw(request.scan_filter, "ScanFilter"));
  QV_TRY(legacy_conditions::validate_filter_condition_args(request.scan_filter));
  if (request.attributes_to_get) QV_TRY(params::validate_attributes_to_get_no_duplicates(*request.attributes_to_get));
  // The start key arrives either as wire JSON or as a ready item; from here on only `start` is
  // used.
  std::optional<Item> start =
      QV_TRY(read_op::read_start_key(request.exclusive_start_key, request.exclusive_start_key_item));
  // Rewrites the legacy filter into the request's expression, names and values, so one filter path
  // serves both forms.
  QV_TRY(read_op::convert_legacy_filter(request.scan_filter, "ScanFilter", request.conditional_operator,
                                        request.filter_expression, request.expression_attribute_names,
                                        request.expression_attribute_values));
  QV_TRY(check_segments(request));
  // Taken after the conversion, which may fill these maps. They point into `request`, so its names
  // and values must not be replaced while the tracker and resolver are in use.
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  std::optional<condition::ConditionExpr> filter = QV_TRY(read_op::check_filter_projection_select(
      request.filter_expression, request.projection_expression, request.select,
      request.attributes_to_get.has_value(), names, values));

  // ---- table and index ----
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, request.table_name));
  // A reference into what shared_meta holds, so shared_meta must stay in scope for as long as meta
  // is used.
  const storage::TableMetadata& meta = *shared_meta;
  const helpers::KeySchema table_schema = QV_TRY(helpers::parse_key_schema(meta));
  // AttributesToGet is turned into paths here, while a ProjectionExpression fills the same
  // variable later, in parse_and_track.
  std::optional<projection::ProjectionExpr> paths;
  if (!request.projection_expression && request.attributes_to_get)
    paths = params::attributes_to_get_to_projection(*request.attributes_to_get);

  bool is_lsi = false;
  // The keys that position the scan: the table's own, unless an index is named below.
  IndexKeySchema effective{table_schema.hash_key, table_schema.range_key};
  if (request.index_name) {
    // The name is tried as a local index first. Anything else is taken as global, where a
    // consistent read is refused before the global definitions are even looked at.
    if (auto s = lsi::parse_lsi_key_schema(meta, *request.index_name)) {
      is_lsi = true;
      effective = std::move(s).value();
    } else if (request.consistent_read == true) {
      return Err{invalid(std::string(texts::kConsistentOnGsi))};
    } else {
      effective = QV_TRY(gsi::parse_gsi_key_schema(meta, *request.index_name));
    }
  }
  const bool is_gsi = request.index_name && !is_lsi;

  // The start key is judged in two steps, with the projection check between them: its count and
  // index keys here, its table keys after. Joining the steps would change which error wins.
  if (start) {
    QV_TRY(start_key::validate_esk_count_and_index_keys(
        *start, meta, request.index_name,
        request.index_name ? start_key::kStartKeyInvalid : start_key::kStartKeyDoesNotMatch));
  }
  // Only a global index is held to this; a local index may be asked for ALL_ATTRIBUTES whatever it
  // projects.
  if (is_gsi && request.select && *request.select == "ALL_ATTRIBUTES") {
    auto defs = QV_TRY(gsi::parse_gsi_defs(meta));
    const IndexDef* def = find_index_def(defs, *request.index_name);
    if (def && def->projection_type != types::ProjectionType::ALL)
      return Err{read_op::all_attributes_on_gsi(*request.index_name)};
  }
  if (start) QV_TRY(start_key::validate_esk_table_keys(*start, meta));

  storage::ScanParams params;
  if (request.limit) params.limit = request.limit->v;
  if (request.segment) {
    // The cast loses nothing, since check_segments has bounded the segment to 0 through 999999.
    params.segment = static_cast<std::uint32_t>(*request.segment);
    params.total_segments = *request.total_segments;
  }
  if (start) {
    // The index keys alone do not name a row, because several rows may share them, so an index
    // scan also passes the table's keys. A schema without a sort key gives an empty string in its
    // place.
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
  const read_op::KeyNames keys = read_op::key_names(table_schema, effective, is_lsi, is_gsi);
  if (filter) QV_TRY(read_op::check_scalar_key_access(*filter, names, keys));
  // The tracker sees only the parse step, and its check for unused names and values runs after the
  // read. A failure while reading is therefore reported first.
  expressions::TrackedExpressionAttributes tracker(names, values);
  QV_TRY(read_op::parse_and_track(request.projection_expression, filter, paths, tracker));
  // Rows are evaluated through this second resolver, so what counts as used does not depend on
  // which rows the page happens to hold.
  const auto resolver = expressions::TrackedExpressionAttributes::without_tracking(names, values);
  const bool count_mode = page::select_is(request.select, "COUNT");

  // A null filter or projection means none was given. Both pointers lead to locals above, which
  // must stay unchanged until the page is finished.
  page::PageCollector collector(filter ? &*filter : nullptr, paths ? &*paths : nullptr, resolver, count_mode,
                                keys.last_key_names);

  // ---- the read: one row at a time, stopping where the page ends ----
  std::optional<TessaloyError> failure;
  // Returning false ends the read, whether the page is full or a row could not be decoded;
  // `failure` tells the two apart.
  auto take_row = [&](storage::ItemRow&& row) -> bool {
    auto item = read_op::decode_row(row, failure);
    if (!item) return false;
    return read_op::take_item(collector, std::move(*item), failure);
  };
  // Small pages are decoded once the lock is let go (see storage::HeldRows).
  QV_TRY(read_op::read_page(hold, true, take_row, failure, [&](const auto& visit) -> errors::Status {
    if (!request.index_name) return store.scan_items_each(request.table_name, params, visit);
    const auto kind = is_lsi ? storage::IndexKind::Lsi : storage::IndexKind::Gsi;
    return store.scan_index_items_each(request.table_name, kind, *request.index_name, params, visit);
  }));

  // ---- end of the page ----
  QV_TRY(tracker.check_unused());
  ScanResponse response;
  read_op::finish_page(response, collector, request.limit);

  const auto choice = read_op::capacity_choice(request.return_consumed_capacity);
  const double units = page::read_units(collector.evaluated_bytes(), request.consistent_read == true);
  // A global index is charged under its own name with zero for the table, while a local index is
  // charged to the table like a plain scan.
  if (is_gsi) {
    response.consumed_capacity =
        types::consumed_capacity_with_indexes(request.table_name, 0, {{*request.index_name, units}}, choice);
  } else {
    response.consumed_capacity = types::consumed_capacity(request.table_name, units, choice);
  }
  return response;
}

}  // namespace tessaloy::actions::scan
