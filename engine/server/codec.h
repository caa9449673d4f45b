// The codec between wire bodies and the engine's request and response records.
//
// deserialize<R>(body) reads a request record with its declared reader; a failure text of
// the reader ("{message} at line {l} column {c}") is classified into a ValidationException
// or a SerializationException worded as the DynamoDB service words the same mistake.
// serialize<R>(record) writes a response record as compact JSON.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "engine/errors/error.h"

namespace tessaloy::server {

// The engine error for a reader failure text (position included) of a request body.
errors::TessaloyError map_reader_failure(std::string_view failure, std::string_view body);

// The SerializationException message for a reader failure text.
std::string map_json_error_to_dynamodb_message(std::string_view failure, std::string_view body);

// The text without its trailing " at line {l} column {c}".
std::string strip_json_error_position(std::string_view text);

// The service's class name of a nested record name ("KeySchemaElement" or
// "KeySchemaElementRaw" -> "com.amazonaws.dynamodb.v20120810.KeySchemaElement").
std::optional<std::string_view> map_struct_to_dynamo_class(std::string_view record_name);

// One of the three "... cannot be converted to String" messages, chosen by the body byte at
// the failure's column.
std::string infer_type_conversion_error(std::string_view failure, std::string_view body);

// Records that bring their own text reader or writer (`R::deserialize(text)`,
// `R::serialize(record)`).
template <class R>
concept HasOwnReader = requires(std::string_view body) { R::deserialize(body); };
template <class R>
concept HasOwnWriter = requires(const R& r) {
  { R::serialize(r) } -> std::convertible_to<std::string>;
};

inline std::string failure_text(const std::string& e) { return e; }
inline std::string failure_text(const common::json::Error& e) { return e.to_string(); }

template <class R>
errors::Result<R> deserialize(std::string_view body) {
  if constexpr (HasOwnReader<R>) {
    // Operations with two-stage readers (a raw form, then the request checks) read
    // themselves; their failure is the same reader text.
    auto r = R::deserialize(body);
    if (!r) return common::Err{map_reader_failure(failure_text(r.error()), body)};
    return std::move(r).value();
  } else {
    auto r = common::json::from_str<R>(body);
    if (!r) return common::Err{map_reader_failure(r.error().to_string(), body)};
    return std::move(r).value();
  }
}

template <class R>
errors::Result<std::string> serialize(const R& record) {
  if constexpr (HasOwnWriter<R>) {
    return R::serialize(record);
  } else {
    std::string out;
    out.reserve(128);
    common::json::write_to(out, record);
    return out;
  }
}

}  // namespace tessaloy::server
