// Reading engine records from a parsed JSON value with the generic reader texts of the
// project's JSON layer ("invalid type: {}, expected {}", "missing field `{}`",
// "duplicate field `{}`", "unknown variant `{}`, expected {}", "invalid length {}, expected
// {}"). Members of an object are taken in ascending byte order of their names (the parsed
// object's order); a record may also be given as an array of its members in declaration
// order. Used by the definition and settings records; pure, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tessaloy::types::record_reader {

using Status = common::Result<void, std::string>;
template <class T>
using Result = common::Result<T, std::string>;

// How a JSON value is named in an invalid-type message ("null", "integer `5`", ...).
std::string unexpected(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

Result<std::string> read_string(const nlohmann::json& v);
Result<std::int64_t> read_i64(const nlohmann::json& v);
Result<bool> read_bool(const nlohmann::json& v);

// An enumeration given as one of `names` or as a one-member object {"NAME": null};
// gives the index of the name.
Result<std::size_t> read_enum(const nlohmann::json& v, const std::vector<std::string_view>& names);

// One member of a record: its JSON name, an optional second accepted name, whether it is
// required, and how to read its value.
struct Field {
  std::string_view json_name;
  std::string_view alias;  // empty: none
  bool required;
  std::function<Status(const nlohmann::json&)> read;
};

// Reads a record from an object or a positional array.
Status read_struct(const nlohmann::json& v, std::string_view struct_name, const std::vector<Field>& fields);

// Reads a JSON array with `read_one` per element.
template <class T>
Result<std::vector<T>> read_list(const nlohmann::json& v, const std::function<Result<T>(const nlohmann::json&)>& read_one) {
  if (!v.is_array()) return common::Err{invalid_type(v, "a sequence")};
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_one(e);
    if (!r) return common::Err{std::move(r).error()};
    out.push_back(std::move(r).value());
  }
  return out;
}

// Parses a whole JSON text (white space around it allowed, anything else after it is an
// error), giving the parser's own message on failure.
Result<nlohmann::json> parse_text(std::string_view text);

// A Field reading into an optional member: null leaves it absent.
template <class T, class F>
std::function<Status(const nlohmann::json&)> optional_into(std::optional<T>& target, F read) {
  return [&target, read](const nlohmann::json& v) -> Status {
    if (v.is_null()) {
      target.reset();
      return {};
    }
    auto r = read(v);
    if (!r) return common::Err{std::move(r).error()};
    target = std::move(r).value();
    return {};
  };
}

// A Field reading into a required member.
template <class T, class F>
std::function<Status(const nlohmann::json&)> into(T& target, F read) {
  return [&target, read](const nlohmann::json& v) -> Status {
    auto r = read(v);
    if (!r) return common::Err{std::move(r).error()};
    target = std::move(r).value();
    return {};
  };
}

}  // namespace tessaloy::types::record_reader
