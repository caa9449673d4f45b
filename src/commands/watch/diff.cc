/*
 * Compares two snapshots of items and rates how far such a comparison can be relied on. Items are
 * matched by a key built from one or two members, and their content is compared through a SHA-256
 * hash of a canonical text. `build_hash_map` makes the map for a snapshot; `diff_hash_maps` takes
 * the old map, the new map and the new items, and must get the same key names because it rebuilds
 * the keys. `assess_reliability` works apart from the maps and judges by paging, sort direction
 * and the look of the sort key.
 */
#include "src/commands/watch/diff.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>

#include "common/crypto/digest.h"
#include "common/json/writer.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::watch {

namespace {

// Partition part first, then sort part: "a" and "b" become "a||b".
constexpr std::string_view kKeyJoin = "{}||{}";

// Escapes quotes and backslashes and copies other bytes unchanged. The result is input for the
// hash, where the escapes keep the end of a string unambiguous; it is not meant for a JSON reader.
void append_canonical_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Recursively writes a value without spaces, so equal content gives equal text. {"b":1, "a":[2,3]}
// becomes {"a":[2,3],"b":1}: member order does not matter, array order does. Changing this
// spelling changes the hashes, so maps built before and after would not compare.
void append_canonical(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Objects iterate in byte order of their member names.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical_string(out, it.key());
        out.push_back(':');
        append_canonical(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case Value::value_t::array: {
      out.push_back('[');
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        append_canonical(out, v[i]);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::string:
      append_canonical_string(out, v.get_ref<const std::string&>());
      break;
    default:
      // null, booleans and numbers as the writer spells them.
      common::json::write(out, v);
      break;
  }
}

// The byte length of the Unicode white-space character that `s` starts (front) or ends
// (back) with, 0 when none. `s` is valid UTF-8, so a matching suffix is a whole character.
std::size_t white_space_at(std::string_view s, bool front) {
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  if (s.empty()) return 0;
  const char edge = front ? s.front() : s.back();
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::string_view w : kMulti) {
    if (front ? s.starts_with(w) : s.ends_with(w)) return w.size();
  }
  return 0;
}

// Returns a view into the caller's text, which must outlive it. A length of 0 ends each loop, also
// when nothing is left.
std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = white_space_at(s, true)) s.remove_prefix(n);
  while (std::size_t n = white_space_at(s, false)) s.remove_suffix(n);
  return s;
}

bool is_digit_or_hyphen(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// Tests the shape, not the date: "2024-99-99" passes. Of the trimmed lengths only 10 and 19 to 40
// can succeed. The short form has every position checked, the long form just its separators, as in
// "2024-01-31T10:20:30".
bool timestamp_like_text(std::string_view raw) {
  const std::string_view s = trim_unicode(raw);
  const std::size_t len = s.size();
  if (len < 6 || len > 40) return false;
  if (len <= 18) {
    if (len != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
      if (!is_digit_or_hyphen(s[i])) return false;
    }
    return true;
  }
  // The length is at least 19 here, so index 10 is in range.
  return s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == ' ');
}

// 2000-01-01 and 2100-01-01 at 00:00:00 UTC, in seconds since the epoch.
constexpr std::uint64_t kSpanLow = 946684800;
constexpr std::uint64_t kSpanHigh = 4102444800;

bool in_seconds_span(std::uint64_t a) { return a >= kSpanLow && a <= kSpanHigh; }
// From 946684800000 to 4102444800000, both ends included. This lies wholly above the seconds span,
// so a number matches at most one of the two.
bool in_millis_span(std::uint64_t a) { return a >= kSpanLow * 1000 && a <= kSpanHigh * 1000; }

}  // namespace

// Text comes back without quotes, so a key member "abc" gives abc; other types give their JSON
// text.
std::string stable_value_string(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return common::json::to_string(value);
}

// A missing member, or an item that is not an object, contributes an empty part instead of an
// error: partition "a" without its sort member gives "a||". With no sort name the separator is
// left out too.
std::string build_composite_key(const Value& item, const std::string& pk_name,
                                const std::optional<std::string>& sk_name) {
  auto part = [&item](const std::string& name) -> std::string {
    if (!item.is_object()) return {};
    auto it = item.find(name);
    return it == item.end() ? std::string() : stable_value_string(*it);
  };
  std::string pk = part(pk_name);
  if (!sk_name) return pk;
  return dynamo::fill(kKeyJoin, {pk, part(*sk_name)});
}

