// Change detection: an item's composite key ("{pk}||{sk}", or the partition key text alone),
// its canonical text and SHA-256 hash, the key -> hash map that is a watch's baseline, the
// comparison of two such maps, and how far a result that may be cut off by its limit can be
// trusted.
//
//   auto now = build_hash_map(items, "pk", "sk");
//   DiffResult d = diff_hash_maps(previous, now, items, "pk", "sk");
//   auto [level, reason] = assess_reliability(has_more, ascending, "sk", items);
//
// Hashes are only ever compared within one run of the program. All functions are pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/commands/watch/records.h"

namespace quorvane::commands::watch {

inline constexpr std::string_view kReasonAllFit = "All query results fit within the limit.";
inline constexpr std::string_view kReasonDescendingTimestamp =
    "Results exceed the limit, but querying in descending order on a timestamp sort key ({}). New "
    "items will be detected reliably, but modifications to items beyond the visible window may be "
    "missed.";
inline constexpr std::string_view kReasonExceedsLimit =
    "Results exceed the limit. Items beyond the limit are not monitored, so changes may be missed. "
    "Consider increasing the watch limit or narrowing your query.";

// A string's characters as they are; any other value in compact JSON.
std::string stable_value_string(const Value& value);
// "{pk}" without a sort key name, else "{pk}||{sk}"; a missing attribute gives "".
std::string build_composite_key(const Value& item, const std::string& pk_name,
                                const std::optional<std::string>& sk_name);
// Members sorted by name, no blanks, only `\` and `"` escaped in strings.
std::string stable_serialize(const Value& value);
// 64 lowercase hexadecimal digits.
std::string hash_item(const Value& item);

// One entry per distinct key; a later item with the same key wins.
HashMap build_hash_map(const std::vector<Value>& items, const std::string& pk_name,
                       const std::optional<std::string>& sk_name);
// `items` must be those `current` was built from, with the same key names.
DiffResult diff_hash_maps(const HashMap& previous, const HashMap& current, const std::vector<Value>& items,
                          const std::string& pk_name, const std::optional<std::string>& sk_name);

bool is_timestamp_like(const Value& value);
std::pair<ReliabilityLevel, std::string> assess_reliability(bool has_more, bool ascending,
                                                            const std::optional<std::string>& sk_name,
                                                            const std::vector<Value>& items);

}  // namespace quorvane::commands::watch
