// The texts of a mapping run that both sides produce: the sandbox child writes them for the
// steps it reports itself, the command writes them for a child it had to kill or that died.
// Also the one rewrite of engine error texts into the user's guidance, and the memory
// limit. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::commands::mapping {

inline constexpr const char* kTimeLimitText =
    "A mapping step was stopped after running too long. Check for an infinite loop in your mapping function.";
inline constexpr const char* kMemoryLimitText =
    "Mapping function exceeded the memory limit. Try processing fewer rows or simplifying your function.";
inline constexpr const char* kSourceEvaluationContext = "Source evaluation failed";

// Step time limit (the default of the sandbox's argument) and the engine's native stack quota.
inline constexpr std::uint64_t kStepLimitMs = 5000;
inline constexpr std::size_t kStackQuotaBytes = 1048576;

// "Row {}" and "Filter row {}".
std::string row_context(std::uint64_t i);
std::string filter_row_context(std::uint64_t i);

// The engine's heap limit for rows whose compact JSON totals `s` bytes: 16 x s, kept within
// 128 MiB..2 GiB; the product saturates.
std::uint64_t memory_limit_for(std::uint64_t s);

// One error line from an engine error's display text ("Name: message") under `context`.
std::string humanize_js_error(std::string_view display_text, std::string_view context);

}  // namespace quorvane::commands::mapping
