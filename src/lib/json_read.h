// Typed reading of command arguments and small records from already parsed JSON values,
// with the reader's failure texts ("invalid type: string \"x\", expected i64", "missing field `x`"),
// through the project's record reader (common/json). Any type the reader knows can be read:
// the scalars, std::string, std::optional<T> (null is none), std::vector<T>, maps, the JSON
// value itself, and declared records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json/record.h"
#include "common/json/unexpected.h"
#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::lib::json_read {

using Json = common::json::Value;

template <class T>
inline constexpr bool is_optional_v = common::json::is_optional<T>::value;

// The value as T, or the reader's text (a value carries no position).
template <class T>
common::Result<T> read(const Json& v) {
  auto r = common::json::from_value<T>(v);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}

// As read, moving strings and values out of `v` instead of copying them; `v` is given up.
template <class T>
common::Result<T> take(Json& v) {
  auto reader = common::json::ValueReader::taking(v);
  auto r = common::json::Deserialize<T>::read(reader);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}

// "invalid type: {what v is}, expected {expected}".
inline std::string invalid_type(const Json& v, std::string_view expected) {
  return common::json::invalid_type_text(common::json::ValueReader::unexpected_of(v), expected);
}

}  // namespace quorvane::lib::json_read
