// The hash prefix stored with every data-table row: six lower-case hexadecimal digits from
// the MD5 digest of a fixed constant and the partition key's bytes. Segmented scans cut the
// table by its first three digits. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/types/attribute_value.h"

namespace tessaloy::storage {

// The prefix of a partition key value: S hashes its UTF-8 bytes, B its bytes, N its
// order-preserving base-100 encoding; any other kind hashes no bytes. Never fails.
std::string compute_hash_prefix(const AttributeValue& partition_key);

// The prefix of raw key bytes (the digest input after the constant).
std::string hash_prefix_of_bytes(std::string_view key_bytes);

// The prefix recomputed from a stored partition key string ("S:", "B:" forms); none for an
// "N:" key string or a text of no known form, whose value cannot be read back from the key.
std::optional<std::string> hash_prefix_of_key_string(std::string_view key_string);

// The normalised digits and decimal exponent of a number text: |value| = 0.d1..dn x 10^E
// with d1 != 0 and no trailing zeros. None for zero, an empty text or a text that is not a
// number (after trimming white space).
struct MantissaExponent {
  bool negative = false;
  std::string digits;  // d1..dn
  std::int64_t exponent = 0;
};
std::optional<MantissaExponent> extract_mantissa_and_exponent(std::string_view number_text);

// The order-preserving key bytes of a number text (the single byte 0x80 for zero or an
// unreadable text).
std::string number_key_bytes(std::string_view number_text);

}  // namespace tessaloy::storage
