// Small text helpers that many files need alike. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace common::text {

// An ASCII digit, whatever the locale.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One of the six bytes the C locale counts as white space: space, \t, \n, \v, \f and \r.
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The same set without the vertical tab: space, \t, \n, \f and \r (the blanks of grammars
// such as PartiQL's, which do not count \v).
inline bool is_ascii_space_except_vtab(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `text` without the ASCII white space (`is_ascii_space`) at either end.
inline std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// `text` without the spaces and tabs at either end (the blanks HTTP allows around a header's
// value).
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `text` with its ASCII letters lower-cased; other bytes (UTF-8 included) stay as they are.
inline std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `c` upper-cased when an ASCII letter, otherwise unchanged.
inline char to_upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with its ASCII letters upper-cased; other bytes (UTF-8 included) stay as they are.
inline std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper_ascii(c);
  return out;
}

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

// `tmpl` with its "{}" placeholders replaced by `args` in order; placeholders beyond the
// last argument stay as they are, and nothing an argument holds is read as a placeholder.
inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

// The parts in order, each after the first preceded by `separator`.
inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace common::text
