// The error of every JSON reading failure, with serde_json's wording. A failure while
// reading text carries the position at which it was found: line from 1, column = bytes of
// that line consumed so far. Failures while reading an already parsed value carry none.
//
// Besides its text, a failure says what it is (`fault`), what the reader was asked for
// (`expected`, and the declared wire class when that was a record) and what it met instead
// (`found`), so that callers choose their answer from these and never from the wording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/unexpected.h"

namespace common::json {

enum class Fault : std::uint8_t {
  Syntax,          // not JSON: one of the fixed texts below
  InvalidType,     // a value of another shape than the one asked for
  InvalidValue,    // a value of the right shape out of the type's range
  InvalidLength,   // an array form of a record with too few members
  MissingField,    // a required member absent
  DuplicateField,  // a member given twice
  UnknownVariant,  // a text naming none of an enum's variants
  Validation,      // well-formed, but breaks a rule of the request: the message is the client's text
  Other,           // a failure some other reader reported, in its words and of its own kind (`own`)
};

// What a reader was asked for, as far as a failure's answer depends on it.
enum class Shape : std::uint8_t { Other, Text, Boolean, Long, Sequence, Map, Record };

// The expectation of one read: serde's text ("a string", "u32", "struct X"), its shape and,
// for a record that declares one, its class on the wire.
struct Expected {
  std::string_view text;
  Shape shape = Shape::Other;
  std::string_view record_class{};

  constexpr Expected(const char* t) : text(t) {}
  constexpr Expected(std::string_view t, Shape s, std::string_view cls = {}) : text(t), shape(s), record_class(cls) {}
};

// One pointer wide: reading code returns a Result<T, Error> from every call, and a success
// pays for the size of the failure it might have been. What a failure says lives in a part
// made only when one happens; a default-made Error is a failure of no kind without text.
class Error {
 public:
  Error() = default;
  Error(const Error& o) : d_(o.d_ ? std::make_unique<Detail>(*o.d_) : nullptr) {}
  Error(Error&&) noexcept = default;
  Error& operator=(const Error& o) {
    if (this != &o) d_ = o.d_ ? std::make_unique<Detail>(*o.d_) : nullptr;
    return *this;
  }
  Error& operator=(Error&&) noexcept = default;
  ~Error() = default;

  // The text without the position.
  const std::string& message() const { return d_ ? d_->message : empty_message(); }
  // From 1; 0: no position.
  std::uint32_t line() const { return d_ ? d_->line : 0; }
  std::uint32_t column() const { return d_ ? d_->column : 0; }
  bool positioned() const { return line() != 0; }
  void set_position(std::uint32_t line, std::uint32_t column);

  Fault fault() const { return d_ ? d_->fault : Fault::Other; }
  Shape expected() const { return d_ ? d_->expected : Shape::Other; }
  // Of the record expected, when it declares one.
  std::string_view record_class() const { return d_ ? d_->record_class : std::string_view{}; }
  // InvalidType and InvalidValue: what was met, and whether it was `true` (for a boolean).
  bool has_found() const { return d_ && d_->has_found; }
  Unexpected::Kind found() const { return d_ ? d_->found : Unexpected::Kind::Null; }
  bool found_true() const { return d_ && d_->found_true; }
  // What the failure quotes of the client's own text, as its message words it: the string
  // met (its description, as found_text()), the variant named, the text refused; empty when
  // it quotes none. A caller that tells failures apart by words the client may have typed
  // looks here, and never at the rest of the text.
  std::string_view quoted() const;
  // Fault::Other and Fault::Validation: the kind of failure as the reader that raised it numbers
  // its kinds (0: none).
  std::uint8_t own() const { return d_ ? d_->own : 0; }

  // The description of what was met ("string \"x\"", "integer `5`"), as the message words it.
  std::string_view found_text() const;
  // "{message} at line {line} column {column}", or the message alone without a position; a
  // validation failure reads "VALIDATION:{message}".
  std::string to_string() const;

  // A failure of another reader, of that reader's kind `own`, worded `text`.
  static Error other(std::string text, std::uint8_t own);
  static Error validation(std::string message);
  // A validation failure of another reader, of that reader's kind `own`, whose message quotes
  // the client's text `quoted`.
  static Error validation(std::string message, std::uint8_t own, std::string_view quoted = {});
  static Error syntax(std::string message);
  static Error invalid_type(Unexpected found, const Expected& expected);
  static Error invalid_value(Unexpected found, const Expected& expected);
  static Error invalid_length(size_t length, const Expected& expected);
  static Error missing_field(std::string_view member);
  static Error duplicate_field(std::string_view member);
  static Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

 private:
  struct Detail {
    std::string message;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string_view record_class{};
    Fault fault = Fault::Other;
    Shape expected = Shape::Other;
    bool has_found = false;
    Unexpected::Kind found = Unexpected::Kind::Null;
    bool found_true = false;
    // What an unknown variant or a validation failure quotes of the client's text.
    std::string quoted;
    // The length of the found description inside the message.
    std::uint32_t found_length = 0;
    std::uint8_t own = 0;
  };

  static const std::string& empty_message();
  static Error with_text(std::string message, Fault fault);
  static Error with_found(std::string (*text)(const Unexpected&, std::string_view), Fault fault,
                          const Unexpected& found, const Expected& expected);

  std::unique_ptr<Detail> d_;
};

// An error equals the text it reads as (to_string()).
bool operator==(const Error& e, std::string_view text);
std::ostream& operator<<(std::ostream& os, const Error& e);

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

// How the text form of a validation failure (to_string()) begins.
inline constexpr std::string_view kValidationMarker = "VALIDATION:";

}  // namespace common::json
