#include "engine/server/codec.h"

#include <array>
#include <cstdint>
#include <utility>

#include "common/text/ascii.h"
#include "engine/server/wire_texts.h"

namespace tessaloy::server {

namespace {

using errors::TessaloyError;

constexpr std::string_view kValidationPrefix = "VALIDATION:";
constexpr std::string_view kEmptyAttributeValueMessage =
    "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes";
constexpr std::string_view kInvalidTypePrefix = "invalid type: ";
constexpr std::string_view kExpectedSeparator = ", expected ";
constexpr std::string_view kAtLine = " at line ";
constexpr std::string_view kStructPrefix = "struct ";
constexpr std::string_view kExpectedStruct = "expected struct ";

using namespace wire_texts;  // the failure texts the pre-validation shares

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kClassTable = {{
    {"Tag", "com.amazonaws.dynamodb.v20120810.Tag"},
    {"Projection", "com.amazonaws.dynamodb.v20120810.Projection"},
    {"KeySchemaElement", "com.amazonaws.dynamodb.v20120810.KeySchemaElement"},
    {"AttributeDefinition", "com.amazonaws.dynamodb.v20120810.AttributeDefinition"},
    {"LocalSecondaryIndex", "com.amazonaws.dynamodb.v20120810.LocalSecondaryIndex"},
    {"GlobalSecondaryIndex", "com.amazonaws.dynamodb.v20120810.GlobalSecondaryIndex"},
    {"ProvisionedThroughput", "com.amazonaws.dynamodb.v20120810.ProvisionedThroughput"},
    {"GlobalSecondaryIndexUpdate", "com.amazonaws.dynamodb.v20120810.GlobalSecondaryIndexUpdate"},
    {"CreateGsiAction", "com.amazonaws.dynamodb.v20120810.CreateGlobalSecondaryIndexAction"},
    {"UpdateGsiAction", "com.amazonaws.dynamodb.v20120810.UpdateGlobalSecondaryIndexAction"},
    {"DeleteGsiAction", "com.amazonaws.dynamodb.v20120810.DeleteGlobalSecondaryIndexAction"},
}};

using common::text::fill;
using common::text::trim_ascii_space;

using common::text::contains;

// The text up to the next blank (or the end).
std::string_view first_word(std::string_view s) {
  auto end = s.find(' ');
  return end == std::string_view::npos ? s : s.substr(0, end);
}

enum class Expected { None, List, Text, Boolean, Long, Map, Record };
enum class Found { None, True, False, Integer, Decimal, String, Object, Array };

Expected classify_expected(std::string_view x) {
  if (x == "a sequence") return Expected::List;
  if (x == "a string") return Expected::Text;
  if (x == "a boolean") return Expected::Boolean;
  if (x == "i64" || x == "u64") return Expected::Long;
  if (x.starts_with("a map") || x.starts_with("map")) return Expected::Map;
  if (x.starts_with(kStructPrefix)) return Expected::Record;
  return Expected::None;
}

Found classify_found(std::string_view f) {
  if (f == "boolean `true`") return Found::True;
  if (f == "boolean `false`") return Found::False;
  if (f.starts_with("integer ")) return Found::Integer;
  if (f.starts_with("floating point ")) return Found::Decimal;
  if (f.starts_with("string ")) return Found::String;
  if (f == "map") return Found::Object;
  if (f == "sequence") return Found::Array;
  return Found::None;
}

std::optional<std::string> mismatch_message(Expected x, Found f, std::string_view x_text) {
  switch (x) {
    case Expected::List:
      return std::string(f == Found::Object ? kStartOfStructure : kUnexpectedFieldType);
    case Expected::Text:
      switch (f) {
        case Found::True: return fill(kTrueTemplate, kTypeString);
        case Found::False: return fill(kFalseTemplate, kTypeString);
        case Found::Decimal: return fill(kDecimalTemplate, kTypeString);
        case Found::Integer: return fill(kNumberTemplate, kTypeString);
        case Found::Array: return fill(kJavaLangTemplate, kTypeString);
        case Found::Object: return std::string(kStartOfStructure);
        default: return std::nullopt;
      }
    case Expected::Boolean:
      switch (f) {
        case Found::String: return std::string(kUnexpectedToken);
        case Found::Decimal: return fill(kDecimalTemplate, kTypeBoolean);
        case Found::Integer: return fill(kNumberTemplate, kTypeBoolean);
        case Found::Array: return fill(kJavaLangTemplate, kTypeBoolean);
        case Found::Object: return std::string(kStartOfStructure);
        default: return std::nullopt;
      }
    case Expected::Long:
      switch (f) {
        case Found::String: return fill(kStringValueTemplate, kTypeLong);
        case Found::True: return fill(kTrueTemplate, kTypeLong);
        case Found::False: return fill(kFalseTemplate, kTypeLong);
        case Found::Array: return fill(kJavaLangTemplate, kTypeLong);
        case Found::Object: return std::string(kStartOfStructure);
        default: return std::nullopt;
      }
    case Expected::Record:
      if (f == Found::Array) {
        auto cls = map_struct_to_dynamo_class(first_word(x_text.substr(kStructPrefix.size())));
        if (cls) return fill(kCollectionClassTemplate, *cls);
        return std::nullopt;
      }
      if (f == Found::Object) return std::string(kStartOfStructure);
      return std::string(kUnexpectedFieldType);
    case Expected::Map:
      if (f != Found::Object && f != Found::Array) return std::string(kUnexpectedFieldType);
      return std::nullopt;
    case Expected::None:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> map_struct_to_dynamo_class(std::string_view record_name) {
  std::string_view name = record_name;
  for (const auto& [record, cls] : kClassTable) {
    if (name == record) return cls;
    if (name.size() == record.size() + 3 && name.starts_with(record) && name.ends_with("Raw")) return cls;
  }
  return std::nullopt;
}

std::string strip_json_error_position(std::string_view text) {
  auto at = text.rfind(kAtLine);
  if (at != std::string_view::npos && contains(text.substr(at), "column"))
    return std::string(text.substr(0, at));
  return std::string(text);
}

std::string infer_type_conversion_error(std::string_view failure, std::string_view body) {
  std::string_view rest = failure;
  if (auto at = failure.rfind("column "); at != std::string_view::npos) rest = failure.substr(at + 7);
  rest = trim_ascii_space(rest);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  bool valid = !rest.empty();
  uint64_t column = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (column > (UINT64_MAX - digit) / 10) {
      valid = false;
      break;
    }
    column = column * 10 + digit;
  }
  if (valid && column >= 1 && column - 1 < body.size()) {
    char b = body[column - 1];
    if (b == '-' || (b >= '0' && b <= '9')) return fill(kNumberTemplate, kTypeString);
    if (b == 'f') return fill(kFalseTemplate, kTypeString);
  }
  return fill(kTrueTemplate, kTypeString);
}

std::string map_json_error_to_dynamodb_message(std::string_view failure, std::string_view body) {
  if (failure.starts_with(kInvalidTypePrefix)) {
    auto sep = failure.find(kExpectedSeparator, kInvalidTypePrefix.size());
    if (sep == std::string_view::npos) return std::string(failure);
    std::string_view found_text =
        trim_ascii_space(failure.substr(kInvalidTypePrefix.size(), sep - kInvalidTypePrefix.size()));
    std::string_view expected_text = failure.substr(sep + kExpectedSeparator.size());
    if (auto at = expected_text.find(kAtLine); at != std::string_view::npos)
      expected_text = expected_text.substr(0, at);
    expected_text = trim_ascii_space(expected_text);
    if (auto m = mismatch_message(classify_expected(expected_text), classify_found(found_text),
                                  expected_text))
      return *m;
    if (auto at = found_text.find(kAtLine); at != std::string_view::npos)
      found_text = found_text.substr(0, at);
    return std::string(found_text);
  }
  if (failure.starts_with("invalid length ") && contains(failure, "expected struct")) {
    auto at = failure.find(kExpectedStruct);
    if (at != std::string_view::npos) {
      auto cls = map_struct_to_dynamo_class(first_word(failure.substr(at + kExpectedStruct.size())));
      if (cls) return fill(kCollectionClassTemplate, *cls);
    }
    return std::string(kStartOfStructure);
  }
  if (failure.starts_with("expected string for ") || failure.starts_with("expected value at line "))
    return infer_type_conversion_error(failure, body);
  return std::string(failure);
}

TessaloyError map_reader_failure(std::string_view failure, std::string_view body) {
  if (failure.starts_with(kValidationPrefix))
    return TessaloyError::validation(
        strip_json_error_position(failure.substr(kValidationPrefix.size())));
  if (contains(failure, "missing field") || contains(failure, "unknown variant") ||
      contains(failure, "invalid type: null"))
    return TessaloyError::validation(std::string(failure));
  if (contains(failure, "empty AttributeValue"))
    return TessaloyError::validation(std::string(kEmptyAttributeValueMessage));
  if (contains(failure, "Supplied AttributeValue"))
    return TessaloyError::validation(strip_json_error_position(failure));
  return TessaloyError::serialization(map_json_error_to_dynamodb_message(failure, body));
}

}  // namespace tessaloy::server
