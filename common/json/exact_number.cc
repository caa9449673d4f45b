#include "common/json/exact_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/json/writer.h"

namespace common::json {

namespace {

// A decimal text as sign, significant digits (no leading or trailing zeros) and the power of
// ten of the last digit; zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const Decimal& o) const {
    if (digits.empty() && o.digits.empty()) return true;
    return negative == o.negative && digits == o.digits && exponent == o.exponent;
  }
};

std::optional<Decimal> decimal_of(std::string_view t) {
  Decimal d;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) d.negative = t[i++] == '-';
  long long point_shift = 0;
  bool seen_point = false;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (seen_point) --point_shift;
      if (c == '0' && d.digits.empty()) continue;
      d.digits.push_back(c);
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    if (i >= t.size()) return std::nullopt;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (i != t.size()) return std::nullopt;
  // Digits after the first significant one that were skipped as leading zeros do not exist;
  // the exponent counts from the last digit kept, so trailing zeros move into it.
  long long trailing = 0;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++trailing;
  }
  d.exponent = exp + point_shift + trailing;
  return d;
}

}  // namespace

bool f64_holds(std::string_view text, double d) {
  if (!std::isfinite(d)) return false;
  std::string shortest;
  write_f64(shortest, d);
  auto a = decimal_of(text);
  auto b = decimal_of(shortest);
  return a && b && *a == *b;
}

Value exact_number(std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kExactNumberSubtype);
}

std::optional<Value> number_from_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text[0] == '-') {
    int64_t v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) return Value(v);
  } else {
    uint64_t v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) return Value(v);
  }
  std::string buf(text);
  char* end = nullptr;
  double d = std::strtod(buf.c_str(), &end);
  if (end == buf.c_str()) return std::nullopt;
  if (f64_holds(text, d)) return Value(d);
  if (!decimal_of(text)) return std::nullopt;
  return exact_number(text);
}

}  // namespace common::json
