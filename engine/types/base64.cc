/*
 * Converts between raw bytes and padded Base64 text. Encoding packs three bytes at a time into
 * four symbols and pads a shorter tail. Decoding checks the whole text before it produces a byte,
 * so an error result never comes with partial output. Both directions share one alphabet, and the
 * reverse table is derived from it at compile time.
 */
#include "engine/types/base64.h"

#include <array>

namespace tessaloy::types {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unlisted bytes stay at -1, which decode reads as invalid; '=' is among them, so padding inside
// the body is rejected too.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<int, 256> kTable = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The unsigned cast matters where char is signed: a byte such as 0xFF would otherwise
  // sign-extend and corrupt the higher bits of v.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

common::Result<std::string, std::string> base64_decode(std::string_view text) {
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t pad = text.size() - body;
  for (std::size_t i = 0; i < body; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kTable[c] < 0) return common::Err{invalid_symbol(c, i)};
  }
  const std::size_t rem = body % 4;
  if (rem == 1) return common::Err{"Invalid input length: " + std::to_string(text.size())};
  // Reports the third '=': for "QQ===" the body is 2, so the offset is 4.
  if (pad > 2) return common::Err{invalid_symbol('=', body + 2)};
  if ((rem == 0 && pad != 0) || (rem != 0 && rem + pad != 4)) return common::Err{std::string("Invalid padding")};
  if (rem != 0) {
    unsigned char last = static_cast<unsigned char>(text[body - 1]);
    // The final symbol carries 4 unused bits when rem is 2 and 2 when it is 3, and they must be
    // zero. "QQ==" passes (Q is 16), while "QR==" fails (17 & 15 is 1).
    int mask = rem == 2 ? 0x0F : 0x03;
    if (kTable[last] & mask) return common::Err{"Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(body - 1) + "."};
  }
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Old high bits may fall off the unsigned accumulator; at most 12 pending bits matter.
    acc = (acc << 6) | static_cast<unsigned>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace tessaloy::types
