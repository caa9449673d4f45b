#include "engine/actions/put_item/put_item.h"

#include "engine/actions/helpers.h"
#include "engine/actions/item_op_common.h"
#include "engine/actions/legacy_expected.h"
#include "engine/actions/names.h"
#include "engine/actions/params.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/streams/streams.h"
#include "engine/types/attribute_value.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::put_item {

using item_op::to_upper_ascii;

namespace {

constexpr std::string_view kReturnValuesOnly = "ReturnValues can only be ALL_OLD or NONE";

// What the write transaction hands back.
struct Written {
  std::optional<std::string> previous_json;
  types::IndexUnits gsi_units;
};

}  // namespace

errors::Result<Checked> check(PutItemRequest& request) {
  // A JSON null is an absent member, as the wire reader reads it.
  if (request.expected && request.expected->is_null()) request.expected.reset();
  QV_TRY(validation::validate_table_name(request.table_name));
  for (const auto& [_, value] : request.item) QV_TRY(validation::validate_attribute_value(value, 0));

  const auto params = item_op::condition_params(
      request.expected.has_value(), request.condition_expression.has_value(),
      request.expression_attribute_names ? &*request.expression_attribute_names : nullptr,
      request.expression_attribute_values ? &*request.expression_attribute_values : nullptr);
  QV_TRY(params::validate_expression_params(params));

  if (request.condition_expression) {
    if (request.condition_expression->empty())
      return Err{TessaloyError::validation(std::string(item_op::kEmptyCondition))};
    QV_TRY(item_op::validate_condition(*request.condition_expression, params.names, params.values));
  }

  if (request.return_values) {
    std::string rv = to_upper_ascii(*request.return_values);
    if (rv != "ALL_OLD" && rv != "NONE") return Err{TessaloyError::validation(std::string(kReturnValuesOnly))};
  }

  // A malformed Expected fails the request: dropping it would run a guarded write unguarded.
  std::optional<legacy_expected::ExpectedMap> expected;
  if (!request.condition_expression && request.expected) {
    expected = QV_TRY(legacy_expected::read_expected(*request.expected));
    QV_TRY(legacy_expected::validate_expected_conditions(*expected));
  }

  Checked checked;
  checked.item_size = types::item_size(request.item);
  if (checked.item_size > helpers::kMaxItemSize)
    return Err{TessaloyError::validation(std::string(helpers::kItemTooLarge))};
  checked.expected = std::move(expected);
  checked.item_json = types::item_to_json(request.item);
  return checked;
}

errors::Result<PutItemResponse> execute(storage::Storage& store, PutItemRequest request, const IndexUpkeep& upkeep) {
  auto checked = QV_TRY(check(request));
  return execute_checked(store, storage::StoreHold::unheld(), std::move(request), std::move(checked), upkeep);
}

errors::Result<PutItemResponse> execute_checked(storage::Storage& store, storage::StoreHold& hold,
                                                PutItemRequest request, Checked checked,
                                                const IndexUpkeep& upkeep) {
  const std::uint64_t item_size = checked.item_size;
  std::optional<legacy_expected::ExpectedMap> expected = std::move(checked.expected);
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, request.table_name));
  const storage::TableMetadata& meta = *shared_meta;
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));

  QV_TRY(item_op::fold_expected(expected, request.conditional_operator, request.condition_expression,
                                request.expression_attribute_values, request.expression_attribute_names));

  QV_TRY(helpers::validate_item_keys(request.item, schema));
  const bool normalized = validation::normalize_item_sets(request.item);
  const std::string* item_json = normalized ? nullptr : &checked.item_json;
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(request.item, schema));

  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  item_op::TrackedCondition guard(request.condition_expression, names, values);

  const bool wants_old = request.return_values && request.return_values->size() == 7 &&
                         to_upper_ascii(*request.return_values) == "ALL_OLD";
  const item_op::ItemTarget target{store, meta, schema, request.table_name, pk_text, sk_text};
  // A write of the row alone is atomic without a transaction around it: no condition reads
  // the row first, and no stream record or index row is written beside it. (Its second
  // statement, the insert, runs only when the first, the rewrite in place, changed nothing.)
  auto no_indexes = [](const std::optional<std::string>& defs) { return !defs || defs->empty() || *defs == "[]"; };
  const bool row_alone = !request.condition_expression && !meta.stream_enabled && !wants_old &&
                         no_indexes(meta.gsi_definitions) && no_indexes(meta.lsi_definitions) &&
                         &upkeep == &default_index_upkeep();
  const std::function<errors::Result<Written>()> body = [&]() -> errors::Result<Written> {
    Written w;
    std::optional<Item> previous;
    if (request.condition_expression) {
      auto stored = QV_TRY(item_op::read_stored(target));
      const Item old = stored.item ? std::move(*stored.item) : Item{};
      w.previous_json = std::move(stored.json);
      QV_TRY(guard.require(old, request.return_values_on_condition_check_failure, !old.empty()));
    }
    QV_TRY(guard.check_unused());

    // The replaced text serves a stream record and an ALL_OLD answer; a condition has read
    // the stored item already. Otherwise it is not read at all.
    const bool keep_replaced = !w.previous_json && (meta.stream_enabled || wants_old);
    auto row = QV_TRY(
        item_op::write_row(target, request.item, item_size, request.item, upkeep, keep_replaced, item_json));
    if (!w.previous_json) w.previous_json = std::move(row.replaced);
    w.gsi_units = std::move(row.gsi_units);

    // Only a stream record needs the replaced item read back.
    if (w.previous_json && meta.stream_enabled) {
      auto read = types::item_from_json_text(*w.previous_json);
      if (read) previous = std::move(read).value();
    }
    // Only with a stream: the call takes both items as optionals, copying the new one.
    if (meta.stream_enabled)
      QV_TRY(streams::record_stream_event(store, meta, request.table_name, previous, request.item));
    return w;
  };
  auto written = QV_TRY(row_alone ? body() : helpers::with_write_transaction<Written>(store, body));

  PutItemResponse response;
  QV_TRY(item_op::fill_write_report(response, target, request, request.item, item_op::write_units(item_size),
                                    written.gsi_units));
  // The answer is built from what was read and written; the request goes with it.
  hold.release();

  if (wants_old && written.previous_json) {
    auto read = types::item_from_json_text(*written.previous_json);
    if (read) response.attributes = std::move(read).value();
  }
  return response;
}

}  // namespace tessaloy::actions::put_item
