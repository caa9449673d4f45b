/*
 * Turns instants into text and text back into instants. Parsing moves one cursor from left to
 * right through date, time, fraction and offset; the small readers step it forward only on
 * success, so the order of the calls is the grammar. The calendar is checked before the date
 * becomes a day count, then the local time is reduced to UTC and tested against what the clock can
 * hold. The formatters floor the instant to a second, millisecond or day first, so the remainder
 * they print is not negative.
 */
#include "common/time/rfc3339.h"

#include <date/date.h>

#include <cstdint>
#include <cstdio>
#include <limits>

namespace common::time {
namespace {

constexpr char kMalformed[] = "invalid RFC 3339 date-time";
constexpr char kOutOfRange[] = "RFC 3339 date-time out of range";

// Reads exactly `n` decimal digits at `pos`, advancing it.
bool read_digits(std::string_view s, std::size_t& pos, int n, int& out) {
  // Tested before the loop so that no index runs past the end. On a short text or a non-digit both
  // `pos` and `out` stay as they were.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_rfc3339(Instant t) {
  // The precision of the time point decides what %T prints: whole seconds give no fraction,
  // milliseconds give three digits.
  return date::format("%FT%TZ", date::floor<std::chrono::seconds>(t));
}

std::string format_rfc3339_millis(Instant t) {
  return date::format("%FT%TZ", date::floor<std::chrono::milliseconds>(t));
}

std::string format_rfc3339_offset(Instant t) {
  // The floor keeps the remainder within 0 to 999999999 also before 1970: half a second before the
  // epoch is second -1 plus 500000000.
  const auto secs = date::floor<std::chrono::seconds>(t);
  std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = date::format("%FT%T", secs);
  if (nanos != 0) {
    int digits = 9;
    // Drops zeros three at a time: 120000 becomes 120 with 6 digits, and the padding below makes
    // it "000120". The loop ends at 3 digits, so 500000000 gives "500".
    while (digits > 3 && nanos % 1000 == 0) {
      nanos /= 1000;
      digits -= 3;
    }
    std::string frac = std::to_string(nanos);
    out += '.';
    out.append(static_cast<std::size_t>(digits) - frac.size(), '0');
    out += frac;
  }
  out += "+00:00";
  return out;
}

common::Result<Instant, std::string> parse_rfc3339(std::string_view s) {
  auto t = QV_TRY(parse_rfc3339_keep_offset(s));
  return t.utc;
}

common::Result<OffsetInstant, std::string> parse_rfc3339_keep_offset(std::string_view s) {
  auto malformed = [] { return common::Err{std::string(kMalformed)}; };
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(s, pos, 4, year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, day)) {
    return malformed();
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return malformed();
  ++pos;
  if (!read_digits(s, pos, 2, hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, second)) {
    return malformed();
  }
  if (hour > 23 || minute > 59 || second > 59) return malformed();

  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit counts tenths of a second: ".52" adds 500000000 and 20000000. After nine
    // digits the scale is 0, so further digits are consumed but add nothing and cannot overflow.
    std::int64_t scale = 100000000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return malformed();
  }

  int offset_minutes = 0;
  if (pos >= s.size()) return malformed();
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!read_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, om)) {
      return malformed();
    }
    if (oh > 23 || om > 59) return malformed();
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return malformed();
  }
  // The whole text must be used up, so a trailing space or a second "Z" is refused.
  if (pos != s.size()) return malformed();

  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // Two digits alone let through month 13 or 29 February 2023; this refuses them before the
  // conversion to days.
  if (!ymd.ok()) return malformed();

  // Local time minus its offset is UTC.
  std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // For 14:55:37-04:30 the offset is -270 minutes, so subtracting it adds 16200 seconds and gives
  // 19:25:37.
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second -
                      std::int64_t{offset_minutes} * 60;
  using Dur = Instant::duration;
  using Ratio = std::ratio_divide<std::ratio<1>, Dur::period>;  // ticks per second
  static_assert(Ratio::den == 1);
  constexpr std::int64_t kTicksPerSecond = Ratio::num;
  // The spare second leaves room for the fraction added below. With nanosecond ticks the limit is
  // 9223372035 seconds either side of 1970, about 292 years. It is tested before the
  // multiplication, which could otherwise overflow.
  const std::int64_t max_secs = std::numeric_limits<Dur::rep>::max() / kTicksPerSecond - 1;
  if (secs > max_secs || secs < -max_secs) return common::Err{std::string(kOutOfRange)};
  auto sub = std::chrono::duration_cast<Dur>(std::chrono::nanoseconds{nanos});
  return OffsetInstant{Instant{Dur{secs * kTicksPerSecond} + sub}, offset_minutes * 60};
}

std::string format_offset_date_time(const OffsetInstant& t) {
  using namespace std::chrono;
  auto local = time_point_cast<nanoseconds>(t.utc) + seconds{t.offset_seconds};
  // Taking the floor to the day keeps the time of day non-negative for dates before 1970, so the
  // split below needs no sign handling.
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  auto tod = local - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto sec = duration_cast<seconds>(tod - h - m);
  auto ns = (tod - h - m - sec).count();

  char buf[96];
  int year = static_cast<int>(ymd.year());
  std::string out;
  std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02u %d:%02d:%02d.", year < 0 ? "-" : "",
                year < 0 ? -year : year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                static_cast<int>(m.count()), static_cast<int>(sec.count()));
  out = buf;
  // All nine digits are written first so that leading zeros count; then 250000000 shrinks to "25",
  // and zero keeps its last digit as "0".
  std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(ns));
  std::string frac = buf;
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  out += frac;
  int off = t.offset_seconds;
  // The sign is taken from the whole offset before the split, so -16200 prints as -04:30:00 with
  // one sign.
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, " %c%02d:%02d:%02d", sign, off / 3600, off / 60 % 60, off % 60);
  out += buf;
  return out;
}

// A double near present-day values has steps of about 0.24 microseconds, so single nanoseconds do
// not survive.
double unix_seconds(Instant t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string now_rfc3339_millis() { return format_rfc3339_millis(std::chrono::system_clock::now()); }

}  // namespace common::time
