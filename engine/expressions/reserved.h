// The reserved words of the expression languages: a bare attribute name whose upper-case
// form is one of them must be written through a #name placeholder instead.
// The set is built once on first use (thread-safe) and read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tessaloy::expressions::reserved {

inline constexpr std::size_t kReservedKeywordCount = 573;

// DynamoDB's published reserved words, upper case, in alphabetical order.
extern const std::array<std::string_view, kReservedKeywordCount> RESERVED_KEYWORDS;

// True when `word`, upper-cased with the full Unicode case mapping, is a reserved word.
// Membership is therefore case-insensitive (status, Status and STATUS are all reserved).
// Text that is not valid UTF-8 is never reserved.
bool is_reserved_keyword(std::string_view word);

}  // namespace tessaloy::expressions::reserved
