/*
 * Checks the first step of an update path against the table's key attributes, and puts the
 * update-expression prefix on messages that lack it.
 */
#include "engine/actions/update_item/rules.h"

#include "engine/expressions/paths.h"
#include "engine/expressions/update.h"

namespace tessaloy::actions::update_item {

using common::Err;
using errors::TessaloyError;

using expressions::update::kInvalidUpdateExpression;

errors::Status validate_not_key_attr(const expressions::PathElement* first, const helpers::KeySchema& schema,
                                     const expressions::ExpressionAttributeNames* names) {
  if (!first) return {};
  const std::string* written = first->attribute_name();
  if (!written) return {};
  // Resolving comes before comparing, so #k standing for sk is refused just as sk is.
  auto name = expressions::resolve_name(*written, names);
  if (!name) return Err{TessaloyError::validation(std::move(name).error())};
  if (*name == schema.hash_key || (schema.range_key && *name == *schema.range_key))
    return Err{helpers::key_attribute_error(*name)};
  return {};
}

std::string wrap_invalid_update_expression(std::string message) {
  // 25 is the length of "Invalid UpdateExpression:", so the bare prefix also passes unchanged.
  if (message.size() >= 25 && message.starts_with(kInvalidUpdateExpression)) return message;
  return std::string(kInvalidUpdateExpression) + " " + message;
}

}  // namespace tessaloy::actions::update_item
