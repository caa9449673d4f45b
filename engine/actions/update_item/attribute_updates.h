// The legacy `AttributeUpdates` of UpdateItem: the check run before the table is read, and
// the application of every entry to the working item (PUT, ADD and DELETE with the update
// expressions' ADD and DELETE rules). Pure functions over caller-owned values; any thread.
#pragma once

#include "engine/actions/helpers.h"
#include "engine/actions/update_item/records.h"
#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::update_item {

// Refuses an entry without a value whose action is not DELETE, an ADD of a value that is
// not N, a set or L, and a DELETE of a value that is not a set.
errors::Status check_attribute_updates(const AttributeUpdates& updates);

// Applies every entry to `item` in the map's order, stopping at the first refusal (a key
// attribute, an unknown action, a type mismatch); the item is then partly changed and is
// to be discarded.
errors::Status apply_attribute_updates(types::Item& item, const AttributeUpdates& updates,
                                       const helpers::KeySchema& schema);

}  // namespace tessaloy::actions::update_item
