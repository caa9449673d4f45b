// Test helpers only: regular-expression checks (std::regex, ECMAScript grammar). <regex> is
// a header of templates that cost every test file instantiating them several seconds of
// compile time; these are compiled once in test_regex.cc.
#pragma once

#include <string>

namespace quorvane::lib::testing {

// Whether `pattern` matches the whole of `text` (std::regex_match).
bool regex_match(const std::string& text, const std::string& pattern);

// Whether `pattern` matches somewhere in `text` (std::regex_search).
bool regex_search(const std::string& text, const std::string& pattern);

}  // namespace quorvane::lib::testing
