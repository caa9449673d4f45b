// What the legacy condition members (Expected; KeyConditions, QueryFilter and ScanFilter)
// say and do alike when they are read: how many values each ComparisonOperator takes, and
// the expression clauses a condition becomes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.h"
#include "engine/errors/error.h"

namespace tessaloy::actions::legacy {

// The refusal of a condition map (Expected, or KeyConditions and the filters) that its
// reader could not read, given the reader's failure: a misshapen attribute value is a
// validation error, any other fault a serialization error.
errors::TessaloyError read_failure(const common::json::Error& failure);

// True when `op` is one of `names`.
bool one_of(std::string_view op, std::initializer_list<std::string_view> names);

// The value count an operator needs: exactly n, or at least 1 (-1); none for an unknown
// operator.
std::optional<int> needed_count(std::string_view op);
// True when `n` values are what `needed` asks for.
bool count_fits(int needed, std::size_t n);
// "One or more parameter values were invalid: Invalid number of argument(s) for the {op}
// ComparisonOperator".
errors::TessaloyError wrong_count(std::string_view op);

// The clauses over a name placeholder (and value placeholders) that NULL, NOT_NULL and
// BETWEEN become: attribute_not_exists(name), attribute_exists(name),
// `name BETWEEN low AND high`.
std::string not_exists_clause(std::string_view name);
std::string exists_clause(std::string_view name);
std::string between_clause(std::string_view name, std::string_view low, std::string_view high);

}  // namespace tessaloy::actions::legacy
