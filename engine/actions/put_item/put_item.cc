#include "engine/actions/put_item/put_item.h"

#include <algorithm>
#include <cctype>

#include "engine/actions/helpers.h"
#include "engine/actions/legacy_expected.h"
#include "engine/actions/params.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/storage/hash_prefix.h"
#include "engine/streams/streams.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::put_item {

using common::Err;
using errors::TessaloyError;
namespace condition = expressions::condition;

namespace {

constexpr std::string_view kEmptyCondition = "Invalid ConditionExpression: The expression can not be empty;";
constexpr std::string_view kInvalidCondition = "Invalid ConditionExpression: ";
constexpr std::string_view kReturnValuesOnly = "ReturnValues can only be ALL_OLD or NONE";
constexpr std::string_view kItemTooLarge = "Item size has exceeded the maximum allowed size";
constexpr std::string_view kConditionFailed = "The conditional request failed";
constexpr std::uint64_t kMaxItemSize = 409600;

std::string ascii_upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What the write transaction hands back.
struct Written {
  std::optional<std::string> previous_json;
  types::IndexUnits gsi_units;
};

}  // namespace

errors::Result<PutItemResponse> execute(storage::Storage& store, PutItemRequest request, const IndexUpkeep& upkeep) {
  // A JSON null is an absent member, as the wire reader reads it.
  if (request.expected && request.expected->is_null()) request.expected.reset();
  QV_TRY(validation::validate_table_name(request.table_name));
  for (const auto& [_, value] : request.item) QV_TRY(validation::validate_attribute_value(value, 0));

  helpers::ExpressionParamContext params;
  if (request.expected) params.legacy_params.push_back("Expected");
  if (request.condition_expression) params.expression_params.push_back("ConditionExpression");
  params.expression_param_names.push_back("ConditionExpression");
  params.names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  params.values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  QV_TRY(helpers::validate_expression_params(params));

  if (request.condition_expression) {
    if (request.condition_expression->empty()) return Err{TessaloyError::validation(std::string(kEmptyCondition))};
    auto parsed = condition::parse(*request.condition_expression);
    if (!parsed) return Err{TessaloyError::validation(std::string(kInvalidCondition) + parsed.error())};
    const auto* names = params.names;
    const auto* values = params.values;
    if (auto s = condition::validate_static(*parsed, values); !s) return Err{TessaloyError::validation(s.error())};
    if (auto s = condition::validate_operand_semantics(*parsed, names, values); !s)
      return Err{TessaloyError::validation(std::string(kInvalidCondition) + s.error())};
  }

  if (request.return_values) {
    std::string rv = ascii_upper(*request.return_values);
    if (rv != "ALL_OLD" && rv != "NONE") return Err{TessaloyError::validation(std::string(kReturnValuesOnly))};
  }

  // A malformed Expected fails the request: dropping it would run a guarded write unguarded.
  std::optional<helpers::ExpectedMap> expected;
  if (!request.condition_expression && request.expected) {
    expected = QV_TRY(helpers::read_expected(*request.expected));
    QV_TRY(helpers::validate_expected_conditions(*expected));
  }

  const std::uint64_t item_size = types::item_size(request.item);
  if (item_size > kMaxItemSize) return Err{TessaloyError::validation(std::string(kItemTooLarge))};

  storage_backend::StorageBackend backend(store);
  const storage::TableMetadata meta = QV_TRY(helpers::require_table_for_item_op(backend, request.table_name));
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));

  if (expected && !expected->empty()) {
    auto converted = QV_TRY(helpers::convert_expected_to_condition(*expected, request.conditional_operator));
    if (!converted.text.empty()) {
      request.condition_expression = std::move(converted.text);
      if (!request.expression_attribute_values) request.expression_attribute_values.emplace();
      for (auto& [k, v] : converted.values) request.expression_attribute_values->insert_or_assign(k, std::move(v));
      if (!request.expression_attribute_names) request.expression_attribute_names.emplace();
      for (auto& [k, v] : helpers::expected_attr_names(*expected))
        request.expression_attribute_names->insert_or_assign(k, std::move(v));
    }
  }

  QV_TRY(helpers::validate_item_keys(request.item, schema));
  validation::normalize_item_sets(request.item);
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(request.item, schema));

  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  const auto* values = request.expression_attribute_values ? &*request.expression_attribute_values : nullptr;
  expressions::TrackedExpressionAttributes tracker(names, values);
  std::optional<condition::ConditionExpr> cond;
  if (request.condition_expression) {
    auto parsed = condition::parse(*request.condition_expression);
    if (parsed) {
      condition::walk_condition(*parsed, tracker);
      cond = std::move(parsed).value();
    }
  }

  auto written = QV_TRY(helpers::with_write_transaction<Written>(backend, [&]() -> errors::Result<Written> {
    Written w;
    std::optional<Item> previous;
    if (request.condition_expression) {
      auto stored = backend.get_item(request.table_name, pk_text, sk_text);
      if (!stored) return Err{helpers::from_backend(stored.error())};
      Item old;
      if (*stored) {
        auto read = types::item_from_json_text(**stored);
        if (read) {
          old = std::move(read).value();
          w.previous_json = **stored;
        }
      }
      if (!cond) {
        auto parsed = condition::parse(*request.condition_expression);
        if (!parsed) return Err{TessaloyError::validation(parsed.error())};
        cond = std::move(parsed).value();
      }
      auto holds = condition::evaluate(*cond, old, tracker);
      if (!holds) return Err{TessaloyError::validation(holds.error())};
      if (!*holds) {
        std::optional<Item> carried;
        if (request.return_values_on_condition_check_failure == "ALL_OLD" && !old.empty()) carried = old;
        return Err{TessaloyError::conditional_check_failed(std::string(kConditionFailed), std::move(carried))};
      }
    }
    QV_TRY(tracker.check_unused());

    const std::string json = types::item_to_json(request.item);
    std::string hash_prefix;
    if (auto it = request.item.find(schema.hash_key); it != request.item.end())
      hash_prefix = storage::compute_hash_prefix(it->second);
    auto replaced = backend.put_item_with_hash(request.table_name, pk_text, sk_text, json,
                                               static_cast<std::int64_t>(item_size), hash_prefix);
    if (!replaced) return Err{helpers::from_backend(replaced.error())};
    if (!w.previous_json) w.previous_json = std::move(*replaced);

    IndexWrite index_write{request.table_name, meta, pk_text, sk_text, request.item, schema.hash_key,
                           schema.range_key};
    w.gsi_units = QV_TRY(upkeep.gsis_after_write(store, index_write));
    QV_TRY(upkeep.lsis_after_write(store, index_write));

    if (w.previous_json) {
      auto read = types::item_from_json_text(*w.previous_json);
      if (read) previous = std::move(read).value();
    }
    QV_TRY(streams::record_stream_event(store, meta, request.table_name, previous, request.item));
    return w;
  }));

  PutItemResponse response;
  if (request.return_values && request.return_values->size() == 7 &&
      ascii_upper(*request.return_values) == "ALL_OLD" && written.previous_json) {
    auto read = types::item_from_json_text(*written.previous_json);
    if (read) response.attributes = std::move(read).value();
  }

  types::AttributeValue pk_value = types::AttributeValue::s("");
  if (auto it = request.item.find(schema.hash_key); it != request.item.end()) pk_value = it->second;
  response.item_collection_metrics = QV_TRY(helpers::build_item_collection_metrics(
      backend, meta, request.table_name, pk_text, schema.hash_key, pk_value, request.return_item_collection_metrics));

  const double units = std::max<double>(1.0, static_cast<double>((item_size + 1023) / 1024));
  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  response.consumed_capacity = types::consumed_capacity_with_secondary_indexes(request.table_name, units,
                                                                               written.gsi_units, {}, choice);
  return response;
}

}  // namespace tessaloy::actions::put_item
