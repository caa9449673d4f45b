// Operations on document paths: resolving name placeholders, reading, writing and removing
// the value at a path inside an item, and rendering paths for messages.
//
// Paths passed to resolve_path, set_path and remove_path are resolved (no '#' steps left;
// use resolve_path_elements first). Items use the kinds NULL, L and M as containers and
// treat every other kind as a leaf. Pure functions over caller-owned values; safe from any
// thread for distinct items.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/expressions/path_element.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::expressions {

// The path with every '#' attribute step replaced by the tracker's resolution (recording
// it when tracking); the first undefined placeholder ends the call with its message.
common::Result<Path, std::string> resolve_path_elements(const Path& path,
                                                        const TrackedExpressionAttributes& tracker);

// One name resolved without a tracker, recording nothing: the empty text and literal names
// resolve to themselves; a '#' name to its mapping, or the undefined-name message when the
// map is absent or lacks it.
common::Result<std::string, std::string> resolve_name(std::string_view name,
                                                      const ExpressionAttributeNames* names);

// The value the path reaches, borrowed from the item, or null: an empty path, a first
// step that is an index, a missing attribute, a name step on anything but an M holding the
// key, or an index step on anything but an L long enough all give null.
const AttributeValue* find_path(const Item& item, const Path& path);

// A copy of the value the path reaches (see find_path), or nothing. Never fails.
std::optional<AttributeValue> resolve_path(const Item& item, const Path& path);

// Writes `value` at the path. A one-step path sets that top-level attribute; a longer one
// needs its first attribute to exist. On the way a NULL is turned into an empty L (next
// step an index) or an empty M (next step a name). An index at or past the end of a list
// stands for one new element appended at the end (never padding), so any index costs
// bounded memory. Changes made before a failure stay in the item.
// Fails with "Empty path", "Cannot index into top-level item" or
// "The document path provided in the update expression is invalid for update".
common::Status set_path(Item& item, const Path& path, AttributeValue value);

// Removes the value at the path: a top-level attribute, a map member, or a list element
// (later elements move down by one). A path that leads nowhere changes nothing and
// succeeds. Fails only with "Empty path" or "Cannot index into top-level item".
common::Status remove_path(Item& item, const Path& path);

// One step as the contains distinct-operand message shows it: an index as "[n]", a '#'
// name as its mapping when the names map holds it, anything else as written.
std::string render_operand_name(const PathElement& step, const ExpressionAttributeNames* names);

// A whole path in that form, steps joined with "." (#a[0].b with #a -> x gives x.[0].b).
std::string render_operand_path(const Path& path, const ExpressionAttributeNames* names);

// A path as the update-expression overlap and conflict messages show it: steps as written,
// indexes as "[n]", joined with ", " inside "[" and "]" (a.b[1] gives [a, b, [1]]).
std::string format_path_for_error(const Path& path);

}  // namespace tessaloy::expressions
