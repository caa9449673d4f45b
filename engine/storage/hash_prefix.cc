#include "engine/storage/hash_prefix.h"

#include "common/text/ascii.h"
#include "common/crypto/digest.h"

#include <cctype>

namespace tessaloy::storage {

namespace {

// Precedes the key bytes in every digest; fixed for every table and database file.
constexpr std::string_view kHashConstant{"tessaloy", 8};

using common::text::is_ascii_space;
using common::text::is_digit;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hash_prefix_of_bytes(std::string_view key_bytes) {
  // Every item write hashes its key under the store's lock: one digest context per thread,
  // which finish() leaves ready for the next key, and hex of the three bytes the prefix uses.
  thread_local common::crypto::Hasher md5(common::crypto::Algorithm::kMd5);
  const std::string digest = md5.update(kHashConstant).update(key_bytes).finish();
  return common::crypto::to_hex(std::string_view(digest).substr(0, 3));
}

std::optional<MantissaExponent> extract_mantissa_and_exponent(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  MantissaExponent out;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') {
    out.negative = s[i] == '-';
    ++i;
  }
  std::string all;  // integer digits then fraction digits
  std::int64_t fraction_len = 0;
  bool any_digit = false;
  while (i < s.size() && is_digit(s[i])) all.push_back(s[i++]), any_digit = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) all.push_back(s[i++]), ++fraction_len, any_digit = true;
  }
  if (!any_digit) return std::nullopt;
  std::int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg_exp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg_exp = s[i++] == '-';
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      // Exponents this large are not numbers the engine stores; refuse rather than wrap.
      if (exp > 1'000'000'000'000LL) return std::nullopt;
      exp = exp * 10 + (s[i++] - '0');
    }
    if (neg_exp) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;  // zero
  std::string digits = all.substr(first);
  // E = n - s with s = fraction_len - exp, taken before trailing zeros are dropped (dropping
  // them lowers n and s alike).
  out.exponent = static_cast<std::int64_t>(digits.size()) - (fraction_len - exp);
  while (digits.back() == '0') digits.pop_back();
  out.digits = std::move(digits);
  return out;
}

std::string number_key_bytes(std::string_view number_text) {
  auto me = extract_mantissa_and_exponent(number_text);
  if (!me) return std::string(1, static_cast<char>(0x80));
  const std::int64_t e = me->exponent;
  const int p = (e % 2 != 0) ? 1 : 0;
  std::string digits = p ? "0" + me->digits : me->digits;
  if (digits.size() % 2 != 0) digits.push_back('0');
  const std::size_t pairs = digits.size() / 2;
  std::int64_t x = ((e + p) / 2 + 192) % 256;
  if (x < 0) x += 256;
  std::string out;
  out.push_back(static_cast<char>(me->negative ? 255 - x : x));
  for (std::size_t k = 0; k < pairs; ++k) {
    int v = (digits[2 * k] - '0') * 10 + (digits[2 * k + 1] - '0');
    out.push_back(static_cast<char>(me->negative ? 101 - v : v + 1));
  }
  if (me->negative && pairs <= 19) out.push_back(static_cast<char>(0x66));
  return out;
}

std::string compute_hash_prefix(const AttributeValue& v) {
  switch (v.kind()) {
    case types::Kind::S:
    case types::Kind::B:
      return hash_prefix_of_bytes(v.text());
    case types::Kind::N:
      return hash_prefix_of_bytes(number_key_bytes(v.text()));
    default:
      return hash_prefix_of_bytes({});
  }
}

std::optional<std::string> hash_prefix_of_key_string(std::string_view key) {
  if (key.substr(0, 2) == "S:") return hash_prefix_of_bytes(key.substr(2));
  if (key.substr(0, 2) == "B:") {
    std::string_view hex = key.substr(2);
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return hash_prefix_of_bytes(bytes);
  }
  return std::nullopt;
}

}  // namespace tessaloy::storage
