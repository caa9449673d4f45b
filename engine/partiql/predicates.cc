/*
 * Decides whether an item satisfies a WHERE clause, working from the clause down to single values.
 * matches_where walks the OR-groups and hands each condition to condition_holds, which looks up
 * the attribute by its path, binds the operand and applies the matching test. Ordering and
 * equality tests go through compare_values, while prefix and containment tests have helpers of
 * their own. Lookups and binding pass pointers, with nullptr standing for absence, so a null check
 * must precede each dereference. resolve_value is the variant that reports an unbound placeholder
 * as an error.
 */
#include "engine/partiql/predicates.h"

#include <string>

#include "engine/partiql/nested_paths.h"
#include "engine/partiql/texts.h"
#include "engine/types/decimal.h"

namespace tessaloy::partiql::evaluation {

namespace {

// The index is printed as stored, counting from zero: index 2 with two parameters reads "index 2
// ... have 2".
std::string parameter_out_of_range(std::uint64_t index, std::size_t count) {
  return common::text::fill(texts::kParameterOutOfRangeTemplate, {std::to_string(index), std::to_string(count)});
}

// The operand of a WHERE condition: nullptr for a placeholder without a parameter.
const AttributeValue* bind(const PartiqlValue& value, const Parameters& params) {
  // The result points into the statement or the parameter list, so both must outlive its use.
  if (const AttributeValue* literal = value.if_literal()) return literal;
  const std::uint64_t index = std::get<PartiqlValue::Parameter>(value.value).index;
  return index < params.size() ? &params[index] : nullptr;
}

// For string views this is byte order, so "10" sorts before "9" and "Z" before "a"; numbers must
// be parsed before they get here.
template <class T>
bool ordered(const T& a, CompareOp op, const T& b) {
  switch (op) {
    case CompareOp::Eq: return a == b;
    case CompareOp::Ne: return a != b;
    case CompareOp::Lt: return a < b;
    case CompareOp::Le: return a <= b;
    case CompareOp::Gt: return a > b;
    case CompareOp::Ge: return a >= b;
  }
  return false;
}

// Accepts null on either side, so callers can pass lookup and bind results straight in. An empty
// prefix matches any string.
bool starts_with(const AttributeValue* v, const AttributeValue* prefix) {
  return v != nullptr && prefix != nullptr && v->is(types::Kind::S) && prefix->is(types::Kind::S) &&
         std::string_view(v->text()).starts_with(prefix->text());
}

bool contains(const AttributeValue& v, const AttributeValue& operand) {
  switch (v.kind()) {
    case types::Kind::S:
      // Substring search; an empty operand is found in every string.
      return operand.is(types::Kind::S) && v.text().find(operand.text()) != std::string::npos;
    case types::Kind::SS:
    case types::Kind::NS: {
      // Number-set members compare as texts: 1.0 is not the member 1.
      const types::Kind member_kind = v.is(types::Kind::SS) ? types::Kind::S : types::Kind::N;
      if (!operand.is(member_kind)) return false;
      for (const auto& m : v.members())
        if (m == operand.text()) return true;
      return false;
    }
    case types::Kind::L:
      // List elements are matched with AttributeValue's own ==, not compare_values, so an element
      // of a kind that "=" rejects can still match here.
      for (const auto& e : v.list())
        if (e == operand) return true;
      return false;
    default:
      return false;
  }
}

bool condition_holds(const Item& item, const WhereCondition& condition, const Parameters& params) {
  // The visitor has no catch-all, so a new kind of condition fails to compile until it gets a
  // branch.
  return std::visit(
      parser::Overloaded{
          [&](const WhereCondition::Comparison& c) {
            const AttributeValue* v = resolve_nested_path(item, c.condition.path);
            const AttributeValue* operand = bind(c.condition.value, params);
            return v != nullptr && operand != nullptr && compare_values(*v, c.condition.op, *operand);
          },
          [&](const WhereCondition::Exists& c) { return resolve_nested_path(item, c.path) != nullptr; },
          [&](const WhereCondition::IsNotMissing& c) { return resolve_nested_path(item, c.path) != nullptr; },
          [&](const WhereCondition::NotExists& c) { return resolve_nested_path(item, c.path) == nullptr; },
          [&](const WhereCondition::IsMissing& c) { return resolve_nested_path(item, c.path) == nullptr; },
          [&](const WhereCondition::BeginsWith& c) {
            return starts_with(resolve_nested_path(item, c.path), bind(c.value, params));
          },
          [&](const WhereCondition::NotBeginsWith& c) {
            return !starts_with(resolve_nested_path(item, c.path), bind(c.value, params));
          },
          [&](const WhereCondition::Between& c) {
            const AttributeValue* v = resolve_nested_path(item, c.path);
            const AttributeValue* low = bind(c.low, params);
            const AttributeValue* high = bind(c.high, params);
            // Both bounds are inclusive. Reversed bounds match nothing: with low 10 and high 5, no
            // number passes both tests.
            return v != nullptr && low != nullptr && high != nullptr && compare_values(*v, CompareOp::Ge, *low) &&
                   compare_values(*v, CompareOp::Le, *high);
          },
          [&](const WhereCondition::In& c) {
            const AttributeValue* v = resolve_nested_path(item, c.path);
            if (v == nullptr) return false;
            for (const auto& candidate : c.values) {
              const AttributeValue* bound = bind(candidate, params);
              // An unbound candidate is skipped, so the remaining ones can still match.
              if (bound != nullptr && compare_values(*v, CompareOp::Eq, *bound)) return true;
            }
            return false;
          },
          [&](const WhereCondition::Contains& c) {
            const AttributeValue* v = resolve_nested_path(item, c.path);
            const AttributeValue* operand = bind(c.value, params);
            return v != nullptr && operand != nullptr && contains(*v, *operand);
          },
      },
      condition.value);
}

}  // namespace

errors::Result<AttributeValue> resolve_value(const PartiqlValue& value, const Parameters& params) {
  if (const AttributeValue* literal = value.if_literal()) return *literal;
  const std::uint64_t index = std::get<PartiqlValue::Parameter>(value.value).index;
  if (index >= params.size())
    return common::Err{TessaloyError::validation(parameter_out_of_range(index, params.size()))};
  return params[index];
}

bool compare_values(const AttributeValue& a, CompareOp op, const AttributeValue& b) {
  if (a.is(types::Kind::S) && b.is(types::Kind::S))
    return ordered(std::string_view(a.text()), op, std::string_view(b.text()));
  if (a.is(types::Kind::N) && b.is(types::Kind::N)) {
    auto x = types::Decimal::parse(a.text());
    auto y = types::Decimal::parse(b.text());
    // This precedes the operator, so "<>" is also false when either number fails to parse.
    if (!x || !y) return false;
    return ordered(*x, op, *y);
  }
  if (a.is(types::Kind::Bool) && b.is(types::Kind::Bool)) {
    if (op == CompareOp::Eq) return a.flag() == b.flag();
    if (op == CompareOp::Ne) return a.flag() != b.flag();
    return false;
  }
  // Reached for mixed kinds and for same-kind pairs not handled above: two identical lists are
  // "<>" and not "=".
  return op == CompareOp::Ne;
}

bool matches_where(const Item& item, const std::optional<WhereClause>& where, const Parameters& params) {
  if (!where) return true;
  // For (a AND b) OR c, a false a skips b and moves on to c. A group without conditions counts as
  // true, while a clause without groups matches nothing.
  for (const auto& group : where->groups) {
    bool all = true;
    for (const auto& condition : group) {
      if (!condition_holds(item, condition, params)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// The result points into groups and is valid only while they stay unchanged. It speaks for its own
// group alone: for pk = 1 OR pk = 2 it returns the first comparison, though items with 2 match as
// well. Its value may still be a placeholder.
const Condition* find_comparison_in_groups(const std::vector<std::vector<WhereCondition>>& groups,
                                           std::string_view name) {
  for (const auto& group : groups) {
    for (const auto& condition : group) {
      const auto* comparison = std::get_if<WhereCondition::Comparison>(&condition.value);
      if (comparison != nullptr && comparison->condition.op == CompareOp::Eq && comparison->condition.path == name)
        return &comparison->condition;
    }
  }
  return nullptr;
}

}  // namespace tessaloy::partiql::evaluation
