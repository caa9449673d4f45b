// The texts of the wire's serialization failures that the request codec and the
// pre-validation both give, word for word as the service's Java front end words them.
#pragma once

#include <string_view>

namespace tessaloy::server::wire_texts {

inline constexpr std::string_view kStartOfStructure = "Start of structure or map found where not expected";
inline constexpr std::string_view kUnexpectedFieldType = "Unexpected field type";
inline constexpr std::string_view kUnexpectedToken = "Unexpected token received from parser";
inline constexpr std::string_view kCollectionClassTemplate = "Unrecognized collection type class {}";
inline constexpr std::string_view kJavaLangTemplate = "Unrecognized collection type class java.lang.{}";
inline constexpr std::string_view kTrueTemplate = "TRUE_VALUE cannot be converted to {}";
inline constexpr std::string_view kFalseTemplate = "FALSE_VALUE cannot be converted to {}";
inline constexpr std::string_view kNumberTemplate = "NUMBER_VALUE cannot be converted to {}";
inline constexpr std::string_view kDecimalTemplate = "DECIMAL_VALUE cannot be converted to {}";
inline constexpr std::string_view kStringValueTemplate = "STRING_VALUE cannot be converted to {}";
// Java class names the templates above are filled with.
inline constexpr std::string_view kTypeString = "String";
inline constexpr std::string_view kTypeBoolean = "Boolean";
inline constexpr std::string_view kTypeLong = "Long";

}  // namespace tessaloy::server::wire_texts
