/*
 * Keeps the std::regex work in one translation unit; each call compiles its pattern anew, and a
 * malformed pattern throws std::regex_error.
 */
#include "src/lib/testing/test_regex.h"

#include <regex>

namespace quorvane::lib::testing {

bool regex_match(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool regex_search(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

}  // namespace quorvane::lib::testing
