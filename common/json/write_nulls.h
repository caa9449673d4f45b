// Records that write every member: a record that declares
//   static constexpr bool json_write_nulls = true;
// is written with all its members in declaration order, an absent optional as null, where
// other records leave absent optionals out. Include this header wherever such a record is
// declared, so every writer of it sees the same form.
#pragma once

#include <string>
#include <type_traits>

#include "common/json/record.h"

namespace common::json {

template <class T>
concept WritesNulls = requires { requires T::json_write_nulls; };

template <Record T>
  requires WritesNulls<T>
struct Serialize<T> {
  static void write(std::string& out, const T& v) {
    static constexpr auto fields = T::json_fields();
    out.push_back('{');
    bool first = true;
    detail::for_each_indexed(fields, [&](auto, const auto& f) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      if (!first) out.push_back(',');
      first = false;
      write_string(out, f.name);
      out.push_back(':');
      Serialize<M>::write(out, v.*(f.member));
    });
    out.push_back('}');
  }
};

}  // namespace common::json
