// Numbers that no i64, u64 or f64 holds exactly (integers beyond 64 bits, decimals with more
// digits than a double keeps) travel as their JSON text: a Value of the binary kind whose
// subtype marks it, holding the text's bytes. The text reader makes them, the writers write
// the text back unchanged, and converters turn them into DynamoDB number texts, so such a
// number passes through the program with every digit.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace common::json {

// The binary subtype that marks a number kept as text ('N').
inline constexpr std::uint64_t kExactNumberSubtype = 0x4E;

// A JSON number text as the most exact Value: u64 or i64 for integers that fit, f64 when the
// double has the same value as the text, else the kept text. `text` must be a JSON number;
// nullopt when strtod cannot read it at all.
std::optional<Value> number_from_text(std::string_view text);

// Whether `d` has exactly the value that the decimal number `text` writes (1.5e3 and 1500,
// 0.1 and the double nearest it as written shortest).
bool f64_holds(std::string_view text, double d);

Value exact_number(std::string_view text);

template <class V>
bool is_exact_number(const V& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kExactNumberSubtype;
}

// The kept text of an exact number (empty for any other value).
template <class V>
std::string exact_number_text(const V& v) {
  if (!is_exact_number(v)) return {};
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace common::json
