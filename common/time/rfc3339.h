// UTC instants as RFC 3339 texts and as Unix seconds.
//
//   format_rfc3339(t)         "2026-12-15T19:25:37Z"      (sub-second part dropped)
//   format_rfc3339_millis(t)  "2026-12-15T19:25:37.123Z"  (always three digits)
//   format_rfc3339_offset(t)  "2026-12-15T19:25:37.123+00:00": the offset written out, and a
//                             fraction of 3, 6 or 9 digits (the fewest that hold it exactly)
//                             only when it is not zero, as moments handed to the user
//                             interface are written
//   parse_rfc3339(text)       "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; "T" and "Z"
//                             in either case; any number of fraction digits, kept to the
//                             clock's nanoseconds and truncated beyond; the offset is applied
//                             so the result is UTC. Leap seconds (":60") are refused, since
//                             system_clock cannot hold them.
//   parse_rfc3339_keep_offset(text)
//                             the same, and also the offset the text gave, in seconds
//   format_offset_date_time(t) the instant shown at its offset, as
//                             "2025-03-01 8:05:09.25 -05:00:00": year of at least four digits,
//                             hour without a leading zero, the fraction without trailing
//                             zeros but with at least one digit, the offset as +hh:mm:ss
//   unix_seconds(t)           seconds since 1970-01-01T00:00:00Z with fraction
//   now_rfc3339_millis()      format_rfc3339_millis(system_clock::now())
//
// Formatting rounds towards the past (floor), also before 1970. Pure and thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common::time {

using Instant = std::chrono::system_clock::time_point;

std::string format_rfc3339(Instant t);
std::string format_rfc3339_millis(Instant t);
std::string format_rfc3339_offset(Instant t);
common::Result<Instant, std::string> parse_rfc3339(std::string_view text);

struct OffsetInstant {
  Instant utc;
  int offset_seconds = 0;  // east of UTC positive
};
common::Result<OffsetInstant, std::string> parse_rfc3339_keep_offset(std::string_view text);
std::string format_offset_date_time(const OffsetInstant& t);
double unix_seconds(Instant t);
std::string now_rfc3339_millis();

}  // namespace common::time
