// Projection expressions: the document paths a read returns (a, b.c, d[2]), parsed once per
// request, and the item holding only those paths, built per returned item with the maps and
// lists on the way to each path rebuilt.
//
// Name placeholders stay unresolved in the parsed form and are resolved when the projection
// is applied. Pure functions over caller-owned values; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/expressions/path_element.h"
#include "engine/expressions/tokenizer.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::expressions::projection {

using types::AttributeValue;
using types::Item;

// The paths in the order written; each is non-empty and starts with an attribute name.
using ProjectionExpr = std::vector<Path>;

// Parses a projection expression; empty or blank text gives no paths.
common::Result<ProjectionExpr, std::string> parse(std::string_view text);

// Reads one path from the stream, leaving the first token after it.
common::Result<Path, std::string> parse_path(tokenizer::TokenStream& ts);

// The item holding the always-copied top-level attributes the source has, then a copy of
// the value at every path that leads somewhere. Fails only on an undefined name
// placeholder, with the tracker's message.
common::Result<Item, std::string> apply(const Item& source, const ProjectionExpr& expr,
                                        const TrackedExpressionAttributes& tracker,
                                        const std::vector<std::string>& always_copied);

// Puts one value into the projected item at a resolved path. List elements are appended
// in the order their paths come, whatever their index; paths through one map member meet
// in one map. A value whose container is of the wrong kind is dropped.
void insert_at_path(Item& result, const Path& path, AttributeValue value);

// Puts one value into a container along the rest of a path (non-empty).
void insert_nested(AttributeValue& container, std::span<const PathElement> rest, AttributeValue value);

// Records every name placeholder of every path as used, without resolving them.
void track_projection_expr(const TrackedExpressionAttributes& tracker, const ProjectionExpr& expr);

}  // namespace tessaloy::expressions::projection
