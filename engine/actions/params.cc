/*
 * Checks the expression parameters of one request and reads the placeholder values that arrive as
 * raw JSON. validate_expression_params drives most of it: it settles whether placeholder maps may
 * be present at all, then checks the names, and last the values. The first failure ends the check,
 * so the order of the tests decides which message a request with several mistakes gets. The two
 * AttributesToGet functions stand apart from that path and serve the legacy list.
 */
#include "engine/actions/params.h"

#include <set>

#include "common/text/ascii.h"
#include "engine/actions/read_op_common.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::params {

using common::Err;
using errors::TessaloyError;
namespace texts = validation::texts;

namespace {

using common::text::fill;
using common::text::join;
using read_op::clean_reader_text;
using read_op::value_fault;
using read_op::ValueFault;

TessaloyError invalid_value(std::string_view what, const std::string& key) {
  return TessaloyError::validation(fill(texts::kInvalidValue, {what, key}));
}

// Looks at the first character: ":v" passes, while "v" and the empty key are refused.
errors::Status check_value_key(const std::string& key) {
  if (key.empty() || key[0] != ':') return Err{TessaloyError::validation(fill(texts::kValuesInvalidKey, key))};
  return {};
}

}  // namespace

errors::Result<std::optional<types::Item>> validate_expression_params(const ExpressionParamContext& ctx) {
  if (ctx.expression_params.empty()) {
    if (ctx.names) return Err{TessaloyError::validation(std::string(texts::kNamesWithoutExpression))};
    // Either form of the values counts here, because without an expression nothing could refer to
    // them.
    if (ctx.values || ctx.raw_values) {
      std::string msg(texts::kValuesWithoutExpression);
      if (!ctx.expression_param_names.empty()) {
        // Each name becomes "<name> is null", joined by " and "; with no names the message ends
        // without the colon part.
        std::vector<std::string> parts;
        for (const auto& n : ctx.expression_param_names) parts.push_back(n + " is null");
        msg += ": " + join(parts, " and ");
      }
      return Err{TessaloyError::validation(std::move(msg))};
    }
  } else {
    // Legacy parameters clash only with an expression parameter that is present; alone they take
    // the branch above and pass.
    if (!ctx.legacy_params.empty()) {
      return Err{TessaloyError::validation(
          fill(texts::kMixedParameters, {join(ctx.legacy_params, ", "), join(ctx.expression_params, ", ")}))};
    }
    if (ctx.names) QV_TRY(validate_expression_attribute_names(*ctx.names));
  }
  if (ctx.raw_values && ctx.raw_values->is_object()) {
    if (ctx.raw_values->empty()) return Err{TessaloyError::validation(std::string(texts::kValuesEmpty))};
    // All keys are checked before any value is read, so a bad key is reported ahead of a bad
    // value, even one that stands under another key.
    for (const auto& [key, _] : ctx.raw_values->items()) QV_TRY(check_value_key(key));
    auto values = QV_TRY(parse_expression_attribute_values_raw(*ctx.raw_values));
    for (const auto& [key, value] : values) QV_TRY(validate_expression_attribute_value(key, value));
    return std::optional<types::Item>(std::move(values));
  }
  // The typed map is used only when no raw form was given. It is checked in place and not
  // returned, since the caller already holds it.
  if (!ctx.raw_values && ctx.values) {
    if (ctx.values->empty()) return Err{TessaloyError::validation(std::string(texts::kValuesEmpty))};
    for (const auto& [key, _] : *ctx.values) QV_TRY(check_value_key(key));
    for (const auto& [key, value] : *ctx.values) QV_TRY(validate_expression_attribute_value(key, value));
  }
  return std::optional<types::Item>();
}

errors::Status validate_expression_attribute_names(const expressions::ExpressionAttributeNames& names) {
  if (names.empty()) return Err{TessaloyError::validation(std::string(texts::kNamesEmpty))};
  for (const auto& [key, _] : names) {
    if (key.empty() || key[0] != '#') return Err{TessaloyError::validation(fill(texts::kNamesInvalidKey, key))};
  }
  return {};
}

// Keeps only the message of the shared check and wraps it with the key, so the caller sees which
// placeholder failed.
errors::Status validate_expression_attribute_value(const std::string& key, const types::AttributeValue& value) {
  auto checked = validation::validate_top_level_attribute_value(value);
  if (!checked) return Err{invalid_value(checked.error().message(), key)};
  return {};
}

errors::Result<types::Item> parse_expression_attribute_values_raw(const common::json::Value& raw) {
  if (!raw.is_object()) return Err{TessaloyError::serialization(std::string(texts::kNotAStructure))};
  types::Item out;
  for (const auto& [key, json] : raw.items()) {
    auto v = types::read_attribute_value(json);
    if (!v) {
      std::string text = clean_reader_text(v.error());
      // The first three faults become validation errors that name the key. Anything else falls out
      // of the switch as a serialization error with the reader's cleaned text alone.
      switch (value_fault(v.error())) {
        case ValueFault::kEmpty: return Err{invalid_value(texts::kSuppliedEmpty, key)};
        case ValueFault::kMoreThanOneType: return Err{invalid_value(texts::kMoreThanOneType, key)};
        case ValueFault::kBadNumber: return Err{invalid_value(text, key)};
        case ValueFault::kOther: break;
      }
      return Err{TessaloyError::serialization(std::move(text))};
    }
    out.insert_or_assign(key, std::move(v).value());
  }
  return out;
}

errors::Status validate_attributes_to_get_no_duplicates(const std::vector<std::string>& names) {
  // The set holds views into `names`, which outlives it, so no text is copied.
  std::set<std::string_view> seen;
  for (const auto& n : names) {
    if (!seen.insert(n).second) return Err{TessaloyError::validation(std::string(texts::kDuplicateAttributeName) + n)};
  }
  return {};
}

expressions::projection::ProjectionExpr attributes_to_get_to_projection(const std::vector<std::string>& names) {
  expressions::projection::ProjectionExpr out;
  for (const auto& n : names) out.push_back(expressions::Path{expressions::PathElement::attribute(n)});
  return out;
}

}  // namespace tessaloy::actions::params
