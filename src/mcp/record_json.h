// Turning the assistant tools' result records into JSON values. A record declares its
// members once (common/json/record.h); the value written here has the declared member
// names, leaves out absent optionals (or writes null for a write_null() member) and empty
// skip_if_empty() members, and, being a Value, keeps every object's members in ascending
// byte order of their names at every level, as tool results must.
//
//   common::json::Value v = mcp::data::to_json(std::move(items_out));  // moves the items
//
// Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"

namespace quorvane::mcp::data {

namespace detail {

// Members of a const record are copied; members of a record given up are moved.
template <class M>
decltype(auto) pass(M& m) {
  if constexpr (std::is_const_v<M>) {
    return m;
  } else {
    return std::move(m);
  }
}

template <class M>
common::json::Value member_value(M& m);

// `T` is const-qualified when the record is only read.
template <class T>
common::json::Value record_value(T& record) {
  using R = std::remove_const_t<T>;
  common::json::Value out = common::json::Value::object();
  common::json::detail::for_each_indexed(R::json_fields(), [&](auto, const auto& f) {
    using FM = typename std::decay_t<decltype(f)>::member_type;
    auto& m = record.*(f.member);
    if constexpr (std::is_same_v<FM, common::json::Extra>) {
      for (auto& [name, value] : m) out[name] = pass(value);
    } else {
      if constexpr (common::json::is_optional<FM>::value) {
        if (!m) {
          if (f.null_when_absent) out[std::string(f.name)] = nullptr;
          return;
        }
      }
      if (f.skip_when_empty && common::json::detail::is_empty_member(m)) return;
      out[std::string(f.name)] = member_value(m);
    }
  });
  return out;
}

template <class M>
common::json::Value member_value(M& m) {
  using common::json::Value;
  using D = std::remove_const_t<M>;
  if constexpr (std::is_same_v<D, Value>) {
    return pass(m);
  } else if constexpr (std::is_arithmetic_v<D> || std::is_same_v<D, std::string>) {
    return Value(pass(m));
  } else if constexpr (std::is_same_v<D, common::json::usize>) {
    return Value(static_cast<std::uint64_t>(m.v));
  } else if constexpr (common::json::is_optional<D>::value) {
    return m ? member_value(*m) : Value();
  } else if constexpr (common::json::NamedEnum<D>) {
    return Value(std::string(json_enum_names(D{})[static_cast<size_t>(m)]));
  } else if constexpr (common::json::Record<D>) {
    return record_value(m);
  } else if constexpr (requires { typename D::mapped_type; }) {
    Value out = Value::object();
    for (auto& [k, v] : m) out[k] = member_value(v);
    return out;
  } else {
    Value out = Value::array();
    for (auto& e : m) out.push_back(member_value(e));
    return out;
  }
}

}  // namespace detail

// The record as a JSON value (a copy of its members).
template <common::json::Record T>
common::json::Value to_json(const T& record) {
  return detail::record_value(record);
}

// The record as a JSON value, its members moved into it.
template <common::json::Record T>
  requires(!std::is_lvalue_reference_v<T>)
common::json::Value to_json(T&& record) {
  return detail::record_value(record);
}

}  // namespace quorvane::mcp::data
