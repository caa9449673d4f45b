/*
 * Reads number texts digit by digit and never through floating point, so that up to 38 significant
 * digits stay exact. The validators, the plain-text writer and the sort-key writer each try a
 * short way for ordinary integers first; other texts are trimmed and split by parse_number_parts
 * into digits and an exponent. The range checks and both output forms are then worked out from
 * those parts. The two writers report no errors, so a text has to pass a validator before its
 * output means anything.
 */
#include "engine/types/number.h"

#include <algorithm>
#include <limits>

#include "common/json/error.h"
#include "common/text/ascii.h"
#include "engine/types/read_fault.h"

namespace tessaloy::types {

namespace {

// Decodes the UTF-8 code point starting at `i`; returns its length (1 for a stray byte).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  // The count of leading one bits in the first byte gives the length. A stray continuation byte or
  // a sequence cut off by the end of the text counts as one byte, so a caller moves forward and no
  // read passes the end.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    cp = c;
    return 1;
  }
  // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

using common::text::is_digit;

// Reads "[+-]?[0-9]+" as an exponent, saturating far beyond the 32-bit range.
bool read_exponent(std::string_view t, std::int64_t& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return false;
  // Capping at each step keeps v * 10 + 9 far inside 64 bits however many digits follow, and 2^40
  // is still well beyond the 32-bit range the caller clamps to.
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return false;
    v = std::min(kCap, v * 10 + (t[i] - '0'));
  }
  out = neg ? -v : v;
  return true;
}

// "-?[0-9]{1,38}": an integer no wider than the precision limit. Every such text is a valid
// number whatever its leading or trailing zeros, so the full check can be skipped; stored
// items and keys are mostly of this form.
bool is_short_integer(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty() || t.size() > 38) return false;
  for (char c : t)
    if (!is_digit(c)) return false;
  return true;
}

// A strict decimal: digits with at most one point (at least one digit), then optionally
// "e"/"E", an optional sign and at least one digit.
bool is_plain_decimal(std::string_view t) {
  std::size_t i = 0, digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (is_digit(t[i])) {
      ++digits;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // "5." and ".5" pass, while "." alone and the empty text stop here.
  if (digits == 0) return false;
  if (i == t.size()) return true;
  if (t[i] != 'e' && t[i] != 'E') return false;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!is_digit(t[i])) return false;
  return true;
}

// Folds only the first argument, so the second must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The floating-point literal syntax of the reader's first check: an optional sign, then
// inf, infinity or nan in any case, or a mantissa with an optional exponent.
bool is_float_literal(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (iequals(t, "inf") || iequals(t, "infinity") || iequals(t, "nan")) return true;
  return is_plain_decimal(t);
}

// Takes off one minus at most: "--5" becomes "-5", which is_plain_decimal then refuses.
std::string_view strip_minus(std::string_view t, bool& negative) {
  negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  return t;
}

