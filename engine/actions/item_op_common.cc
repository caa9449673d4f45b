/*
 * Carries out the steps that item writes share, from the checks on the request to the figures in
 * the answer. Condition text and legacy Expected are handled first, without the table; then the
 * stored item is read, the condition is evaluated on it, and the row and its index rows are
 * written. ItemTarget carries the store and key texts through the later steps. write_row checks no
 * condition itself, so a caller must have required it before.
 */
#include "engine/actions/item_op_common.h"

#include <algorithm>
#include <cctype>

#include "engine/actions/names.h"
#include "engine/storage/hash_prefix.h"

namespace tessaloy::actions::item_op {

namespace condition = expressions::condition;

params::ExpressionParamContext condition_params(bool has_expected, bool has_condition,
                                                const expressions::ExpressionAttributeNames* names,
                                                const expressions::ExpressionAttributeValues* values) {
  params::ExpressionParamContext params;
  if (has_expected) params.legacy_params.push_back("Expected");
  if (has_condition) params.expression_params.push_back("ConditionExpression");
  // Listed whether or not the request has a condition, unlike expression_params, which names only
  // what was sent.
  params.expression_param_names.push_back("ConditionExpression");
  params.names = names;
  params.values = values;
  return params;
}

errors::Status validate_condition(const std::string& text, const expressions::ExpressionAttributeNames* names,
                                  const expressions::ExpressionAttributeValues* values) {
  auto parsed = condition::parse(text);
  if (!parsed) return Err{TessaloyError::validation(std::string(kInvalidCondition) + parsed.error())};
  // This message goes out as it stands, while parse and operand errors get the kInvalidCondition
  // head. The order matters too: a text that fails several checks reports the first one.
  if (auto s = condition::validate_static(*parsed, values); !s) return Err{TessaloyError::validation(s.error())};
  if (auto s = condition::validate_operand_semantics(*parsed, names, values); !s)
    return Err{TessaloyError::validation(std::string(kInvalidCondition) + s.error())};
  return {};
}

errors::Status fold_expected(const std::optional<legacy_expected::ExpectedMap>& expected,
                             const std::optional<std::string>& conditional_operator,
                             std::optional<std::string>& condition_expression, std::optional<Item>& values,
                             std::optional<std::map<std::string, std::string>>& names) {
  // With nothing to fold, the three output members stay exactly as the request gave them.
  if (!expected || expected->empty()) return {};
  auto converted = QV_TRY(legacy_expected::convert_expected_to_condition(*expected, conditional_operator));
  if (converted.text.empty()) return {};
  // Reached only after the conversion succeeded, so a refused Expected leaves the condition
  // members untouched.
  condition_expression = std::move(converted.text);
  if (!values) values.emplace();
  // A converted placeholder replaces an entry of the same name already in the map, so the new
  // condition text finds its own values.
  for (auto& [k, v] : converted.values) values->insert_or_assign(k, std::move(v));
  if (!names) names.emplace();
  for (auto& [k, v] : legacy_expected::expected_attr_names(*expected)) names->insert_or_assign(k, std::move(v));
  return {};
}

errors::Result<StoredItem> read_stored(const ItemTarget& target) {
  auto stored = target.store.get_item(target.table_name, target.pk_text, target.sk_text);
  if (!stored) return Err{storage::operation_error(stored.error())};
  StoredItem out;
  // No row and an unreadable text both leave `out` empty. Item and text are set together, and the
  // text is moved out only once the reader is done with it.
  if (*stored) {
    auto read = types::item_from_json_text(**stored);
    if (read) {
      out.item = std::move(read).value();
      out.json = std::move(**stored);
    }
  }
  return out;
}

errors::Status require_condition(const condition::ConditionExpr& cond, const Item& current,
                                 const expressions::TrackedExpressionAttributes& resolver,
                                 const std::optional<std::string>& return_values_on_condition_check_failure,
                                 bool carry) {
  // There are three outcomes: a condition that cannot be evaluated is a validation error, one that
  // holds passes, and one that is false is a failed check.
  auto holds = condition::evaluate(cond, current, resolver);
  if (!holds) return Err{TessaloyError::validation(std::move(holds).error())};
  if (*holds) return {};
  std::optional<Item> carried;
  // The item is copied only when it will be sent back; an absent option never equals ALL_OLD.
  if (return_values_on_condition_check_failure == "ALL_OLD" && carry) carried = current;
  return Err{TessaloyError::conditional_check_failed(std::string(helpers::kConditionFailed), std::move(carried))};
}

// Keeps a reference to `text`, so the caller's optional must outlive this object. Since the text
// is parsed here, fold_expected has to run first.
TrackedCondition::TrackedCondition(const std::optional<std::string>& text,
                                   const expressions::ExpressionAttributeNames* names,
                                   const expressions::ExpressionAttributeValues* values)
    : text_(text), tracker_(names, values) {
  if (!text_) return;
  auto parsed = condition::parse(*text_);
  if (parsed) {
    // The walk needs the parsed condition and so comes before it is moved into cond_.
    condition::walk_condition(*parsed, tracker_);
    cond_ = std::move(parsed).value();
  }
}

errors::Status TrackedCondition::require(const Item& current,
                                         const std::optional<std::string>& return_values_on_condition_check_failure,
                                         bool carry) {
  if (!text_) return {};
  if (!cond_) {
    // The constructor cannot return an error, so a text that failed there is parsed again to
    // obtain the message.
    auto parsed = condition::parse(*text_);
    if (!parsed) return Err{TessaloyError::validation(parsed.error())};
    cond_ = std::move(parsed).value();
  }
  return require_condition(*cond_, current, tracker_, return_values_on_condition_check_failure, carry);
}

errors::Result<RowWritten> write_row(const ItemTarget& target, const Item& item, std::uint64_t size, const Item& key,
                                     const IndexUpkeep& upkeep, bool keep_replaced, const std::string* item_json) {
  // Declared outside the branch because `json` may refer to it until the row is stored.
  std::string written;
  if (!item_json) written = types::item_to_json(item);
  const std::string& json = item_json ? *item_json : written;
  std::string hash_prefix;
  // A key without the hash attribute leaves the prefix empty instead of failing.
  if (auto it = key.find(target.schema.hash_key); it != key.end()) hash_prefix = storage::compute_hash_prefix(it->second);
  RowWritten out;
  if (keep_replaced) {
    auto replaced = target.store.put_item_with_hash(target.table_name, target.pk_text, target.sk_text, json,
                                                      static_cast<std::int64_t>(size), hash_prefix);
    if (!replaced) return Err{storage::operation_error(replaced.error())};
    out.replaced = std::move(*replaced);
  } else {
    auto st = target.store.put_item_row(target.table_name, target.pk_text, target.sk_text, json,
                                          static_cast<std::int64_t>(size), hash_prefix);
    if (!st) return Err{storage::operation_error(st.error())};
  }

  const IndexWrite index_write{target.table_name, target.meta,           target.pk_text,          target.sk_text,
                               item,              target.schema.hash_key, target.schema.range_key};
  // The row is already stored at this point and nothing here takes it back, so after an index
  // failure the caller must not commit its transaction.
  out.gsi_units = QV_TRY(upkeep.gsis_after_write(target.store, index_write));
  QV_TRY(upkeep.lsis_after_write(target.store, index_write));
  return out;
}

// Adding 1023 before the integer division rounds up: 1024 bytes give 2047 / 1024 = 1 unit and 1025
// give 2048 / 1024 = 2. Size 0 comes to 0 and is raised to 1.
double write_units(std::uint64_t size) { return std::max<double>(1.0, static_cast<double>((size + 1023) / 1024)); }

errors::Result<WriteReport> report_write(const ItemTarget& target, const Item& key, double units,
                                         const types::IndexUnits& gsi_units,
                                         const std::optional<std::string>& return_item_collection_metrics,
                                         const std::optional<std::string>& return_consumed_capacity) {
  WriteReport out;
  // An empty string value stands in when `key` lacks the hash attribute.
  types::AttributeValue pk_value = types::AttributeValue::s("");
  if (auto it = key.find(target.schema.hash_key); it != key.end()) pk_value = it->second;
  out.item_collection_metrics = QV_TRY(helpers::build_item_collection_metrics(
      target.store, target.meta, target.table_name, target.pk_text, target.schema.hash_key, pk_value,
      return_item_collection_metrics));

  // A view into the caller's option string, which outlives its use in the call below.
  std::optional<std::string_view> choice;
  if (return_consumed_capacity) choice = *return_consumed_capacity;
  out.consumed_capacity =
      types::consumed_capacity_with_secondary_indexes(target.table_name, units, gsi_units, {}, choice);
  return out;
}

}  // namespace tessaloy::actions::item_op
