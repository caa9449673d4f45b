// Reading, writing and removing values at the attribute paths of PartiQL statements, and
// building projected result items.
//
// Reading understands names and list positions (a.b[2].c); writing and removing split the
// path at dots only, so a piece with brackets is one map key (SET a[0] = 1 writes the
// attribute named "a[0]"). Pure functions over caller-owned items; safe from any thread
// for distinct items.
#pragma once

#include <string_view>

#include "engine/errors/error.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::partiql::evaluation {

// The value at `path`, borrowed from `item`, or nullptr when the path does not resolve: a
// missing name, a name step on anything but an M, a list position past the end of an L or
// on anything but an L, a path that starts with a list position, or a malformed position
// (empty, signed with '-', not all digits, beyond 64 bits). "+1" reads as 1.
const AttributeValue* resolve_nested_path(const Item& item, std::string_view path);

// Stores `value` at the dotted `path`, creating missing maps on the way. A piece before the
// last that names a value other than an M fails with the invalid-path ValidationException
// (maps created for earlier pieces stay).
errors::Status set_nested_value(Item& item, std::string_view path, AttributeValue value);

// Removes what the dotted `path` names; a missing piece or a non-map on the way leaves the
// item unchanged.
void remove_nested_value(Item& item, std::string_view path);

// Stores `value` in `result` under the text after the last '.' of `path` (the whole text
// when it has none), replacing a value of that name.
void insert_nested_projection(Item& result, std::string_view path, AttributeValue value);

}  // namespace tessaloy::partiql::evaluation
