// The meaning of a number text: its significant digits and exponent, the service's checks
// with their messages, the canonical plain-decimal text and the 45-character sortable text
// whose byte order is the numeric order (the form of numbers in key columns).
//
// All routines are pure functions of their input text; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.h"
#include "common/result.h"
#include "common/text/literal.h"

namespace tessaloy::types {

// The value 0.d1d2...dn x 10^exponent. Digits are values 0..9, never starting or ending
// with 0; zero is no digits with exponent 0. The sign is not part of the parts.
struct NumberParts {
  std::vector<std::uint8_t> digits;
  std::int32_t exponent = 0;
  bool operator==(const NumberParts&) const = default;
};

// Splits a number text (no leading minus expected; other characters are skipped). An
// exponent that does not read counts as 0; one beyond the 32-bit range saturates, so it
// stays out of the valid range instead of turning into a small number.
NumberParts parse_number_parts(std::string_view text);

// A number text that breaks DynamoDB's number rules, with the service's message for it. The
// callers raise it as the Validation error of their own layer.
struct InvalidNumber {
  std::string text;
  // Where the message begins to quote the client's number text; npos when it quotes none.
  std::size_t quoted_at = std::string::npos;
  const std::string& message() const { return text; }
  // The client's text the message quotes; empty when it quotes none.
  std::string_view quoted() const {
    return quoted_at == std::string::npos ? std::string_view{} : std::string_view(text).substr(quoted_at);
  }
  // Failures are the same when they read the same.
  bool operator==(const InvalidNumber& o) const { return text == o.text; }
};

// DynamoDB's number rules: success, or the service's message.
common::Result<void, InvalidNumber> validate_dynamo_number(std::string_view text);

// The canonical plain-decimal text of a number text (expected valid).
std::string normalize_dynamo_number(std::string_view text);

// "0" or "-?[1-9][0-9]{0,37}": an integer already in its canonical text, as most stored
// numbers are, for which the routines here need not split the text into its parts.
bool is_canonical_integer(std::string_view text);

// The check of the attribute-value reader: success, or the reader's validation failure of
// the client's text.
common::Result<void, common::json::Error> validate_number_in_deser(std::string_view text);

// The 45-character sortable text of a number text (expected valid).
std::string normalize_number_for_sort(std::string_view text);

// The sortable text of zero: "1" and 44 "0".
const std::string& zero_encoding();

// Unicode white space trimmed from both ends (the characters with the White_Space
// property), used wherever number texts are trimmed.
std::string_view trim_unicode_whitespace(std::string_view text);

// The message texts of the number checks.
inline constexpr common::text::Literal kNotNumeric = "The parameter cannot be converted to a numeric value";
inline constexpr std::string_view kNumberEmptyMessage = common::text::joined<kNotNumeric>;
inline constexpr std::string_view kNumberNotNumericPrefix = common::text::joined<kNotNumeric, ": ">;
inline constexpr std::string_view kNumberTooPreciseMessage =
    "Attempting to store more than 38 significant digits in a Number";
// "Number {overflow}. Attempting to store a number with magnitude {larger} than supported range".
template <common::text::Literal Flow, common::text::Literal Side>
inline constexpr std::string_view kNumberOutOfRange =
    common::text::joined<"Number ", Flow, ". Attempting to store a number with magnitude ", Side, " than supported range">;
inline constexpr std::string_view kNumberOverflowMessage = kNumberOutOfRange<"overflow", "larger">;
inline constexpr std::string_view kNumberUnderflowMessage = kNumberOutOfRange<"underflow", "smaller">;

}  // namespace tessaloy::types
