/*
 * Parses and orders semantic versions. parse_version cuts the text from the right, first the build
 * part, then the pre-release, then the three numbers, and refuses malformed pieces with a reason.
 * The comparison relies on that strictness: because numeric identifiers have no leading zeros,
 * they can be compared as text of unbounded length.
 */
#include "src/commands/updater/semver.h"

#include <algorithm>

namespace quorvane::commands::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ident_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

common::Result<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s)) return common::Err{std::string("expected a number, found `") + std::string(s) + "`"};
  if (s.size() > 1 && s[0] == '0') return common::Err{std::string("leading zero in `") + std::string(s) + "`"};
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of about 1.8e19, so
  // the loop cannot overflow.
  if (s.size() > 19) return common::Err{std::string("number too large: `") + std::string(s) + "`"};
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Keeps empty pieces, so callers can refuse them: "1..2" gives "1", "" and "2". The pieces are
// views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Numbers compare by value, so "9" comes before "10", and a number comes before a word, so "7" is
// less than "alpha". Words compare by their bytes.
std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A pre-release comes before its release: 1.0.0-rc.1 is less than 1.0.0.
  if (pre.empty() || o.pre.empty()) {
    if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    if (auto c = compare_ident(pre[i], o.pre[i]); c != 0) return c;
  }
  // With equal leading identifiers the longer list is larger, as in 1.0.0-alpha before
  // 1.0.0-alpha.1. The build part has no say in the order.
  return pre.size() <=> o.pre.size();
}

common::Result<Version> parse_version(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return common::Err{"invalid version `" + std::string(text) + "`: " + why};
  };
  std::string_view rest = text;
  Version v;
  // The build part goes first because it may contain hyphens: in "1.0.0+a-b" the hyphen starts no
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto id : split(build, '.')) {
      if (!ident_chars(id)) return fail("empty or invalid build identifier");
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first hyphen separates; later ones belong to the identifier, so "1.2.3-a-b" has the single
  // identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!ident_chars(id)) return fail("empty or invalid pre-release identifier");
      // compare_ident depends on this: with "01" allowed, its length rule would put "01" above
      // "9".
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return fail("leading zero in pre-release");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto parts = split(rest, '.');
  if (parts.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  auto major = number(parts[0]);
  if (!major) return fail(major.error());
  auto minor = number(parts[1]);
  if (!minor) return fail(minor.error());
  auto patch = number(parts[2]);
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace quorvane::commands::updater
