// Small text helpers that many files need alike. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::text {

// An ASCII digit, whatever the locale.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text` contains `part`.
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Equal when ASCII letters are compared without their case; other bytes compare exactly.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// `tmpl` with its first "{}" replaced by `arg`; unchanged when it has none.
inline std::string fill(std::string_view tmpl, std::string_view arg) {
  std::string out(tmpl);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

}  // namespace common::text
