// Typed reading of JSON values with serde's error texts ("invalid type: string \"x\",
// expected i64", "missing field `x`"), for command arguments and small records.
//
// Interim: this stands in for the project's record reader until it lands in common/json;
// every place that reads a typed value goes through `Reader<T>::read` so the switch stays
// in this one header.
//
// Supported: std::string, bool, the fixed-width integers, double, nlohmann::json (any
// value), std::optional<T> (null is none), std::vector<T>, and records that declare
//   static common::Result<T, std::string> from_json(const nlohmann::json&);
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quorvane::lib::json_read {

using Json = nlohmann::json;

// serde's description of a value in an "invalid type" text.
inline std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

inline std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = IsOptional<T>::value;

template <class T, class = void>
struct Reader;

template <>
struct Reader<Json> {
  static common::Result<Json> read(const Json& v) { return v; }
};

template <>
struct Reader<std::string> {
  static common::Result<std::string> read(const Json& v) {
    if (!v.is_string()) return common::Err{invalid_type(v, "a string")};
    return v.get<std::string>();
  }
};

template <>
struct Reader<bool> {
  static common::Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return common::Err{invalid_type(v, "a boolean")};
    return v.get<bool>();
  }
};

template <>
struct Reader<double> {
  static common::Result<double> read(const Json& v) {
    if (!v.is_number()) return common::Err{invalid_type(v, "f64")};
    return v.get<double>();
  }
};

template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  return "integer";
}

template <class T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static common::Result<T> read(const Json& v) {
    const char* name = integer_name<T>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return common::Err{"invalid value: integer `" + v.dump() + "`, expected " + name};
      }
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return common::Err{"invalid value: integer `" + v.dump() + "`, expected " + name};
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return common::Err{"invalid value: integer `" + v.dump() + "`, expected " + name};
        }
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return common::Err{"invalid value: integer `" + v.dump() + "`, expected " + name};
        }
      }
      return static_cast<T>(i);
    }
    return common::Err{invalid_type(v, name)};
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static common::Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(v);
    if (!r) return common::Err{std::move(r).error()};
    return std::optional<T>(std::move(r).value());
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static common::Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return common::Err{invalid_type(v, "a sequence")};
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Reader<T>::read(e);
      if (!r) return common::Err{std::move(r).error()};
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

template <class T>
struct Reader<T, std::void_t<decltype(T::from_json(std::declval<const Json&>()))>> {
  static common::Result<T> read(const Json& v) { return T::from_json(v); }
};

template <class T>
common::Result<T> read(const Json& v) {
  return Reader<T>::read(v);
}

// One member of a record: a missing member is "missing field `name`" unless T is optional.
template <class T>
common::Result<T> member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) {
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      return common::Err{std::string("missing field `") + name + "`"};
    }
  }
  return Reader<T>::read(*it);
}

}  // namespace quorvane::lib::json_read
