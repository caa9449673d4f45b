// The message templates' "{}" placeholders are filled by the shared text helper; the small
// helpers below word the replies of the profile and sign-on commands.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/text/ascii.h"

namespace quorvane::aws {

using common::text::fill;

// The text as a JSON string, or JSON null when there is none.
inline common::json::OrderedValue text_or_null(const std::optional<std::string>& text) {
  return text ? common::json::OrderedValue(*text) : common::json::OrderedValue(nullptr);
}

// The name of an enumerator listed in `names` in declaration order; a value outside the
// enumeration has the first name.
template <class E, std::size_t N>
std::string_view enum_text(E value, const std::array<std::string_view, N>& names) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : names[0];
}

}  // namespace quorvane::aws
