// The right-hand side of one PartiQL SET assignment, evaluated on the item as the earlier
// assignments of the statement left it. Pure function; safe from any thread.
#pragma once

#include "engine/errors/error.h"
#include "engine/partiql/parser.h"
#include "engine/partiql/predicates.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::partiql::evaluation {

// A plain value is bound as a parameter; path + n and path - n need numbers (a missing
// path counts as 0) and give exact results; list_append joins two lists, where an S operand
// names a path of the item (a missing one is the empty list). Every operand and result of
// the arithmetic must be a storable number, so a hostile operand cannot grow a text
// without bound.
errors::Result<AttributeValue> resolve_set_value(const parser::SetValue& value, const Item& item,
                                                 const Parameters& params);

}  // namespace tessaloy::partiql::evaluation
