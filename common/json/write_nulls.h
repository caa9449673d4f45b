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
    auto members = detail::const_member_addresses(v);
    detail::write_record_with_nulls(out, detail::record_shape<T>, detail::member_writers<T>.data(),
                                    members.data());
  }
};

}  // namespace common::json
