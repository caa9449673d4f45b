/*
 * Turns a value tree into JSON text by appending to a string. The compact and the pretty writer
 * each recurse through objects and arrays and share write_scalar for the leaves, which passes
 * strings and numbers on to the public writers. The tree code is templated so that Value and
 * OrderedValue use the same bodies, and members come out in the container's own iteration order.
 * Recursion goes as deep as the tree is nested.
 */
#include "common/json/writer.h"

#include "common/json/exact_number.h"
#include "common/json/plain_run.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace common::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0 = no escape, otherwise the character after the backslash ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

template <class V>
void write_value(std::string& out, const V& v);

template <class V>
void write_pretty(std::string& out, const V& v, int indent);

// `indent` counts levels, not spaces: level 2 gives a line break and four spaces.
void newline_indent(std::string& out, int indent) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * 2, ' ');
}

template <class V>
void write_scalar(std::string& out, const V& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.append("null");
      break;
    case nlohmann::json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      break;
    case nlohmann::json::value_t::number_integer:
      write_i64(out, v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      write_u64(out, v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      write_f64(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      write_string(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      // Only a number kept as text has a JSON form; other bytes never come from JSON.
      if (is_exact_number(v)) {
        const auto& bytes = v.get_binary();
        // The held text goes out unquoted and unescaped, so its digits never pass through a double
        // and lose no precision.
        out.append(bytes.begin(), bytes.end());
      } else {
        out.append("null");
      }
      break;
    // Objects and arrays would end here and write nothing; both callers branch on them before
    // calling.
    default:
      break;
  }
}

template <class V>
void write_value(std::string& out, const V& v) {
  if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, it.key());
      out.push_back(':');
      write_value(out, it.value());
    }
    out.push_back('}');
  } else if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, e);
    }
    out.push_back(']');
  } else {
    write_scalar(out, v);
  }
}

template <class V>
void write_pretty(std::string& out, const V& v, int indent) {
  if (v.is_object()) {
    // Returning early keeps an empty object on one line; the general path would put a line break
    // between the braces.
    if (v.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      newline_indent(out, indent + 1);
      write_string(out, it.key());
      out.append(": ");
      write_pretty(out, it.value(), indent + 1);
    }
    newline_indent(out, indent);
    out.push_back('}');
  } else if (v.is_array()) {
    if (v.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      newline_indent(out, indent + 1);
      write_pretty(out, e, indent + 1);
    }
    newline_indent(out, indent);
    out.push_back(']');
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  // Room for the text and its two quotes; each escape needs more, and the string grows for it.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  // `start` is the first byte not yet copied. Plain bytes are appended in one piece when an escape
  // or the end is reached: for a"b the quote at index 1 flushes a, writes \" and moves `start` to
  // 2, and the final append adds b.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    i = detail::plain_run_end(s, i);
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The entry is pushed without a check for 0, so plain_run_end must stop only at bytes that
    // kEscape covers.
    char esc = kEscape[c];
    out.append(s.data() + start, i - start);
    out.push_back('\\');
    out.push_back(esc);
    if (esc == 'u') {
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

void write_i64(std::string& out, int64_t v) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
  // out of room and its error code is not looked at.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  if (d == 0) {
    // Both zeros compare equal to 0, so the sign has to be read from the sign bit.
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form ("d.ddde±XX"), then laid out the way
  // ryu (and so serde_json) lays them out.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over first.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  char digits[24];
  int length = 0;
  for (char c : mant) {
    if (c != '.') digits[length++] = c;
  }
  // value = 0.d1d2...dn * 10^kk
  int kk = exp10 + 1;
  if (negative) out.push_back('-');
  // kk is where the decimal point falls among the digits. Whole values: 1200 has digits 12 and kk
  // 4, so two zeros and ".0" follow. 1e15 has kk 16 and still fits; 1e16 has 17 and takes the
  // exponent form.
  if (length <= kk && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<size_t>(kk - length), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 123.4 has digits 1234 and kk 3. At least one digit is
    // left after it, since the branch above took length <= kk.
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    // Small values: 0.0015 has digits 15 and kk -2, so two zeros stand between the point and the
    // digits. The smallest kk here is -4, as for 0.00001.
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    // One digit before the point, so the exponent is kk - 1: 1.5e-7 has kk -6. write_i64 adds
    // neither a plus nor padding zeros.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    write_i64(out, kk - 1);
  }
}

void write(std::string& out, const Value& v) { write_value(out, v); }
void write(std::string& out, const OrderedValue& v) { write_value(out, v); }

std::string to_string(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string to_string(const OrderedValue& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string to_string_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

std::string to_string_pretty(const OrderedValue& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

}  // namespace common::json
