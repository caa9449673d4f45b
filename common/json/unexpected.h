// serde's wording for reading failures: what was found ("integer `7`", "string \"x\"",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map") and the templates
// "invalid type: {found}, expected {expected}" and their kin.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace common::json {

struct Unexpected {
  enum class Kind { Bool, Unsigned, Signed, Float, Str, Null, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;

  static Unexpected boolean(bool v) { Unexpected x; x.kind = Kind::Bool; x.b = v; return x; }
  static Unexpected unsigned_int(uint64_t v) { Unexpected x; x.kind = Kind::Unsigned; x.u = v; return x; }
  static Unexpected signed_int(int64_t v) { Unexpected x; x.kind = Kind::Signed; x.i = v; return x; }
  static Unexpected floating(double v) { Unexpected x; x.kind = Kind::Float; x.f = v; return x; }
  static Unexpected str(std::string v) { Unexpected x; x.kind = Kind::Str; x.s = std::move(v); return x; }
  static Unexpected null() { return Unexpected{}; }
  static Unexpected seq() { Unexpected x; x.kind = Kind::Seq; return x; }
  static Unexpected map() { Unexpected x; x.kind = Kind::Map; return x; }

  std::string describe() const;
};

// Rust's debug form of a string: quoted, with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_quote(std::string_view s);

std::string invalid_type_text(const Unexpected& found, std::string_view expected);
std::string invalid_value_text(const Unexpected& found, std::string_view expected);
std::string invalid_length_text(size_t len, std::string_view expected);
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);
// "unknown variant `X`, expected `A`" / "... `A` or `B`" / "... one of `A`, `B`, `C`".
std::string unknown_variant_text(std::string_view variant, std::span<const std::string_view> expected);

}  // namespace common::json
