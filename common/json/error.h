// The error of every JSON reading failure, with serde_json's wording. A failure while
// reading text carries the position at which it was found: line from 1, column = bytes of
// that line consumed so far. Failures while reading an already parsed value carry none.
#pragma once

#include <cstddef>
#include <string>

namespace common::json {

struct Error {
  std::string message;  // the text without the position
  size_t line = 0;      // 0: no position
  size_t column = 0;

  bool positioned() const { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string to_string() const;
};

// The fixed texts of the reader.
namespace msg {
inline constexpr const char* kEofWhileParsingList = "EOF while parsing a list";
inline constexpr const char* kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr const char* kEofWhileParsingString = "EOF while parsing a string";
inline constexpr const char* kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedSomeIdent = "expected ident";
inline constexpr const char* kExpectedSomeValue = "expected value";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidUnicodeCodePoint = "invalid unicode code point";
inline constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kKeyMustBeAString = "key must be a string";
inline constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kRecursionLimitExceeded = "recursion limit exceeded";
}  // namespace msg

}  // namespace common::json
