#include "common/encoding/base64.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace common::encoding {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr char kInvalidSymbol[] = "Invalid symbol {}, offset {}.";
constexpr char kInvalidLength[] = "Invalid input length: {}";
constexpr char kInvalidLastSymbol[] = "Invalid last symbol {}, offset {}.";
constexpr char kInvalidPadding[] = "Invalid padding";

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kDecode = make_decode_table();

// Replaces each "{}" in `pattern` with the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::size_t> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out += std::to_string(*it++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

common::Err<std::string> invalid_symbol(std::size_t offset, unsigned char byte) {
  return common::Err{fill(kInvalidSymbol, {byte, offset})};
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kPad;
    out += kPad;
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kPad;
  }
  return out;
}

// The order of checks decides which fault is named when there are several:
//  1. a length leaving one byte over, whose last byte is neither a symbol nor "=", names that
//     byte (a stray trailing newline is the usual case);
//  2. every group before the final one is scanned in order; the first non-symbol is named
//     ("=" included, since padding may only end the text);
//  3. the final group (1 to 4 bytes) is scanned: "=" in its first two places, or a symbol after
//     "=", names the (first) "=";
//  4. a final group of a single symbol is a length fault;
//  5. symbols plus padding in the final group must make four;
//  6. the last symbol must leave the unused low bits zero.
common::Result<std::string, std::string> decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  if (n == 0) return out;

  const std::size_t rem = n % 4;
  if (rem == 1) {
    unsigned char last = in[n - 1];
    if (last != kPad && kDecode[last] == kInvalid) return invalid_symbol(n - 1, last);
  }
  // The final group is kept back even when complete, as it is the only one that may hold padding.
  const std::size_t body = n - rem - (rem == 0 ? 4 : 0);
  out.reserve(body / 4 * 3 + 3);

  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t m = kDecode[in[i + j]];
      if (m == kInvalid) return invalid_symbol(i + j, in[i + j]);
      v = (v << 6) | m;
    }
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }

  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    unsigned char b = in[body + k];
    if (b == kPad) {
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(body + first_pad, static_cast<unsigned char>(kPad));
    std::uint8_t m = kDecode[b];
    if (m == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[symbols++] = m;
  }

  if (symbols < 2) return common::Err{fill(kInvalidLength, {body + symbols})};
  if ((symbols + pads) % 4 != 0) return common::Err{std::string(kInvalidPadding)};

  std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                    (std::uint32_t{morsels[2]} << 6) | morsels[3];
  const std::size_t bytes = symbols * 6 / 8;  // 2 -> 1, 3 -> 2, 4 -> 3
  const std::uint32_t unused = (std::uint32_t{1} << (24 - bytes * 8)) - 1;
  if (v & unused) return common::Err{fill(kInvalidLastSymbol, {last_symbol, body + symbols - 1})};
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace common::encoding
