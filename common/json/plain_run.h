// The scan that both the JSON reader and writer make over string text: where its plain run
// ends, at a quote, a backslash or a control character (what a JSON string escapes); and
// the plain strings that scans of whole texts take as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/encoding/utf8.h"

namespace common::json::detail {

inline bool needs_escape_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The index of the first byte at or after `i` that ends a plain run, or the text's size:
// eight bytes at a time, then one by one.
inline std::size_t plain_run_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    // A byte is flagged when it is below 0x20, or equal to '"' or '\\' (each test sets the
    // byte's high bit; bytes of 0x80 and above never count).
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t flagged = ((w - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~w & kHighs;
    if (flagged) break;
    i += 8;
  }
  while (i < n && !needs_escape_stop(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The text of the JSON string whose opening quote is at `i`, when nothing in it is escaped
// and its bytes are UTF-8 (it then reads as it stands), with `i` moved past its closing
// quote; nullopt otherwise, `i` unchanged. For scans that take only such strings.
inline std::optional<std::string_view> plain_string_at(std::string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const std::size_t end = plain_run_end(text, i + 1);
  if (end >= text.size() || text[end] != '"') return std::nullopt;
  std::string_view s = text.substr(i + 1, end - i - 1);
  if (!common::encoding::is_valid_utf8(s)) return std::nullopt;
  i = end + 1;
  return s;
}

}  // namespace common::json::detail
