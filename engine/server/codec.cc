#include "engine/server/codec.h"

#include <cstdint>
#include <utility>

#include "common/text/ascii.h"
#include "engine/server/wire_texts.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::server {

namespace {

using common::json::Error;
using common::json::Fault;
using common::json::Shape;
using common::json::Unexpected;
using errors::TessaloyError;

constexpr std::string_view kAtLine = " at line ";
constexpr std::string_view kExpectedSeparator = ", expected ";

using namespace wire_texts;  // the failure texts the pre-validation shares

using common::text::contains;
using common::text::fill;
using common::text::trim_ascii_space;

// What a failure met, as the answers tell values apart.
enum class Found { None, True, False, Integer, Decimal, String, Object, Array };

Found found_of(const Error& e) {
  switch (e.found()) {
    case Unexpected::Kind::Bool: return e.found_true() ? Found::True : Found::False;
    case Unexpected::Kind::Unsigned:
    case Unexpected::Kind::Signed: return Found::Integer;
    case Unexpected::Kind::Float: return Found::Decimal;
    case Unexpected::Kind::Str: return Found::String;
    case Unexpected::Kind::Seq: return Found::Array;
    case Unexpected::Kind::Map: return Found::Object;
    case Unexpected::Kind::Null: return Found::None;
  }
  return Found::None;
}

// The answer to a value of the wrong shape, when the service has one for the pair.
std::optional<std::string> mismatch_message(Shape x, Found f, std::string_view record_class) {
  switch (x) {
    case Shape::Sequence:
      return std::string(f == Found::Object ? kStartOfStructure : kUnexpectedFieldType);
    case Shape::Text:
      switch (f) {
        case Found::True: return fill(kTrueTemplate, kTypeString);
        case Found::False: return fill(kFalseTemplate, kTypeString);
        case Found::Decimal: return fill(kDecimalTemplate, kTypeString);
        case Found::Integer: return fill(kNumberTemplate, kTypeString);
        case Found::Array: return fill(kJavaLangTemplate, kTypeString);
        case Found::Object: return std::string(kStartOfStructure);
        default: return std::nullopt;
      }
    case Shape::Boolean:
      switch (f) {
        case Found::String: return std::string(kUnexpectedToken);
        case Found::Decimal: return fill(kDecimalTemplate, kTypeBoolean);
        case Found::Integer: return fill(kNumberTemplate, kTypeBoolean);
        case Found::Array: return fill(kJavaLangTemplate, kTypeBoolean);
        case Found::Object: return std::string(kStartOfStructure);
        default: return std::nullopt;
      }
    case Shape::Long:
      switch (f) {
        case Found::String: return fill(kStringValueTemplate, kTypeLong);
        case Found::True: return fill(kTrueTemplate, kTypeLong);
        case Found::False: return fill(kFalseTemplate, kTypeLong);
        case Found::Array: return fill(kJavaLangTemplate, kTypeLong);
        case Found::Object: return std::string(kStartOfStructure);
        default: return std::nullopt;
      }
    case Shape::Record:
      if (f == Found::Array) {
        if (!record_class.empty()) return fill(kCollectionClassTemplate, record_class);
        return std::nullopt;
      }
      if (f == Found::Object) return std::string(kStartOfStructure);
      return std::string(kUnexpectedFieldType);
    case Shape::Map:
      if (f != Found::Object && f != Found::Array) return std::string(kUnexpectedFieldType);
      return std::nullopt;
    case Shape::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

// One of the three "... cannot be converted to String" messages, by the body byte at the
// failure's column (counted in the whole body; the line is not used).
std::string conversion_message(uint64_t column, std::string_view body) {
  if (column >= 1 && column - 1 < body.size()) {
    char b = body[column - 1];
    if (b == '-' || (b >= '0' && b <= '9')) return fill(kNumberTemplate, kTypeString);
    if (b == 'f') return fill(kFalseTemplate, kTypeString);
  }
  return fill(kTrueTemplate, kTypeString);
}

// ---- a client's string that reads like the words of a failure ----------------------------
//
// The service answers a string of the wrong type by the text its reader quotes the string
// in: a string holding the words of another failure gets that failure's answer, and one
// holding ", expected ..." is answered for the type its words name. These are the words.
constexpr std::string_view kFailureWords[] = {"missing field", "unknown variant", "invalid type: null",
                                              "empty AttributeValue", "Supplied AttributeValue",
                                              kExpectedSeparator, kAtLine};

bool holds_any_word(std::string_view text) {
  for (std::string_view w : kFailureWords)
    if (contains(text, w)) return true;
  return false;
}

// The expectation a client's words name after ", expected ", as far as an answer depends on
// it; `whole` when the words run to the end of the expectation.
Shape shape_named(std::string_view words, bool whole) {
  words = trim_ascii_space(words);
  if (whole) {
    if (words == "a sequence") return Shape::Sequence;
    if (words == "a string") return Shape::Text;
    if (words == "a boolean") return Shape::Boolean;
    if (words == "i64" || words == "u64") return Shape::Long;
  }
  if (words.starts_with("a map") || words.starts_with("map")) return Shape::Map;
  if (words.starts_with("struct ")) return Shape::Record;
  return Shape::Other;
}

// The text up to a client's " at line ", as a position would be cut off it.
std::string_view before_at_line(std::string_view text) { return text.substr(0, text.find(kAtLine)); }

// The answer to a string met where another type was expected, when the string (`quoted`,
// as the failure describes it: string "...") holds words of the failure texts.
TessaloyError answer_for_worded_string(const Error& failure, std::string_view quoted) {
  if (contains(quoted, "missing field") || contains(quoted, "unknown variant") ||
      contains(quoted, "invalid type: null"))
    return TessaloyError::validation(failure.to_string());
  if (contains(quoted, "empty AttributeValue"))
    return TessaloyError::validation(std::string(types::kEmptyAttributeValueMessage));
  if (contains(quoted, "Supplied AttributeValue"))
    return TessaloyError::validation(failure.positioned() ? failure.message()
                                                          : strip_json_error_position(failure.message()));
  // The description ends where the client's ", expected " begins, if it has one; the type
  // is then the one its words name, up to its " at line " if it has one.
  std::string_view found = quoted;
  Shape expected = failure.expected();
  if (auto sep = quoted.find(kExpectedSeparator); sep != std::string_view::npos) {
    found = trim_ascii_space(quoted.substr(0, sep));
    std::string_view named = quoted.substr(sep + kExpectedSeparator.size());
    const auto at = named.find(kAtLine);
    expected = shape_named(named.substr(0, at), at != std::string_view::npos);
  }
  if (auto m = mismatch_message(expected, Found::String, {})) return TessaloyError::serialization(std::move(*m));
  return TessaloyError::serialization(std::string(before_at_line(found)));
}

// The answer to a failure of the attribute-value reader, by its kind.
TessaloyError answer_for_value_fault(const Error& failure, std::string_view body) {
  switch (static_cast<types::ReadFault>(failure.own())) {
    case types::ReadFault::kEmptyObject:
      return TessaloyError::validation(std::string(types::kEmptyAttributeValueMessage));
    case types::ReadFault::kNoType: return TessaloyError::validation(failure.message());
    case types::ReadFault::kNotText:
      return TessaloyError::serialization(conversion_message(failure.positioned() ? failure.column() : 0, body));
    case types::ReadFault::kTooDeep:
    case types::ReadFault::kWrongShape:
    case types::ReadFault::kBadBase64:
    // Its refusals come as validation failures; a failure of no kind is answered in its words.
    case types::ReadFault::kManyTypes:
    case types::ReadFault::kBadNumber:
    case types::ReadFault::kNone: break;
  }
  return TessaloyError::serialization(failure.to_string());
}

}  // namespace

std::string strip_json_error_position(std::string_view text) {
  auto at = text.rfind(kAtLine);
  if (at != std::string_view::npos && contains(text.substr(at), "column")) return std::string(text.substr(0, at));
  return std::string(text);
}

TessaloyError map_reader_failure(const Error& failure, std::string_view body) {
  switch (failure.fault()) {
    case Fault::Validation:
      // A refusal raised after reading carries no position; its text is cut as a positioned one's.
      return TessaloyError::validation(failure.positioned() ? failure.message()
                                                            : strip_json_error_position(failure.message()));
    case Fault::MissingField:
    case Fault::UnknownVariant:
      return TessaloyError::validation(failure.to_string());
    case Fault::InvalidType: {
      if (!failure.has_found()) break;
      if (failure.found() == Unexpected::Kind::Null) return TessaloyError::validation(failure.to_string());
      if (failure.found() == Unexpected::Kind::Str && holds_any_word(failure.quoted()))
        return answer_for_worded_string(failure, failure.quoted());
      if (auto m = mismatch_message(failure.expected(), found_of(failure), failure.record_class()))
        return TessaloyError::serialization(std::move(*m));
      return TessaloyError::serialization(std::string(failure.found_text()));
    }
    case Fault::InvalidLength:
      if (failure.expected() != Shape::Record) break;
      if (!failure.record_class().empty())
        return TessaloyError::serialization(fill(kCollectionClassTemplate, failure.record_class()));
      return TessaloyError::serialization(std::string(kStartOfStructure));
    case Fault::Syntax:
      if (failure.message() == common::json::msg::kExpectedSomeValue && failure.positioned())
        return TessaloyError::serialization(conversion_message(failure.column(), body));
      break;
    case Fault::InvalidValue:
    case Fault::DuplicateField:
      break;
    case Fault::Other:
      return answer_for_value_fault(failure, body);
  }
  return TessaloyError::serialization(failure.to_string());
}

}  // namespace tessaloy::server
