/*
 * Turns what a JSON reader found, and what it wanted, into serde-style message text. The invalid
 * type and invalid value builders get the found part from describe(), which passes string contents
 * through debug_quote; the other builders insert names and lengths directly. These functions keep
 * no state and add no position.
 */
#include "common/json/unexpected.h"

#include <cstdio>

#include "common/json/writer.h"

namespace common::json {

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, pass
  // the c < 0x20 test and be escaped. As it is, UTF-8 sequences are copied through byte by byte.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string Unexpected::describe() const {
  std::string out;
  switch (kind) {
    case Kind::Bool:
      return b ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(u) + "`";
    case Kind::Signed:
      return "integer `" + std::to_string(i) + "`";
    case Kind::Float:
      out = "floating point `";
      write_f64(out, f);
      out += "`";
      return out;
    case Kind::Str:
      return "string " + debug_quote(s);
    case Kind::Null:
      return "null";
    case Kind::Seq:
      return "sequence";
    case Kind::Map:
      return "map";
  }
  // Reached only when kind holds none of the enumerators; the text is then empty.
  return out;
}

std::string invalid_type_text(const Unexpected& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

std::string invalid_value_text(const Unexpected& found, std::string_view expected) {
  return "invalid value: " + found.describe() + ", expected " + std::string(expected);
}

std::string invalid_length_text(size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field_text(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

// The name goes between backticks unescaped, unlike a string in describe(). The opening text ends
// in a comma and space, which both the empty-list ending and the "expected" endings continue.
std::string unknown_variant_text(std::string_view variant, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(variant) + "`, ";
  if (expected.empty()) return out + "there are no variants";
  out += "expected ";
  if (expected.size() == 1) return out + "`" + std::string(expected[0]) + "`";
  if (expected.size() == 2)
    return out + "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  out += "one of ";
  for (size_t i = 0; i < expected.size(); ++i) {
    // Separator before all but the first name; no "or" precedes the last, unlike the two-name
    // form.
    if (i) out += ", ";
    out += "`" + std::string(expected[i]) + "`";
  }
  return out;
}

}  // namespace common::json
