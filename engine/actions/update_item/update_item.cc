/*
 * Runs an update in three stages: checks on the request alone, checks that need the table, then
 * one write transaction, after which the answer is built from what the transaction handed back.
 * The order of the checks decides which error a request with several faults gets. A legacy
 * Expected is folded into the request's condition before the table is read, so the transaction
 * knows one kind of condition. Inside it the stored item is read, judged, copied, changed, checked
 * and written, and Written carries the old and new states out for ReturnValues and the capacity
 * report.
 */
#include "engine/actions/update_item/update_item.h"

#include <array>

#include "engine/actions/helpers.h"
#include "engine/actions/item_op_common.h"
#include "engine/actions/legacy_expected.h"
#include "engine/actions/names.h"
#include "engine/actions/params.h"
#include "engine/actions/update_item/attribute_updates.h"
#include "engine/actions/update_item/returned_attributes.h"
#include "engine/actions/update_item/rules.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/expressions/update.h"
#include "engine/streams/streams.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::update_item {

using item_op::to_upper_ascii;
namespace condition = expressions::condition;
namespace update = expressions::update;
namespace texts = validation::texts;

namespace {

// What UpdateItem may answer with, judged in any case once the table is known.
constexpr std::array<std::string_view, 5> kReturnValuesValues{"NONE", "ALL_OLD", "UPDATED_OLD", "ALL_NEW",
                                                              "UPDATED_NEW"};
constexpr common::json::OneOf kReturnValuesTexts{kReturnValuesValues, texts::kReturnValuesSet, "returnValues"};

// What the write transaction hands back.
struct Written {
  std::optional<Item> before;  // the stored item, when there was one
  // For a missing item it already holds the key attributes while before stays unset; that
  // difference keeps ALL_OLD empty for a created item.
  Item snapshot;               // the working item before the change
  Item after;                  // the item as stored
  std::uint64_t size = 0;
  types::IndexUnits gsi_units;
};

// Every path of the expression whose first step must not name a key attribute.
errors::Status refuse_key_paths(const update::UpdateExpr& expr, const helpers::KeySchema& schema,
                                const expressions::ExpressionAttributeNames* names) {
  return item_op::check_update_paths(expr, [&](const expressions::Path& p) {
    // An empty path passes as null, which validate_not_key_attr accepts.
    return validate_not_key_attr(p.empty() ? nullptr : &p.front(), schema, names);
  });
}

}  // namespace

