// Small text helpers shared by the importer's modules (internal; no state).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expressions/utf8.h"

namespace tessaloy::import::text {

// The pattern with each "{}" replaced by the next argument, in order.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto it = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The number of Unicode scalar values of a UTF-8 text, or none when it is not valid UTF-8.
inline std::optional<std::size_t> char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = expressions::utf8::decode(s, i, cp);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return count;
}

inline bool valid_utf8(std::string_view s) { return char_count(s).has_value(); }

// Why a file (or one of its lines) that is not UTF-8 does not read.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace tessaloy::import::text
