/*
 * Supplies the operator table, the refusals and the clause texts on which the legacy condition
 * readers rely. A caller looks up an operator's count with needed_count, tests its values with
 * count_fits and, on a mismatch, returns wrong_count. Nothing here keeps state.
 */
#include "engine/actions/legacy_common.h"

#include <algorithm>
#include <utility>

#include "common/text/ascii.h"
#include "engine/actions/read_op_common.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::legacy {

errors::TessaloyError read_failure(const common::json::Error& failure) {
  using read_op::ValueFault;
  std::string text = read_op::clean_reader_text(failure);
  switch (read_op::value_fault(failure)) {
    case ValueFault::kEmpty: return errors::TessaloyError::validation(std::string(validation::texts::kSuppliedEmpty));
    // Both keep the reader's own text, whereas an empty value gets a fixed one.
    case ValueFault::kMoreThanOneType:
    case ValueFault::kBadNumber: return errors::TessaloyError::validation(std::move(text));
    case ValueFault::kOther: break;
  }
  return errors::TessaloyError::serialization(std::move(text));
}

bool one_of(std::string_view op, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), op) != names.end();
}

// The match is exact, so "eq" is unknown here unless the caller upper-cases it first.
std::optional<int> needed_count(std::string_view op) {
  if (one_of(op, {"EQ", "NE", "LE", "LT", "GE", "GT", "CONTAINS", "NOT_CONTAINS", "BEGINS_WITH"})) return 1;
  if (one_of(op, {"NULL", "NOT_NULL"})) return 0;
  if (op == "BETWEEN") return 2;
  if (op == "IN") return -1;
  return std::nullopt;
}

bool count_fits(int needed, std::size_t n) {
  // The -1 must be caught before the cast below, which would turn it into the largest size_t and
  // match no real list.
  if (needed == -1) return n >= 1;
  return n == static_cast<std::size_t>(needed);
}

errors::TessaloyError wrong_count(std::string_view op) {
  return errors::TessaloyError::validation(common::text::fill(validation::texts::kWrongArgumentCount, op));
}

std::string not_exists_clause(std::string_view name) { return "attribute_not_exists(" + std::string(name) + ")"; }

std::string exists_clause(std::string_view name) { return "attribute_exists(" + std::string(name) + ")"; }

std::string between_clause(std::string_view name, std::string_view low, std::string_view high) {
  return std::string(name) + " BETWEEN " + std::string(low) + " AND " + std::string(high);
}

}  // namespace tessaloy::actions::legacy
