/*
 * Turns a map of per-attribute conditions into expression text plus the values it refers to. The
 * JSON is read into the map, a check reports combinations the service refuses, and the conversion
 * then writes one clause for each attribute. The conversion repeats only some of those checks, so
 * the check belongs before it. Clauses and name table agree because both number the attributes in
 * the map's order, so both need the same map.
 */
#include "engine/actions/legacy_expected.h"

#include <algorithm>
#include <cstdlib>

#include "common/text/ascii.h"
#include "engine/actions/legacy_common.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::legacy_expected {

using common::Err;
using errors::TessaloyError;
namespace texts = validation::texts;

namespace {

constexpr std::string_view kNamePrefix = "#expected_";
constexpr std::string_view kValuePrefix = ":expected_v";

using common::text::fill;
using common::text::to_upper_ascii;

TessaloyError for_attribute(std::string_view what, const std::string& attr) {
  return TessaloyError::validation(fill(texts::kForAttribute, {what, attr}));
}

TessaloyError must_be_used(const std::string& op, const std::string& attr) {
  return for_attribute(fill(texts::kValueOrListNeeded, op), attr);
}

// True only for two values of the same kind among S, B and N. S and B compare as text, so "10" is
// not greater than "9", while as N the same digits compare as 10 > 9.
bool greater(const types::AttributeValue& lo, const types::AttributeValue& hi) {
  using types::Kind;
  if (lo.kind() != hi.kind()) return false;
  if (lo.kind() == Kind::S || lo.kind() == Kind::B) return lo.text() > hi.text();
  if (lo.kind() == Kind::N) {
    auto num = [](const std::string& t) {
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      // Text that strtod does not read to its end counts as 0 instead of failing the check.
      return (end == t.c_str() || *end != '\0') ? 0.0 : d;
    };
    return num(lo.text()) > num(hi.text());
  }
  return false;
}

}  // namespace

errors::Result<ExpectedMap> read_expected(const common::json::Value& expected) {
  auto m = common::json::from_value<ExpectedMap>(expected);
  if (m) return std::move(m).value();
  return Err{legacy::read_failure(m.error())};
}

errors::Status validate_expected_conditions(const ExpectedMap& expected) {
  for (const auto& [attr, c] : expected) {
    if (c.exists && c.comparison_operator) return Err{for_attribute(texts::kExistsAndOperator, attr)};
    if (c.value && c.attribute_value_list) return Err{for_attribute(texts::kValueAndList, attr)};
    if (c.attribute_value_list && !c.comparison_operator) return Err{for_attribute(texts::kListWithoutOperator, attr)};
    if (c.comparison_operator) {
      const std::string& op = *c.comparison_operator;
      // A list counts its elements and a lone Value counts as one; having both was refused above.
      size_t n = c.attribute_value_list ? c.attribute_value_list->size() : (c.value ? 1 : 0);
      // An operator it does not know takes at least one value here.
      if (!legacy::count_fits(legacy::needed_count(op).value_or(-1), n)) {
        // With no argument the message names the attribute; a count that is merely wrong, such as
        // one Value for NULL, names the operator alone.
        if (n == 0) return Err{must_be_used(op, attr)};
        return Err{legacy::wrong_count(op)};
      }
      if (c.attribute_value_list && c.attribute_value_list->size() >= 2) {
        const auto& list = *c.attribute_value_list;
        for (const auto& v : list) {
          if (v.kind() != list[0].kind()) return Err{TessaloyError::validation(std::string(texts::kListOfMixedTypes))};
        }
      }
      if (op == "BETWEEN" && c.attribute_value_list && c.attribute_value_list->size() == 2 &&
          greater((*c.attribute_value_list)[0], (*c.attribute_value_list)[1])) {
        return Err{TessaloyError::validation(std::string(texts::kBetweenRange))};
      }
    }
    // Exists beside an operator was refused above, so the two later branches see conditions
    // without an operator. If Exists is absent, one of the other three members must be given.
    if (!c.exists) {
      if (!c.value && !c.attribute_value_list && !c.comparison_operator)
        return Err{for_attribute(texts::kExistsNull, attr)};
    } else if (*c.exists && !c.value) {
      return Err{for_attribute(texts::kExistsTrue, attr)};
    } else if (!*c.exists && c.value) {
      return Err{for_attribute(texts::kExistsFalse, attr)};
    }
  }
  return {};
}

std::string expected_name_placeholder(size_t index) { return std::string(kNamePrefix) + std::to_string(index); }

std::map<std::string, std::string> expected_attr_names(const ExpectedMap& expected) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  // Counts an attribute even when its clause takes no value, so the numbers match those in the
  // converted text.
  for (const auto& [attr, _] : expected) out.emplace(expected_name_placeholder(i++), attr);
  return out;
}

