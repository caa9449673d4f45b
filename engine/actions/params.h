// The checks every item, query and scan operation runs on its expression parameters before
// it parses any expression: legacy and expression parameters are not mixed, placeholder maps
// only accompany expressions, are not empty and have well-formed keys, and every value is fit
// for an expression. Also the two operations on a legacy AttributesToGet list. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "engine/errors/error.h"
#include "engine/expressions/path_element.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::params {

// What one request carries, as the check needs it. The lists are owned; the maps and the
// raw form are borrowed from the request and must outlive the check.
struct ExpressionParamContext {
  std::vector<std::string> legacy_params;      // legacy parameters present, in order
  std::vector<std::string> expression_params;  // expression parameters present, in order
  // Every expression parameter of the operation that may carry placeholders (one message).
  std::vector<std::string> expression_param_names;
  const expressions::ExpressionAttributeNames* names = nullptr;
  const expressions::ExpressionAttributeValues* values = nullptr;
  const common::json::Value* raw_values = nullptr;
};

// The refusal of an empty ProjectionExpression.
using validation::texts::kEmptyProjection;

// ExpressionAttributeNames beside an expression: not empty, every key a '#' placeholder.
errors::Status validate_expression_attribute_names(const expressions::ExpressionAttributeNames& names);

// Success carries the values read from the raw form when it was a JSON object.
errors::Result<std::optional<types::Item>> validate_expression_params(const ExpressionParamContext& ctx);

errors::Status validate_expression_attribute_value(const std::string& key, const types::AttributeValue& value);

// The typed map of a raw ExpressionAttributeValues object (keys in byte order).
errors::Result<types::Item> parse_expression_attribute_values_raw(const common::json::Value& raw);

errors::Status validate_attributes_to_get_no_duplicates(const std::vector<std::string>& names);

// One single-step path per name, the name taken literally.
expressions::projection::ProjectionExpr attributes_to_get_to_projection(const std::vector<std::string>& names);

}  // namespace tessaloy::actions::params
