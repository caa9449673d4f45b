// The codec between wire bodies and the engine's request and response records.
//
// deserialize<R>(body) reads a request record with its declared reader; a failure of the
// reader (common::json::Error: what went wrong, what was expected and found, where) becomes
// a ValidationException or a SerializationException worded as the DynamoDB service words
// the same mistake. That choice is made here alone, from the failure's fields; the only text
// it reads is the client's own string quoted in a failure, where that string holds the words
// of another failure.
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

// The engine error for a reader failure of a request body.
errors::TessaloyError map_reader_failure(const common::json::Error& failure, std::string_view body);

// The text without its trailing " at line {l} column {c}".
std::string strip_json_error_position(std::string_view text);

// Records that bring their own text reader or writer (`R::deserialize(text)`,
// `R::serialize(record)`).
template <class R>
concept HasOwnReader = requires(std::string_view body) { R::deserialize(body); };
template <class R>
concept HasOwnWriter = requires(const R& r) {
  { R::serialize(r) } -> std::convertible_to<std::string>;
};

template <class R>
errors::Result<R> deserialize(std::string_view body) {
  if constexpr (HasOwnReader<R>) {
    // Operations with two-stage readers (a raw form, then the request checks) read
    // themselves; their failure is a reader failure too.
    auto r = R::deserialize(body);
    if (!r) return common::Err{map_reader_failure(r.error(), body)};
    return std::move(r).value();
  } else {
    auto r = common::json::from_str<R>(body);
    if (!r) return common::Err{map_reader_failure(r.error(), body)};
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
