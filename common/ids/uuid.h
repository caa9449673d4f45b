// UUIDs (RFC 9562, formerly RFC 4122): 16 bytes, written in the 36-character hyphenated
// lower-case form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
//
//   new_v4()              random, from OpenSSL's CSPRNG
//   new_v4_text()         the same in its text form, or "" when the random source fails
//                         (for ids whose absence is no reason to stop, e.g. a session id)
//   new_v5(ns, name)      name-based: SHA-1 of the namespace's bytes followed by the name
//   new_v7(), new_v7_at() 48-bit Unix-millisecond timestamp followed by random bits, so ids
//                         sort by creation time to the millisecond
//   parse(text)           the hyphenated form; hex digits of either case are accepted
//   parse_any(text)       also the 32-digit simple form, the braced form "{...}" and the URN
//                         form "urn:uuid:..." (prefix in either case)
//
// The random forms fail only when the random source does; they report it rather than hand
// out a predictable id. All functions are thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common::ids {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The 36-character lower-case form.
  std::string to_string() const;
  // The version nibble (4, 5, 7, ...).
  int version() const { return bytes[6] >> 4; }
  // The variant bits; 0b10 for every UUID made here.
  int variant() const { return bytes[8] >> 6; }

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
};

// Name-space ids from RFC 9562 appendix C.
inline constexpr Uuid kNamespaceDns{{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                     0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceUrl{{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                     0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceOid{{0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                     0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

common::Result<Uuid, std::string> new_v4();
std::string new_v4_text();
Uuid new_v5(const Uuid& name_space, std::string_view name);
// Version 7 for the current system time.
common::Result<Uuid, std::string> new_v7();
// Version 7 for a given time in milliseconds since the Unix epoch (0 .. 2^48 - 1).
common::Result<Uuid, std::string> new_v7_at(std::int64_t unix_ms);

common::Result<Uuid, std::string> parse(std::string_view text);
common::Result<Uuid, std::string> parse_any(std::string_view text);

}  // namespace common::ids
