/*
 * Deletes one item by key, optionally behind a condition, in two layers. execute vets the request,
 * folds a legacy Expected into the condition expression, loads the table's metadata and then, in
 * one write transaction, checks the condition and calls delete_in_transaction. That function
 * removes the row, has the index hooks clean up and records the stream change. The request checks
 * run in a fixed order, which decides the error a caller sees when several things are wrong.
 */
#include "engine/actions/delete_item/delete_item.h"

#include <array>

#include "engine/actions/helpers.h"
#include "engine/actions/item_op_common.h"
#include "engine/actions/legacy_expected.h"
#include "engine/actions/names.h"
#include "engine/actions/params.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/streams/streams.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::delete_item {

using item_op::to_upper_ascii;

namespace {

// What DeleteItem may answer with, judged in any case once the table is known.
constexpr std::array<std::string_view, 2> kReturnValuesValues{"ALL_OLD", "NONE"};
constexpr common::json::OneOf kReturnValuesTexts{kReturnValuesValues, "[ALL_OLD, NONE]", "returnValues"};

}  // namespace

// A delete that finds nothing is still charged. By size, 1024 bytes cost 1 unit and 1025 bytes
// cost 2.
double delete_write_units(const std::optional<Item>& deleted) {
  if (!deleted) return 1.0;
  return item_op::write_units(types::item_size(*deleted));
}

errors::Result<DeleteOutcome> delete_in_transaction(storage::Storage& store, const storage::TableMetadata& table,
                                                    std::string_view table_name, std::string_view pk_text,
                                                    std::string_view sk_text, const IndexUpkeep& upkeep) {
  // The result has two layers: a storage error, or an optional text that is none when the key held
  // no row.
  auto removed = store.delete_item(table_name, pk_text, sk_text);
  if (!removed) return Err{storage::operation_error(removed.error())};

  DeleteOutcome out;
  const IndexDelete index_delete{table_name, table, pk_text, sk_text};
  const IndexUpkeep& fallback = default_index_upkeep();
  // Each hook falls back separately, so an upkeep that sets just the write hooks still gets the
  // default index cleanup.
  const auto& gsis = upkeep.gsis_after_delete ? upkeep.gsis_after_delete : fallback.gsis_after_delete;
  const auto& lsis = upkeep.lsis_after_delete ? upkeep.lsis_after_delete : fallback.lsis_after_delete;
  // Runs even when no row was removed, since the units it returns are charged either way.
  out.gsi_units = QV_TRY(gsis(store, index_delete));
  QV_TRY(lsis(store, index_delete));

  // A stored text that does not read counts as no deleted item: no change record.
  if (*removed) {
    auto read = types::item_from_json_text(**removed);
    if (read) out.deleted = std::move(read).value();
  }
  // Passing the old item and no new one makes the change a removal.
  if (out.deleted) QV_TRY(streams::record_stream_event(store, table, table_name, out.deleted, std::nullopt));
  return out;
}

errors::Result<DeleteItemResponse> execute(storage::Storage& store, DeleteItemRequest request,
                                           const IndexUpkeep& upkeep) {
  // A JSON null is an absent member, as the wire reader reads it.
  if (request.expected && request.expected->is_null()) request.expected.reset();
  if (request.expression_attribute_values && request.expression_attribute_values->is_null())
    request.expression_attribute_values.reset();

  // The checks from here to fold_expected do not touch the store, so their errors come before that
  // of a missing table.
  QV_TRY(validation::validate_table_name(request.table_name));

  auto params = item_op::condition_params(
      request.expected.has_value(), request.condition_expression.has_value(),
      request.expression_attribute_names ? &*request.expression_attribute_names : nullptr,
      request.resolved_values ? &*request.resolved_values : nullptr);
  params.raw_values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  auto read_values = QV_TRY(params::validate_expression_params(params));
  // Values read from the JSON replace resolved_values; when none were read, those set by the
  // caller stay.
  if (read_values) request.resolved_values = std::move(*read_values);

  QV_TRY(validation::validate_key_attribute_values(request.key));

  // A malformed Expected fails the request: dropping it would run a guarded delete unguarded.
  std::optional<legacy_expected::ExpectedMap> expected;
  // A condition expression takes precedence: Expected is not read when both get this far.
  if (request.condition_expression) {
    if (request.condition_expression->empty())
      return Err{TessaloyError::validation(std::string(item_op::kEmptyCondition))};
    const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
    const auto* values = request.resolved_values ? &*request.resolved_values : nullptr;
    QV_TRY(item_op::validate_condition(*request.condition_expression, names, values));
  } else if (request.expected) {
    expected = QV_TRY(legacy_expected::read_expected(*request.expected));
    QV_TRY(legacy_expected::validate_expected_conditions(*expected));
  }

  // Works on the request's own members, so that from here on condition_expression stands for both
  // forms of guard.
  QV_TRY(item_op::fold_expected(expected, request.conditional_operator, request.condition_expression,
                                request.resolved_values, request.expression_attribute_names));
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, request.table_name));
  // meta refers into shared_meta, which must stay alive until the response is filled.
  const storage::TableMetadata& meta = *shared_meta;
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));

  // The check ignores letter case: all_old passes, while ALL_NEW is refused here.
  if (request.return_values && !kReturnValuesTexts.admits(to_upper_ascii(*request.return_values)))
    return Err{TessaloyError::validation(*validation::format_validation_errors(
        {request_reader::outside_message(*request.return_values, kReturnValuesTexts)}))};

  QV_TRY(helpers::validate_key_only(request.key, schema));
  // Named members rather than a structured binding: the lambda below captures them, which
  // clang before 16 refuses for bindings.
  const auto key_texts = QV_TRY(helpers::extract_key_strings(request.key, schema));
  const std::string& pk_text = key_texts.first;
  const std::string& sk_text = key_texts.second;

  // Taken again after folding, which can change the names and values in the request.
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.resolved_values ? &*request.resolved_values : nullptr;
  item_op::TrackedCondition guard(request.condition_expression, names, values);

  const item_op::ItemTarget target{store, meta, schema, request.table_name, pk_text, sk_text};
  auto outcome = QV_TRY(helpers::with_write_transaction<DeleteOutcome>(store, [&]() -> errors::Result<DeleteOutcome> {
    if (request.condition_expression) {
      // Read inside the transaction, so that the item judged is the item deleted.
      auto stored = QV_TRY(item_op::read_stored(target));
      // A missing item is judged as one without attributes, so attribute_not_exists(pk) holds. The
      // last argument of require then says there is no item to hand back.
      const Item current = stored.item ? std::move(*stored.item) : Item{};
      QV_TRY(guard.require(current, request.return_values_on_condition_check_failure, !current.empty()));
    }
    // Comes after the condition, so a false condition is reported before an unused name, and ahead
    // of the delete, so an unused name leaves the item in place.
    QV_TRY(guard.check_unused());
    return delete_in_transaction(store, meta, request.table_name, pk_text, sk_text, upkeep);
  }));

  DeleteItemResponse response;
  // return_values keeps the caller's letter case, hence the second conversion.
  if (request.return_values && to_upper_ascii(*request.return_values) == "ALL_OLD" && outcome.deleted)
    response.attributes = *outcome.deleted;

  QV_TRY(item_op::fill_write_report(response, target, request, request.key, delete_write_units(outcome.deleted),
                                    outcome.gsi_units));
  return response;
}

}  // namespace tessaloy::actions::delete_item