errors::Result<UpdateItemResponse> execute(storage::Storage& store, UpdateItemRequest request,
                                           const IndexUpkeep& upkeep) {
  // A JSON null is an absent member, as the wire reader reads it.
  if (request.expected && request.expected->is_null()) request.expected.reset();

  // Checks before the table is read.
  QV_TRY(validation::validate_table_name(request.table_name));

  // Records which parameters of each style are present, so that AttributeUpdates beside
  // UpdateExpression is refused.
  params::ExpressionParamContext params;
  if (request.attribute_updates) params.legacy_params.push_back("AttributeUpdates");
  if (request.expected) params.legacy_params.push_back("Expected");
  if (request.update_expression) params.expression_params.push_back("UpdateExpression");
  if (request.condition_expression) params.expression_params.push_back("ConditionExpression");
  params.expression_param_names = {"UpdateExpression", "ConditionExpression"};
  params.names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  params.values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  QV_TRY(params::validate_expression_params(params));

  QV_TRY(validation::validate_key_attribute_values(request.key));

  if (!request.update_expression && request.attribute_updates) QV_TRY(check_attribute_updates(*request.attribute_updates));

  // A malformed Expected fails the request: dropping it would run a guarded update unguarded.
  std::optional<legacy_expected::ExpectedMap> expected;
  if (!request.update_expression && !request.condition_expression && request.expected) {
    expected = QV_TRY(legacy_expected::read_expected(*request.expected));
    QV_TRY(legacy_expected::validate_expected_conditions(*expected));
  }

  if (request.update_expression && request.update_expression->empty())
    return Err{TessaloyError::validation(std::string(texts::kEmptyUpdate))};
  if (request.condition_expression && request.condition_expression->empty())
    return Err{TessaloyError::validation(std::string(item_op::kEmptyCondition))};

  if (request.update_expression) {
    auto parsed = update::parse(*request.update_expression);
    if (!parsed) return Err{TessaloyError::validation(std::move(parsed).error())};
    // One tracker serves both expressions, so a value used just in the condition does not count as
    // unused.
    expressions::TrackedExpressionAttributes tracker(params.names, params.values);
    if (auto s = update::track_references(*parsed, tracker); !s)
      return Err{TessaloyError::validation(wrap_invalid_update_expression(std::move(s).error()))};
    if (request.condition_expression) {
      // A condition that does not parse is passed over here and left to validate_condition below,
      // so check_unused speaks first.
      if (auto cond = condition::parse(*request.condition_expression)) {
        if (auto s = condition::track_references(*cond, tracker); !s)
          return Err{TessaloyError::validation(std::move(s).error())};
      }
    }
    QV_TRY(tracker.check_unused());
  }

  if (request.condition_expression)
    QV_TRY(item_op::validate_condition(*request.condition_expression, params.names, params.values));

  // From here on a legacy Expected lives in the request's condition and its names and values,
  // which the write below reads.
  QV_TRY(item_op::fold_expected(expected, request.conditional_operator, request.condition_expression,
                                request.expression_attribute_values, request.expression_attribute_names));

  // Table and key.
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, request.table_name));
  // meta refers into what shared_meta holds, so shared_meta has to live until the report at the
  // end.
  const storage::TableMetadata& meta = *shared_meta;
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));

  // Folded to upper case, so updated_new works as UPDATED_NEW. An absent value becomes NONE, which
  // is admitted, so the refusal may dereference request.return_values.
  const std::string return_values = request.return_values ? to_upper_ascii(*request.return_values) : "NONE";
  if (!kReturnValuesTexts.admits(return_values))
    return Err{TessaloyError::validation(*validation::format_validation_errors(
        {request_reader::outside_message(*request.return_values, kReturnValuesTexts)}))};

  QV_TRY(helpers::validate_key_only(request.key, schema));
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(request.key, schema));

  // Taken again after fold_expected, which may have given the request maps that were absent when
  // params was filled.
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  const auto resolver = expressions::TrackedExpressionAttributes::without_tracking(names, values);

  // The write.
  const item_op::ItemTarget target{store, meta, schema, request.table_name, pk_text, sk_text};
  // An error returned from the lambda undoes its writes, so the row, the index rows and the change
  // record change together or not at all.
  auto written = QV_TRY(helpers::with_write_transaction<Written>(store, [&]() -> errors::Result<Written> {
    Written w;
    auto stored = QV_TRY(item_op::read_stored(target));
    w.before = std::move(stored.item);
    const Item empty;
    const Item& before = w.before ? *w.before : empty;

    // The condition sees the stored item alone: for a missing one before is empty, so
    // attribute_exists(pk) fails although the key is in the request.
    if (request.condition_expression) {
      auto cond = condition::parse(*request.condition_expression);
      if (!cond) return Err{TessaloyError::validation(std::move(cond).error())};
      QV_TRY(item_op::require_condition(*cond, before, resolver, request.return_values_on_condition_check_failure,
                                        w.before.has_value()));
    }

    Item working = before;
    // A new item starts from its key attributes, added after the condition was judged.
    if (!w.before) {
      for (const auto& [name, value] : request.key) working.insert_or_assign(name, value);
    }
    w.snapshot = working;

    if (request.update_expression) {
      auto expr = update::parse(*request.update_expression);
      if (!expr) return Err{TessaloyError::validation(std::move(expr).error())};
      // Comes before apply, so the key attributes in working still match the key the row is stored
      // under.
      QV_TRY(refuse_key_paths(*expr, schema, names));
      if (auto s = update::apply(working, *expr, resolver); !s)
        return Err{TessaloyError::validation(std::move(s).error())};
    } else if (request.attribute_updates) {
      QV_TRY(apply_attribute_updates(working, *request.attribute_updates, schema));
    }

    // Judges the finished item, so an empty set given by a legacy PUT is caught here. The sets are
    // normalized before measuring, so the size is that of the stored form.
    QV_TRY(validation::validate_item_attribute_values(working));
    validation::normalize_item_sets(working);
    w.size = types::item_size(working);
    if (w.size > helpers::kMaxItemSize) return Err{TessaloyError::validation(std::string(texts::kUpdatedItemTooLarge))};

    auto row = QV_TRY(item_op::write_row(target, working, w.size, request.key, upkeep));
    w.gsi_units = std::move(row.gsi_units);

    if (meta.stream_enabled) {
      // A created item gets no old image, though snapshot holds its key attributes by now.
      std::optional<Item> old_image;
      if (w.before) old_image = w.snapshot;
      QV_TRY(streams::record_stream_event(store, meta, request.table_name, old_image, working));
    }
    // Moved last, as the row and the change record above read working.
    w.after = std::move(working);
    return w;
  }));

  // After the commit.
  UpdateItemResponse response;
  std::optional<Item> selected;
  if (return_values == "ALL_NEW") {
    selected = written.after;
  } else if (return_values == "ALL_OLD") {
    selected = written.before;
  } else if (return_values == "UPDATED_NEW" || return_values == "UPDATED_OLD") {
    // For a created item snapshot holds just the key, which no update may touch, so UPDATED_OLD
    // finds nothing.
    const Item& source = return_values == "UPDATED_NEW" ? written.after : written.snapshot;
    if (request.update_expression) {
      auto expr = update::parse(*request.update_expression);
      if (!expr) return Err{TessaloyError::validation(std::move(expr).error())};
      selected = extract_updated_attrs(source, *expr, names);
    } else if (request.attribute_updates) {
      std::vector<std::string> updated;
      for (const auto& [name, _] : *request.attribute_updates) updated.push_back(name);
      selected = extract_named_attrs(source, updated);
    }
  }
  // An empty selection leaves Attributes out of the answer instead of sending an empty map.
  if (selected && !selected->empty()) response.attributes = std::move(selected);

  // Units follow the new size, whatever the old item measured.
  QV_TRY(item_op::fill_write_report(response, target, request, request.key, item_op::write_units(written.size),
                                    written.gsi_units));
  return response;
}

}  // namespace tessaloy::actions::update_item
