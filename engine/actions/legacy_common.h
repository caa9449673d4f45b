// What the legacy condition members (Expected; KeyConditions, QueryFilter and ScanFilter)
// say and do alike when they are read.
#pragma once

#include <string>
#include <string_view>

namespace tessaloy::actions::legacy {

inline constexpr std::string_view kInvalid = "One or more parameter values were invalid: ";
inline constexpr std::string_view kArgCountPrefix = "Invalid number of argument(s) for the ";
inline constexpr std::string_view kArgCountSuffix = " ComparisonOperator";

}  // namespace tessaloy::actions::legacy