// For valid numbers the exponent field runs from 4871 to 5128 and is four digits wide already.
std::string padded4(std::int64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(s, begin, cp);
    if (!is_unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // A code point has at most three continuation bytes, so the step back covers no more than four
    // bytes. For U+3000, stored as E3 80 80, it stops at E3.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    char32_t cp;
    std::size_t len = decode_utf8(s, start, cp);
    // The decoded sequence must end exactly at the current end; otherwise the bytes are malformed
    // and trimming stops rather than cutting into them.
    if (start + len != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

NumberParts parse_number_parts(std::string_view text) {
  std::string_view mantissa = text;
  std::int64_t exp = 0;
  // The first e or E ends the mantissa. "1e5-3" splits into "1" and "5-3", which does not read, so
  // the exponent counts as 0; refusing such a text is the validator's work.
  auto e = std::find_if(text.begin(), text.end(), [](char c) { return c == 'e' || c == 'E'; });
  if (e != text.end()) {
    std::size_t p = static_cast<std::size_t>(e - text.begin());
    mantissa = text.substr(0, p);
    if (!read_exponent(text.substr(p + 1), exp)) exp = 0;
  }
  std::size_t dot = mantissa.find('.');
  std::string_view int_part = dot == std::string_view::npos ? mantissa : mantissa.substr(0, dot);
  std::string_view frac_part = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);

  NumberParts parts;
  parts.digits.reserve(mantissa.size());
  // Counts the digits before the point, leading zeros included, since this fixes where the point
  // stands in the joined digits.
  std::int64_t int_digits = 0;
  for (char c : int_part)
    if (is_digit(c)) {
      parts.digits.push_back(static_cast<std::uint8_t>(c - '0'));
      ++int_digits;
    }
  for (char c : frac_part)
    if (is_digit(c)) parts.digits.push_back(static_cast<std::uint8_t>(c - '0'));

  auto first = std::find_if(parts.digits.begin(), parts.digits.end(), [](std::uint8_t d) { return d != 0; });
  // Zero drops its exponent too, so "0e99999999999" and "0" give equal parts.
  if (first == parts.digits.end()) return NumberParts{};
  std::int64_t leading = first - parts.digits.begin();
  auto last = std::find_if(parts.digits.rbegin(), parts.digits.rend(), [](std::uint8_t d) { return d != 0; });
  // The tail goes first: erasing from a vector invalidates iterators from that place onwards, so
  // first survives this erase, while last.base() would not survive the other one.
  parts.digits.erase(last.base(), parts.digits.end());
  parts.digits.erase(parts.digits.begin(), first);

  // Moves the point to just before the first nonzero digit. "0.001" has one integer digit and
  // three leading zeros, so 0 + 1 - 3 = -2, meaning 0.1 x 10^-2.
  std::int64_t adjusted = exp + int_digits - leading;
  adjusted = std::clamp<std::int64_t>(adjusted, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max());
  parts.exponent = static_cast<std::int32_t>(adjusted);
  return parts;
}

common::Result<void, InvalidNumber> validate_dynamo_number(std::string_view text) {
  if (is_short_integer(text)) return {};
  std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return common::Err{InvalidNumber{std::string(kNumberEmptyMessage)}};
  // Records the length of the prefix as the place where the quoted text begins, so that quoted()
  // can return the client's part alone.
  auto not_numeric = [](std::string_view named) {
    return common::Err{InvalidNumber{std::string(kNumberNotNumericPrefix) + std::string(named), kNumberNotNumericPrefix.size()}};
  };
  if (trimmed == "-") return not_numeric(trimmed);
  bool negative;
  std::string_view body = strip_minus(trimmed, negative);
  // Anything but a plain decimal with an optional exponent ("5+", "1.2.3", "1e5-3") is not
  // a number, however its digits could be read.
  if (!is_plain_decimal(body)) return not_numeric(trimmed);
  NumberParts parts = parse_number_parts(body);
  // Zero leaves before the range checks, whatever exponent was written.
  if (parts.digits.empty()) return {};
  // Zeros at both ends are gone by now, so 38 digits followed by five zeros still pass.
  if (parts.digits.size() > 38)
    return common::Err{InvalidNumber{std::string(kNumberTooPreciseMessage)}};
  // The exponent belongs to the form 0.d1d2..., one more than in scientific notation: 9.9E+125 has
  // 126 and passes, 1e126 has 127 and fails. At the low end 1e-130 has -129 and passes.
  if (parts.exponent > 126)
    return common::Err{InvalidNumber{std::string(kNumberOverflowMessage)}};
  if (parts.exponent < -129)
    return common::Err{InvalidNumber{std::string(kNumberUnderflowMessage)}};
  return {};
}

bool is_canonical_integer(std::string_view text) {
  if (text == "0") return true;
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  // The first digit must be 1 to 9, which rules out "007" and also "-0", whose canonical text is
  // "0".
  return !text.empty() && text[0] >= '1' && text[0] <= '9' && is_short_integer(text);
}

std::string normalize_dynamo_number(std::string_view text) {
  if (is_canonical_integer(text)) return std::string(text);
  std::string_view t = trim_unicode_whitespace(text);
  if (t.empty()) return "0";
  bool negative = false;
  if (t[0] == '-') {
    negative = true;
    t.remove_prefix(1);
  } else {
    while (!t.empty() && t[0] == '+') t.remove_prefix(1);
  }
  NumberParts parts = parse_number_parts(t);
  // Returns before the sign is written, so "-0.000" becomes "0".
  if (parts.digits.empty()) return "0";
  std::string out;
  const std::int64_t n = static_cast<std::int64_t>(parts.digits.size());
  const std::int64_t e = parts.exponent;
  out.reserve(static_cast<std::size_t>(n + (e < 0 ? -e : e) + 3));
  if (negative) out.push_back('-');
  auto digit = [&](std::int64_t i) { return static_cast<char>('0' + parts.digits[static_cast<std::size_t>(i)]); };
  // The point falls before all the digits: 0.001 has the digit 1 and exponent -2, giving "0.", two
  // zeros and "1". In the next branch it falls among them (123.45 has exponent 3), and in the last
  // one zeros fill up to it (1E+3 has one digit and exponent 4, so three zeros).
  if (e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    for (std::int64_t i = 0; i < n; ++i) out.push_back(digit(i));
  } else if (e < n) {
    for (std::int64_t i = 0; i < e; ++i) out.push_back(digit(i));
    out.push_back('.');
    for (std::int64_t i = e; i < n; ++i) out.push_back(digit(i));
  } else {
    for (std::int64_t i = 0; i < n; ++i) out.push_back(digit(i));
    out.append(static_cast<std::size_t>(e - n), '0');
  }
  return out;
}

common::Result<void, common::json::Error> validate_number_in_deser(std::string_view text) {
  using common::json::Error;
  constexpr auto kBad = static_cast<std::uint8_t>(ReadFault::kBadNumber);
  // Tested before trimming, so only a truly empty text gets this message; one of spaces alone
  // fails the literal check below and is quoted.
  if (text.empty()) return common::Err{Error::validation(std::string(kNumberEmptyMessage), kBad)};
  if (is_short_integer(text)) return {};
  std::string_view trimmed = trim_unicode_whitespace(text);
  bool has_e = trimmed.find_first_of("eE") != std::string_view::npos;
  // A failure here quotes the text as it came, spaces included. A malformed text containing an e
  // goes on to the second check, which quotes it trimmed; "inf" and "+5" pass as literals and are
  // refused there too.
  if (!is_float_literal(trimmed) && !has_e)
    return common::Err{Error::validation(std::string(kNumberNotNumericPrefix) + std::string(text), kBad, text)};
  if (auto r = validate_dynamo_number(text); !r)
    return common::Err{Error::validation(r.error().message(), kBad, r.error().quoted())};
  return {};
}

// The class byte "1" places zero between negative numbers ("0") and positive ones ("2"). The
// string is built once, and the reference stays valid until the program ends.
const std::string& zero_encoding() {
  static const std::string zero = "1" + std::string(44, '0');
  return zero;
}

std::string normalize_number_for_sort(std::string_view text) {
  // "0" is kept out because the loop that drops trailing zeros relies on a nonzero first digit to
  // stop.
  if (text != "0" && is_canonical_integer(text)) {
    // The digits as they stand, without trailing zeros, and an exponent of their count.
    const bool negative = text[0] == '-';
    const std::string_view body = negative ? text.substr(1) : text;
    std::size_t n = body.size();
    while (body[n - 1] == '0') --n;
    // A class byte, four exponent digits (the exponent is 1..38, so always four) and forty
    // digits, nines' complements for a negative number.
    const auto e = static_cast<int>(body.size());
    // A greater magnitude must sort lower among negatives, so the exponent is subtracted: -100 has
    // exponent 3 and gets 4996, below the 4998 of -1.
    int exponent = negative ? 4999 - e : e + 5000;
    char out[45];
    out[0] = negative ? '0' : '2';
    for (int k = 4; k >= 1; --k, exponent /= 10) out[k] = static_cast<char>('0' + exponent % 10);
    for (std::size_t j = 0; j < 40; ++j) {
      const char d = j < n ? body[j] : '0';
      out[5 + j] = negative ? static_cast<char>('9' - (d - '0')) : d;
    }
    // The buffer has no terminating null, so the length is passed.
    return std::string(out, sizeof out);
  }
  std::string_view t = trim_unicode_whitespace(text);
  // Catches the common spellings of zero; others, such as "-0.000", are found by their empty
  // digits below.
  if (t.empty() || t == "0" || t == "-0" || t == "0.0") return zero_encoding();
  bool negative;
  std::string_view body = strip_minus(t, negative);
  NumberParts parts = parse_number_parts(body);
  if (parts.digits.empty()) return zero_encoding();
  // The fill stands for the zeros after the last digit, which become nines under the complement.
  // Valid numbers have at most 38 digits, so all of them fit in the 40 places.
  std::string digits(40, negative ? '9' : '0');
  for (std::size_t j = 0; j < 40 && j < parts.digits.size(); ++j)
    digits[j] = static_cast<char>('0' + (negative ? 9 - parts.digits[j] : parts.digits[j]));
  std::int64_t e = parts.exponent;
  std::string out = negative ? "0" + padded4(4999 - e) : "2" + padded4(e + 5000);
  out += digits;
  return out;
}

}  // namespace tessaloy::types
