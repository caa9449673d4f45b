// Decimal: the project's exact decimal number, for comparisons and arithmetic on number
// texts (expressions, number sets, updates).
//
// The value is (-1)^negative x coefficient x 10^exponent, kept normalised: the coefficient
// has no trailing zeros and zero is held as coefficient 0, exponent 0, not negative. Every
// valid DynamoDB number (up to 38 significant digits) fits the coefficient without a heap
// allocation; sums and differences keep every digit and have no length limit.
//
// Plain values; safe to use from any thread.
#pragma once

#include <cstdint>
#include <compare>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

#include "common/result.h"

namespace tessaloy::types {

class Decimal {
 public:
  using Coefficient = boost::multiprecision::cpp_int;

  Decimal() = default;

  // Parses a decimal text: an optional sign, digits with at most one point (at least one
  // digit), and an optional exponent ("e" or "E", an optional sign, digits). No white
  // space. Fails with "Failed to parse empty string", "invalid digit found in string" or,
  // for an exponent beyond a million, "exponent out of range".
  static common::Result<Decimal, std::string> parse(std::string_view text);

  // Builds from a signed integer.
  static Decimal from_int(std::int64_t value);

  bool is_zero() const { return coefficient_ == 0; }
  bool is_negative() const { return negative_; }
  const Coefficient& coefficient() const { return coefficient_; }
  std::int64_t exponent() const { return exponent_; }
  // Number of significant digits (0 for zero).
  std::size_t digit_count() const { return digits_; }

  Decimal operator-() const;
  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;

  std::strong_ordering operator<=>(const Decimal& other) const;
  bool operator==(const Decimal& other) const;

  // Plain positional text with no exponent: "-" for negatives, no leading zeros other
  // than the one before the point of a number below one, no trailing fraction zeros;
  // zero is "0". The same text as normalize_dynamo_number gives for a valid number.
  std::string to_plain_string() const;

 private:
  Decimal(bool negative, Coefficient coefficient, std::int64_t exponent);
  void normalise();

  bool negative_ = false;
  Coefficient coefficient_ = 0;
  std::int64_t exponent_ = 0;
  std::size_t digits_ = 0;  // significant digits of the coefficient
};

}  // namespace tessaloy::types
