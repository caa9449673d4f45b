/*
 * Turns a script engine's error text into one line of user guidance, prefixed with the step it
 * arose in, and derives the engine's heap limit from the size of the rows. humanize_js_error looks
 * for telltale substrings and the first check that matches decides, so the order of the checks is
 * part of its behaviour. Nothing is kept between calls.
 */
#include "src/commands/mapping/mapping_texts.h"

#include <limits>

namespace quorvane::commands::mapping {

namespace {

constexpr std::uint64_t kMemoryFloor = 134217728;      // 128 MiB
constexpr std::uint64_t kMemoryCeiling = 2147483648;   // 2 GiB
constexpr std::uint64_t kMemoryPerRowByte = 16;

constexpr const char* kModifyText =
    "Your filter function attempted to modify the document. Modifications should only be made in MapRows. FilterRows should only return true/false.";
// Carries its own ": ", so it is appended straight to the context; passing it through line() would
// double the separator.
constexpr const char* kStackOverflowFormat = ": Stack overflow. Your function has too much recursion or nesting.";

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string line(std::string_view context, std::string_view text) {
  std::string out(context);
  out += ": ";
  out += text;
  return out;
}

}  // namespace

std::string row_context(std::uint64_t i) { return "Row " + std::to_string(i); }
std::string filter_row_context(std::uint64_t i) { return "Filter row " + std::to_string(i); }

std::uint64_t memory_limit_for(std::uint64_t s) {
  // Dividing first avoids wraparound: 2^60 bytes times 16 would wrap to 0 and earn the floor, but
  // saturates here and gets the ceiling. Sizes up to 8 MiB get 128 MiB, 20 MiB gets 320 MiB, and
  // 128 MiB or more gets 2 GiB.
  std::uint64_t product = s > std::numeric_limits<std::uint64_t>::max() / kMemoryPerRowByte
                              ? std::numeric_limits<std::uint64_t>::max()
                              : s * kMemoryPerRowByte;
  if (product < kMemoryFloor) return kMemoryFloor;
  if (product > kMemoryCeiling) return kMemoryCeiling;
  return product;
}

std::string humanize_js_error(std::string_view text, std::string_view context) {
  if (has(text, "interrupted")) return line(context, kTimeLimitText);
  if (has(text, "out of memory") || has(text, "memory")) return line(context, kMemoryLimitText);
  // SpiderMonkey says "too much recursion" where other engines say "stack overflow".
  if (has(text, "stack overflow") || has(text, "too much recursion")) {
    return std::string(context) + kStackOverflowFormat;
  }
  if (has(text, "not extensible") || has(text, "read only") || has(text, "not writable") ||
      has(text, "is read-only") || has(text, "non-writable")) {
    return line(context, kModifyText);
  }
  // Reading a property of null or undefined is a plain mistake, not a modification.
  if (has(text, "TypeError") && has(text, "property") && !has(text, "can't access property")) {
    return line(context, kModifyText);
  }
  // Unrecognised errors keep their own words, as in "Row 3: ReferenceError: x is not defined".
  return line(context, text);
}

}  // namespace quorvane::commands::mapping
