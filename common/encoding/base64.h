// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.
//
// encode() always pads. decode() is strict: it accepts only the canonical form that encode()
// produces (padding present and exact, no white space, unused trailing bits zero) and reports
// the first fault it meets with one of four descriptions:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or misplaced "="
//   "Invalid input length: {n}"                     a final group of one symbol
//   "Invalid last symbol {byte}, offset {offset}."  the last symbol carries non-zero unused bits
//   "Invalid padding"                               padding missing or of the wrong length
// The byte is written as a decimal number, the offset counts from 0. Which fault is reported
// for input with several follows the Rust `base64` crate's strict STANDARD engine, so texts
// match peers that use it. Empty input decodes to empty bytes.
// Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace common::encoding {

// Bytes (any values) to padded Base64 text.
std::string encode(std::string_view bytes);

// Canonical padded Base64 text to bytes, or the description of the first fault.
common::Result<std::string, std::string> decode(std::string_view text);

}  // namespace common::encoding
