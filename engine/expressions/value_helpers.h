// Value steps the condition and update evaluators take on set attributes: reading the
// members of a number set as numbers for a comparison, and adding members to or removing
// them from a set for an update's ADD and DELETE actions. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/types/attribute_value.h"
#include "engine/types/decimal.h"

namespace tessaloy::expressions {

// The members of a number set as exact decimals, in member order, or nothing when a
// member does not read as a number. Exact, so two 20-digit members that differ only in
// their last digit stay different.
std::optional<std::vector<types::Decimal>> number_set_members_as_numbers(
    const AttributeValue::Strings& members);

// Whether two number sets hold the same numbers, whatever their order and textual form
// ({1, 2} equals {2.0, 1}): false when the member counts differ, nothing when a member of
// either set does not read as a number (the comparison is then false for every operator).
std::optional<bool> number_sets_equal(const AttributeValue::Strings& left,
                                      const AttributeValue::Strings& right);

// Drops from `members` every member equal to one of `remove`, keeping the order of the
// rest. Equality is exact byte equality for all three set kinds: the number members 1 and
// 1.0 are different members here.
void remove_set_members(AttributeValue::Strings& members, const AttributeValue::Strings& remove);

// Appends to `members` every member of `add` it does not hold yet, in the order of `add`
// (moved from it), for an update's ADD action; equality as for remove_set_members. Time in
// proportion to the two sizes together, never to their product.
void add_set_members(AttributeValue::Strings& members, AttributeValue::Strings&& add);

}  // namespace tessaloy::expressions
