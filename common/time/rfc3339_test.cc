/*
 * Checks the time conversions against tables that pair a nanosecond count since 1970 with its
 * text. Two helpers translate between counts and instants, so a failure prints a plain number or
 * the input text. Formatting and parsing are tested each against fixed values and also against
 * each other in round trips. The cases lean on the edges: moments before 1970, fractions of
 * different lengths, offsets that change the date, and instants the clock cannot hold.
 */
#include "common/time/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using namespace common::time;
using std::chrono::nanoseconds;

// The cast follows whatever tick the platform's system_clock has; cases that end in a single
// nanosecond hold only where that tick is a nanosecond.
Instant at_ns(std::int64_t ns) {
  return Instant{std::chrono::duration_cast<Instant::duration>(nanoseconds{ns})};
}
std::int64_t ns_of(Instant t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}
constexpr std::int64_t kSec = 1000000000;

TEST(Rfc3339, Formats) {
  struct Case {
    std::int64_t ns;
    std::string plain, millis;
  };
  // The negative rows tell a floor from a cut towards zero: -1000000 is one millisecond before the
  // epoch and must show second 59 of 1969, not 00:00:00 of 1970.
  const Case cases[] = {
      {1797362737 * kSec + 123456789, "2026-12-15T19:25:37Z", "2026-12-15T19:25:37.123Z"},
      {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {1709164800 * kSec + 999999999, "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.999Z"},
      // before 1970 the sub-second part still rounds towards the past
      {-1000000, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
      {-kSec - 1, "1969-12-31T23:59:58Z", "1969-12-31T23:59:58.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(at_ns(c.ns)), c.plain) << c.ns;
    EXPECT_EQ(format_rfc3339_millis(at_ns(c.ns)), c.millis) << c.ns;
  }
}

TEST(Rfc3339, OffsetFormWritesTheShortestWholeFraction) {
  struct Case {
    std::int64_t ns;
    std::string text;
  };
  // Each fraction length has a row with zeros inside it: 1000000 needs ".001" and 120000 needs
  // ".000120", which fail if the padding or the grouping by three is lost.
  const Case cases[] = {
      {1740824130 * kSec, "2025-03-01T10:15:30+00:00"},
      {1740824130 * kSec + 123000000, "2025-03-01T10:15:30.123+00:00"},
      {1740824130 * kSec + 1000000, "2025-03-01T10:15:30.001+00:00"},
      {1740824130 * kSec + 123456000, "2025-03-01T10:15:30.123456+00:00"},
      {1740824130 * kSec + 120000, "2025-03-01T10:15:30.000120+00:00"},
      {1740824130 * kSec + 123456789, "2025-03-01T10:15:30.123456789+00:00"},
      {1740824130 * kSec + 1, "2025-03-01T10:15:30.000000001+00:00"},
      {-kSec / 2, "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_offset(at_ns(c.ns)), c.text) << c.ns;
    // Reading the text back proves that the shortened fraction still holds the exact nanosecond
    // count.
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(ns_of(*back), c.ns) << c.text;
  }
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::int64_t ns;
  };
  // The first rows write one instant in several ways: 21:25:37 at +02:00 and 14:55:37 at -04:30
  // are both 19:25:37 UTC. An offset of -00:00 is accepted and counts as zero.
  const Case cases[] = {
      {"2026-12-15T19:25:37Z", 1797362737 * kSec},
      {"2026-12-15T19:25:37.123Z", 1797362737 * kSec + 123000000},
      {"2026-12-15t19:25:37.123z", 1797362737 * kSec + 123000000},
      {"2026-12-15T21:25:37.123+02:00", 1797362737 * kSec + 123000000},
      {"2026-12-15T14:55:37.123-04:30", 1797362737 * kSec + 123000000},
      {"2026-12-15T19:25:37-00:00", 1797362737 * kSec},
      {"2026-01-01T00:30:00+01:00", 1767223800 * kSec},  // back across a year
      {"1985-04-12T23:20:50.52Z", 482196050 * kSec + 520000000},
      {"1996-12-19T16:39:57-08:00", 851042397 * kSec},
      {"2024-02-29T00:00:00Z", 1709164800 * kSec},
      {"1970-01-01T00:00:00.000000001Z", 1},
      {"1970-01-01T00:00:00.1234567899Z", 123456789},  // beyond nanoseconds: truncated
      {"1969-12-31T23:59:59.5Z", -kSec / 2},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(ns_of(*r), c.ns) << c.text;
  }
}

TEST(Rfc3339, RejectsMalformedAndOutOfRange) {
  const std::string kMalformed = "invalid RFC 3339 date-time";
  const std::string kOutOfRange = "RFC 3339 date-time out of range";
  struct Case {
    std::string text, error;
  };
  // Most rows break one rule of an otherwise good text, so each points at a single check. The last
  // two are well formed but lie more than 292 years from 1970, beyond a nanosecond clock in 64
  // bits, and so get the other message.
  const Case cases[] = {
      {"", kMalformed},
      {"2026-12-15", kMalformed},
      {"2026-12-15T19:25:37", kMalformed},       // no offset
      {"2026-12-15 19:25:37Z", kMalformed},      // space for "T"
      {"2026-12-15T19:25Z", kMalformed},
      {"2026-12-15T19:25:37.Z", kMalformed},     // empty fraction
      {"2026-12-15T19:25:37,5Z", kMalformed},
      {"2026-12-15T19:25:37+0200", kMalformed},
      {"2026-12-15T19:25:37+02", kMalformed},
      {"2026-12-15T19:25:37+24:00", kMalformed},
      {"2026-12-15T19:25:37+02:60", kMalformed},
      {"2026-12-15T19:25:37Z ", kMalformed},
      {"2026-12-15T19:25:37ZZ", kMalformed},
      {" 2026-12-15T19:25:37Z", kMalformed},
      {"26-12-15T19:25:37Z", kMalformed},
      {"+2026-12-15T19:25:37Z", kMalformed},
      {"2026-1-15T19:25:37Z", kMalformed},
      {"2026-13-01T00:00:00Z", kMalformed},
      {"2026-00-01T00:00:00Z", kMalformed},
      {"2026-12-00T00:00:00Z", kMalformed},
      {"2023-02-29T00:00:00Z", kMalformed},
      {"2026-04-31T00:00:00Z", kMalformed},
      {"2026-12-15T24:00:00Z", kMalformed},
      {"2026-12-15T19:60:00Z", kMalformed},
      {"2016-12-31T23:59:60Z", kMalformed},      // leap second
      {"9999-12-31T23:59:59Z", kOutOfRange},
      {"1000-01-01T00:00:00Z", kOutOfRange},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Rfc3339, FormatThenParseKeepsTheMillisecond) {
  // The last value is the final second of 2099, which still fits the clock.
  for (std::int64_t ns : {std::int64_t{0}, 1797362737 * kSec + 123456789, -kSec - 1,
                          std::int64_t{4102444799} * kSec + 999999999}) {
    auto r = parse_rfc3339(format_rfc3339_millis(at_ns(ns)));
    ASSERT_TRUE(r.ok());
    // The remainder in C++ takes the sign of the left side, so a plain `%` would round negative
    // counts up. For -1000000001 it gives -1, the correction makes it 999999, and the result is
    // -1001000000, the millisecond below.
    std::int64_t floored = ns - (((ns % 1000000) + 1000000) % 1000000);
    EXPECT_EQ(ns_of(*r), floored) << ns;
  }
}

TEST(UnixSeconds, KeepsTheFraction) {
  // Zero, one half and one quarter are exact in binary, so equality is right for these; .123 is
  // not, hence the tolerance on the last line.
  EXPECT_EQ(unix_seconds(at_ns(0)), 0.0);
  EXPECT_EQ(unix_seconds(at_ns(1700000000 * kSec + 500000000)), 1700000000.5);
  EXPECT_EQ(unix_seconds(at_ns(-kSec / 4)), -0.25);
  EXPECT_NEAR(unix_seconds(at_ns(1797362737 * kSec + 123000000)), 1797362737.123, 1e-6);
}

TEST(UnixSeconds, NowHelperIsCurrentWithMillis) {
  std::string s = now_rfc3339_millis();
  // The length is fixed: 19 characters up to the seconds, a point, three digits and "Z". The
  // checks of position 19 and the last character rely on it.
  ASSERT_EQ(s.size(), 24u) << s;
  EXPECT_EQ(s[19], '.');
  EXPECT_EQ(s.back(), 'Z');
  auto r = parse_rfc3339(s);
  ASSERT_TRUE(r.ok()) << s;
  // The second clock reading comes after the first, which was also rounded down, so the gap is
  // normally not negative. The wide upper bound allows for a slow machine while still catching a
  // wrong time zone of an hour or more.
  double gap = unix_seconds(std::chrono::system_clock::now()) - unix_seconds(*r);
  EXPECT_GE(gap, 0.0);
  EXPECT_LT(gap, 3600.0);
}

}  // namespace

namespace {

TEST(Rfc3339, KeepsTheOffsetForLocalDisplay) {
  struct Case {
    std::string text, shown;
  };
  // The date and time shown must be those of the input, not of UTC: 23:59:59 at +14:00 stays on 1
  // March although it is 09:59:59 UTC.
  const Case cases[] = {
      {"2025-03-01T12:00:00Z", "2025-03-01 12:00:00.0 +00:00:00"},
      {"2025-03-01T08:05:09.250-05:00", "2025-03-01 8:05:09.25 -05:00:00"},
      {"2025-03-01T23:59:59.000000001+14:00", "2025-03-01 23:59:59.000000001 +14:00:00"},
      {"1999-01-02T00:00:00+00:30", "1999-01-02 0:00:00.0 +00:30:00"},
  };
  for (const auto& c : cases) {
    auto t = common::time::parse_rfc3339_keep_offset(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(common::time::format_offset_date_time(*t), c.shown) << c.text;
    // Both parsers must agree on the instant; the offset is kept beside it and does not alter it.
    EXPECT_EQ(t->utc, common::time::parse_rfc3339(c.text).value()) << c.text;
  }
  EXPECT_EQ(common::time::parse_rfc3339_keep_offset("2025-03-01T08:05:09-05:00")->offset_seconds, -5 * 3600);
}

}  // namespace
