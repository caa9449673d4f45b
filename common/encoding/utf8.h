// UTF-8 validation. Pure; thread-safe.
#pragma once

#include <string_view>

namespace common::encoding {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

}  // namespace common::encoding
