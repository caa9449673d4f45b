// WHERE evaluation of PartiQL statements: binding `?` parameters, comparing two values and
// testing an item against a clause in disjunctive form.
//
// These rules are PartiQL's own, not those of condition expressions: a comparison with a
// missing attribute is false for every operator ("<>" included), values of different
// kinds are only ever "<>", and a placeholder without a parameter makes its condition false
// instead of failing. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"
#include "engine/partiql/parser.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::partiql::evaluation {

using parser::CompareOp;
using parser::Condition;
using parser::PartiqlValue;
using parser::WhereClause;
using parser::WhereCondition;

// The positional parameters of one statement.
using Parameters = std::vector<AttributeValue>;

// A copy of the literal, or of the parameter the placeholder numbers; a position past the
// list fails with "Parameter index {} out of range (have {} parameters)".
errors::Result<AttributeValue> resolve_value(const PartiqlValue& value, const Parameters& params);

// `a op b` with `a` taken from the item: S by bytes, N numerically (an unreadable number
// makes every operator false), BOOL by "=" and "<>" only; any other pairing is "<>" only.
bool compare_values(const AttributeValue& a, CompareOp op, const AttributeValue& b);

// True without a clause; otherwise true when some OR-group has all its conditions true.
bool matches_where(const Item& item, const std::optional<WhereClause>& where, const Parameters& params);

// The first "=" comparison whose path is exactly `name`, groups and conditions in order.
const Condition* find_comparison_in_groups(const std::vector<std::vector<WhereCondition>>& groups,
                                           std::string_view name);

}  // namespace tessaloy::partiql::evaluation
