// Standard Base64 ("=" padding) for the B and BS kinds: encode always pads; decode is
// strict (canonical padded text only) and reports the first fault with one of the
// descriptions "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid last symbol {}, offset {}." and "Invalid padding". Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tessaloy::types {

std::string base64_encode(std::string_view bytes);
common::Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace tessaloy::types
