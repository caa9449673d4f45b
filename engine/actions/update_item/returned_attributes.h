// The attributes UpdateItem answers with for UPDATED_OLD and UPDATED_NEW: those an update
// expression touched, or those a legacy AttributeUpdates map named. Pure functions; any
// thread.
#pragma once

#include <string>
#include <vector>

#include "engine/expressions/tracked_attributes.h"
#include "engine/expressions/update.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::update_item {

// The top-level attributes of `item` among `names`; names the item lacks are skipped.
types::Item extract_named_attrs(const types::Item& item, const std::vector<std::string>& names);

// The item's values at the paths the expression touches (SET targets, REMOVE, ADD, DELETE
// paths), nested as in the item. A path through a list index gives its whole top-level
// attribute; a path whose placeholders do not resolve, or that leads nowhere, gives nothing.
types::Item extract_updated_attrs(const types::Item& item, const expressions::update::UpdateExpr& expr,
                                  const expressions::ExpressionAttributeNames* names);

}  // namespace tessaloy::actions::update_item
