// The texts the wire endpoint answers with, grouped by subject: the serialization failures
// the request codec and the pre-validation both give (word for word as the service's Java
// front end words them), the signature refusals, the fixed bodies and the plain-text
// answers of the HTTP layer. Each fragment is spelled once; the builders put the full texts
// together (on refusal paths only).
//
// Pure constants and functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/text/ascii.h"

namespace tessaloy::server::wire_texts {

using common::text::fill;

// ---- Serialization failures --------------------------------------------------------------
inline constexpr std::string_view kStartOfStructure = "Start of structure or map found where not expected";
inline constexpr std::string_view kUnexpectedFieldType = "Unexpected field type";
inline constexpr std::string_view kUnexpectedToken = "Unexpected token received from parser";
inline constexpr std::string_view kUnexpectedValueType = "Unexpected value type in payload";

// What a value of the wrong JSON kind "cannot be converted to", by the kind met.
inline constexpr std::string_view kTrueTemplate = "TRUE_VALUE cannot be converted to {}";
inline constexpr std::string_view kFalseTemplate = "FALSE_VALUE cannot be converted to {}";
inline constexpr std::string_view kNumberTemplate = "NUMBER_VALUE cannot be converted to {}";
inline constexpr std::string_view kDecimalTemplate = "DECIMAL_VALUE cannot be converted to {}";
inline constexpr std::string_view kStringValueTemplate = "STRING_VALUE cannot be converted to {}";

// A collection where the member is of another type.
inline constexpr std::string_view kCollectionClassTemplate = "Unrecognized collection type class {}";
inline constexpr std::string_view kJavaLangTemplate = "Unrecognized collection type class java.lang.{}";
inline constexpr std::string_view kMapArrayTemplate =
    "Unrecognized collection type java.util.Map<java.lang.String, {}>";
inline constexpr std::string_view kClassCast =
    "class sun.reflect.generics.reflectiveObjects.ParameterizedTypeImpl cannot be cast to class "
    "java.lang.Class (sun.reflect.generics.reflectiveObjects.ParameterizedTypeImpl and "
    "java.lang.Class are in module java.base of loader 'bootstrap')";

// Java class names the templates above are filled with.
inline constexpr std::string_view kTypeString = "String";
inline constexpr std::string_view kTypeBoolean = "Boolean";
inline constexpr std::string_view kTypeLong = "Long";
inline constexpr std::string_view kTypeInteger = "Integer";

// ---- Wire error types and the bodies that carry only a type ------------------------------
inline constexpr std::string_view kServiceTypeTemplate = "com.amazon.coral.service#{}";
inline constexpr std::string_view kTypeOnlyBodyTemplate = "{\"__type\":\"{}\"}";
inline constexpr std::string_view kInvalidSignature = "InvalidSignatureException";
inline constexpr std::string_view kMissingToken = "MissingAuthenticationTokenException";
inline constexpr std::string_view kIncompleteSignature = "IncompleteSignatureException";
inline constexpr std::string_view kSerialization = "SerializationException";
inline constexpr std::string_view kUnknownOperation = "UnknownOperationException";
// The body of an unknown operation on the XML endpoint: "<UnknownOperationException/>\n".
inline constexpr std::string_view kXmlElementTemplate = "<{}/>\n";

// "com.amazon.coral.service#{name}".
inline std::string service_type(std::string_view name) { return fill(kServiceTypeTemplate, name); }

// {"__type":"com.amazon.coral.service#{name}"}.
inline std::string type_only_body(std::string_view name) { return fill(kTypeOnlyBodyTemplate, service_type(name)); }

// ---- Signature refusals ------------------------------------------------------------------
inline constexpr std::string_view kBothFormsMessage =
    "Found both 'X-Amz-Algorithm' as a query-string param and 'Authorization' as HTTP header.";
inline constexpr std::string_view kMissingTokenMessage = "Request is missing Authentication Token";
inline constexpr std::string_view kQueryItemTemplate = "AWS query-string parameters must include {}. ";
inline constexpr std::string_view kQueryTailTemplate = "{}Re-examine the query-string parameters.";
inline constexpr std::string_view kHeaderItemTemplate = "Authorization header requires {} parameter.";
inline constexpr std::string_view kHeaderExistenceTemplate = "Authorization header requires {}";
inline constexpr std::string_view kHeaderValueTemplate = "Authorization={}";
inline constexpr std::string_view kDateMissingItem = "existence of either a 'X-Amz-Date' or a 'Date' header.";

// ---- Plain-text answers of the HTTP layer ------------------------------------------------
// The service's regional endpoint host for us-east-1, followed by one blank.
inline constexpr std::string_view kHealthText = "healthy: dynamodb.us-east-1.amazonaws.com ";
inline constexpr std::string_view kBufferFailurePrefix = "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
inline constexpr std::string_view kUnsupportedTransferCoding = "unsupported transfer coding";
inline constexpr std::string_view kHeadTooLargeText = "Request header fields too large";
inline constexpr std::string_view kHeadFailurePrefix = "Failed to read the request head: ";
inline constexpr std::string_view kNotUtf8Text = "Request body didn't contain valid UTF-8";
inline constexpr std::string_view kInternalFailureText = "Internal failure while handling the request\n";
inline constexpr std::string_view kForbiddenTemplate = "Forbidden: this endpoint answers only {}\n";
inline constexpr std::string_view kForeignHost = "requests addressed to a loopback host name";
inline constexpr std::string_view kForeignOrigin = "web pages served from this machine's loopback";

}  // namespace tessaloy::server::wire_texts