errors::Result<ConvertedCondition> convert_expected_to_condition(const ExpectedMap& expected,
                                                                 const std::optional<std::string>& conditional_operator) {
  // OR is recognised in any letter case; an absent or unknown word gives AND.
  std::string joiner = (conditional_operator && to_upper_ascii(*conditional_operator) == "OR") ? " OR " : " AND ";
  ConvertedCondition out;
  std::vector<std::string> clauses;
  std::uint32_t counter = 0;
  // Stores the value under the next number. The counter runs across attributes: if the first takes
  // :expected_v0 and :expected_v1, the next starts at :expected_v2.
  auto placeholder = [&](const types::AttributeValue& v) {
    std::string p = std::string(kValuePrefix) + std::to_string(counter++);
    out.values.insert_or_assign(p, v);
    return p;
  };
  size_t index = 0;
  for (const auto& [attr, c] : expected) {
    const std::string name = expected_name_placeholder(index++);
    if (c.exists && c.comparison_operator) return Err{for_attribute(texts::kExistsAndOperator, attr)};
    if (c.exists && !*c.exists) {
      clauses.push_back(legacy::not_exists_clause(name));
      continue;
    }
    // Without an operator a Value means equality, and Exists true adds nothing to it. With no
    // Value the clause only asks that the attribute exists.
    if (!c.comparison_operator) {
      if (!c.value) clauses.push_back(legacy::exists_clause(name));
      else clauses.push_back(name + " = " + placeholder(*c.value));
      continue;
    }
    const std::string op = to_upper_ascii(*c.comparison_operator);
    // Points into the caller's map. It stays null when there is no Value and the list does not
    // hold exactly one element; the lambdas below turn that into an error.
    const types::AttributeValue* single = nullptr;
    if (c.attribute_value_list && c.attribute_value_list->size() == 1) single = &(*c.attribute_value_list)[0];
    else if (c.value) single = &*c.value;
    // The lambdas name the attribute through a reference of their own: clang before 16
    // refuses to capture a structured binding.
    const std::string& attribute = attr;
    auto binary = [&](std::string_view sym) -> errors::Status {
      if (!single) return Err{must_be_used(op, attribute)};
      clauses.push_back(name + " " + std::string(sym) + " " + placeholder(*single));
      return {};
    };
    auto function = [&](std::string_view prefix) -> errors::Status {
      if (!single) return Err{must_be_used(op, attribute)};
      clauses.push_back(std::string(prefix) + "(" + name + ", " + placeholder(*single) + ")");
      return {};
    };
    if (op == "EQ") QV_TRY(binary("="));
    else if (op == "NE") QV_TRY(binary("<>"));
    else if (op == "LE") QV_TRY(binary("<="));
    else if (op == "LT") QV_TRY(binary("<"));
    else if (op == "GE") QV_TRY(binary(">="));
    else if (op == "GT") QV_TRY(binary(">"));
    else if (op == "CONTAINS") QV_TRY(function("contains"));
    else if (op == "NOT_CONTAINS") QV_TRY(function("NOT contains"));
    else if (op == "BEGINS_WITH") QV_TRY(function("begins_with"));
    else if (op == "NOT_NULL") clauses.push_back(legacy::exists_clause(name));
    else if (op == "NULL") clauses.push_back(legacy::not_exists_clause(name));
    else if (op == "IN") {
      // IN reads the list alone. A lone Value gets through validate_expected_conditions, which
      // counts it as one argument, and is refused here.
      if (!c.attribute_value_list || c.attribute_value_list->empty()) return Err{must_be_used(op, attr)};
      std::string list;
      for (const auto& v : *c.attribute_value_list) {
        if (!list.empty()) list += ", ";
        list += placeholder(v);
      }
      clauses.push_back(name + " IN (" + list + ")");
    } else if (op == "BETWEEN") {
      if (!c.attribute_value_list || c.attribute_value_list->size() != 2) return Err{must_be_used(op, attr)};
      // Two statements fix the numbering: as arguments of one call, the placeholders could be made
      // in either order.
      std::string lo = placeholder((*c.attribute_value_list)[0]);
      std::string hi = placeholder((*c.attribute_value_list)[1]);
      clauses.push_back(legacy::between_clause(name, lo, hi));
    } else {
      return Err{must_be_used(op, attr)};
    }
  }
  // Sorting comes after numbering, so clauses move but keep their placeholders. The order is by
  // bytes: # before N, N before lower case, and #expected_10 before #expected_2. One joiner links
  // all clauses, so their order does not alter the condition's meaning.
  std::sort(clauses.begin(), clauses.end());
  out.text = common::text::join(clauses, joiner);
  if (clauses.empty()) out.values.clear();
  return out;
}

}  // namespace tessaloy::actions::legacy_expected
