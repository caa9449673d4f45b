// Two rules of UpdateItem's expressions: key attributes are never updated, and the wording
// of update-expression check failures. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "engine/actions/helpers.h"
#include "engine/errors/error.h"
#include "engine/expressions/path_element.h"
#include "engine/expressions/tracked_attributes.h"

namespace tessaloy::actions::update_item {

// Refuses a path whose first step (null for none) names a key attribute, a '#' step being
// resolved through `names` first (its undefined-name message is the refusal then).
errors::Status validate_not_key_attr(const expressions::PathElement* first, const helpers::KeySchema& schema,
                                     const expressions::ExpressionAttributeNames* names);

// A message that already begins with "Invalid UpdateExpression:" unchanged; any other one
// behind that prefix.
std::string wrap_invalid_update_expression(std::string message);

}  // namespace tessaloy::actions::update_item
