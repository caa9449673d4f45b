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

// The words of the record reader's failures that the mapping below reads.
constexpr std::string_view kInvalidTypePrefix = "invalid type: ";
constexpr std::string_view kExpectedSeparator = ", expected ";
constexpr std::string_view kAtLine = " at line ";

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

// ---- texts other readers report (the attribute-value reader words its own failures) ----

Shape shape_of_text(std::string_view x) {
  if (x == "a sequence") return Shape::Sequence;
  if (x == "a string") return Shape::Text;
  if (x == "a boolean") return Shape::Boolean;
  if (x == "i64" || x == "u64") return Shape::Long;
  if (x.starts_with("a map") || x.starts_with("map")) return Shape::Map;
  if (x.starts_with("struct ")) return Shape::Record;
  return Shape::Other;
}

Found found_of_text(std::string_view f) {
  if (f == "boolean `true`") return Found::True;
  if (f == "boolean `false`") return Found::False;
  if (f.starts_with("integer ")) return Found::Integer;
  if (f.starts_with("floating point ")) return Found::Decimal;
  if (f.starts_with("string ")) return Found::String;
  if (f == "map") return Found::Object;
  if (f == "sequence") return Found::Array;
  return Found::None;
}

// The column of a text's trailing "column N", or 0.
uint64_t column_of_text(std::string_view text) {
  std::string_view rest = text;
  if (auto at = text.rfind("column "); at != std::string_view::npos) rest = text.substr(at + 7);
  rest = trim_ascii_space(rest);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return 0;
  uint64_t column = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (column > (UINT64_MAX - digit) / 10) return 0;
    column = column * 10 + digit;
  }
  return column;
}

std::string serialization_message_of_text(std::string_view failure, std::string_view body) {
  if (failure.starts_with(kInvalidTypePrefix)) {
    auto sep = failure.find(kExpectedSeparator, kInvalidTypePrefix.size());
    if (sep == std::string_view::npos) return std::string(failure);
    std::string_view found_text =
        trim_ascii_space(failure.substr(kInvalidTypePrefix.size(), sep - kInvalidTypePrefix.size()));
    std::string_view expected_text = failure.substr(sep + kExpectedSeparator.size());
    if (auto at = expected_text.find(kAtLine); at != std::string_view::npos)
      expected_text = expected_text.substr(0, at);
    expected_text = trim_ascii_space(expected_text);
    if (auto m = mismatch_message(shape_of_text(expected_text), found_of_text(found_text), {})) return *m;
    if (auto at = found_text.find(kAtLine); at != std::string_view::npos) found_text = found_text.substr(0, at);
    return std::string(found_text);
  }
  if (failure.starts_with("invalid length ") && contains(failure, "expected struct"))
    return std::string(kStartOfStructure);
  if (failure.starts_with("expected string for ") || failure.starts_with("expected value at line "))
    return conversion_message(column_of_text(failure), body);
  return std::string(failure);
}

TessaloyError answer_for_text(const std::string& failure, std::string_view body) {
  if (contains(failure, "missing field") || contains(failure, "unknown variant") ||
      contains(failure, "invalid type: null"))
    return TessaloyError::validation(failure);
  if (contains(failure, "empty AttributeValue"))
    return TessaloyError::validation(std::string(types::kEmptyAttributeValueMessage));
  if (contains(failure, "Supplied AttributeValue"))
    return TessaloyError::validation(strip_json_error_position(failure));
  return TessaloyError::serialization(serialization_message_of_text(failure, body));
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
    case types::ReadFault::kBadBase64: return TessaloyError::serialization(failure.to_string());
    case types::ReadFault::kManyTypes:
    case types::ReadFault::kBadNumber:
    case types::ReadFault::kNone: break;
  }
  // A reader that does not say what its failure is: answered by its words.
  return answer_for_text(failure.to_string(), body);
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
      // A client's text that holds the words failure texts are told apart by is answered as
      // the whole failure text reads, so that such a text cannot pass for another failure's
      // answer in one place and not in the other.
      if (failure.found_holds_failure_words()) return answer_for_text(failure.to_string(), body);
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
