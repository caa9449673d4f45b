// What the legacy condition members (Expected; KeyConditions, QueryFilter and ScanFilter)
// say and do alike when they are read.
#pragma once

#include <string>
#include <string_view>

namespace tessaloy::actions::helpers::legacy {

inline constexpr std::string_view kInvalid = "One or more parameter values were invalid: ";
inline constexpr std::string_view kArgCountPrefix = "Invalid number of argument(s) for the ";
inline constexpr std::string_view kArgCountSuffix = " ComparisonOperator";

// Upper case by the full Unicode mapping would also change non-ASCII letters; operator
// names are ASCII, so ASCII upper-casing decides every match the same way.
inline std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace tessaloy::actions::helpers::legacy