std::string stable_serialize(const Value& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string hash_item(const Value& item) { return common::crypto::to_hex(common::crypto::sha256(stable_serialize(item))); }

HashMap build_hash_map(const std::vector<Value>& items, const std::string& pk_name,
                       const std::optional<std::string>& sk_name) {
  HashMap out;
  out.reserve(items.size());
  // For items with the same key the last one wins. The index in `diff_hash_maps` follows the same
  // rule, so hash and item belong together.
  for (const Value& item : items) out.insert_or_assign(build_composite_key(item, pk_name, sk_name), hash_item(item));
  return out;
}

DiffResult diff_hash_maps(const HashMap& previous, const HashMap& current, const std::vector<Value>& items,
                          const std::string& pk_name, const std::optional<std::string>& sk_name) {
  std::unordered_map<std::string, const Value*> index;
  index.reserve(items.size());
  // Holds pointers into `items`, which stays unchanged during the call; the results below receive
  // copies.
  for (const Value& item : items) index.insert_or_assign(build_composite_key(item, pk_name, sk_name), &item);

  DiffResult d;
  for (const auto& [key, hash] : current) {
    auto found = index.find(key);
    // `items` should be the list `current` was built from. A key without an item there has nothing
    // to report and is left out of the total.
    if (found == index.end()) continue;
    auto before = previous.find(key);
    if (before == previous.end()) {
      d.new_items.push_back(*found->second);
    } else if (before->second != hash) {
      d.changed_items.push_back(*found->second);
    }
  }
  // Removed entries are reported by key because their items are not in the new list. With previous
  // {a:1, b:2} and current {b:3, c:4}, c is new, b changed and a removed, for a total of 3.
  for (const auto& [key, hash] : previous) {
    if (!current.contains(key)) d.removed_keys.push_back(key);
  }
  d.total_changes = d.new_items.size() + d.changed_items.size() + d.removed_keys.size();
  return d;
}

bool is_timestamp_like(const Value& value) {
  if (value.is_string()) return timestamp_like_text(value.get_ref<const std::string&>());
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const std::int64_t v = value.get<std::int64_t>();
    // Takes the magnitude in unsigned arithmetic, since negating the smallest signed value would
    // overflow. The sign is ignored: -1700000000 counts like 1700000000.
    const std::uint64_t a = v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v)
                                  : static_cast<std::uint64_t>(v);
    return in_seconds_span(a) || in_millis_span(a);
  }
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return in_seconds_span(v) || in_millis_span(v);
    }
    // Beyond the signed range: only the seconds span applies, which it cannot reach.
    return in_seconds_span(v);
  }
  if (value.is_number_float()) {
    // A fraction, or a whole value outside the integer forms: seconds only, fraction dropped.
    const double a = std::trunc(std::fabs(value.get<double>()));
    // Converting a double of 2^64 or more to an integer is undefined, so it is refused first.
    // Written as a negated "less than", the test also refuses NaN.
    if (!(a < 18446744073709551616.0)) return false;  // the largest u64 is far beyond the span
    return in_seconds_span(static_cast<std::uint64_t>(a));
  }
  return false;
}

std::pair<ReliabilityLevel, std::string> assess_reliability(bool has_more, bool ascending,
                                                            const std::optional<std::string>& sk_name,
                                                            const std::vector<Value>& items) {
  // With no further items the snapshot is complete, so neither order nor sort key matters.
  if (!has_more) return {ReliabilityLevel::Reliable, std::string(kReasonAllFit)};
  if (sk_name && !items.empty()) {
    // Samples the first five items at most. Items without the sort member stay in `n` and so count
    // against the majority.
    const std::size_t n = std::min<std::size_t>(5, items.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Value& item = items[i];
      if (!item.is_object()) continue;
      auto it = item.find(*sk_name);
      if (it != item.end() && is_timestamp_like(*it)) ++count;
    }
    // Needs descending order and more than half of the sample: 3 of 5, 3 of 4, or 1 of 1, as n / 2
    // rounds down.
    if (!ascending && count > n / 2) {
      return {ReliabilityLevel::Conditional, dynamo::fill(kReasonDescendingTimestamp, {*sk_name})};
    }
  }
  return {ReliabilityLevel::Unreliable, std::string(kReasonExceedsLimit)};
}

}  // namespace quorvane::commands::watch
