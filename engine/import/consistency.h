// Consistent replacement: per attribute name, the replacement chosen for each old value, so
// that the same old value gets the same replacement in every item, file and table of one
// import. Bounded per field; past the bound new values are replaced without being
// remembered, and the caller is told once per field. Owned by one import run on one
// thread; not locked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/types/attribute_value.h"

namespace tessaloy::import::consistency {

inline constexpr std::size_t kMaxEntriesPerField = 1000000;

// The key an old value is remembered under: its compact typed JSON, so kinds never share
// an entry (S "123" and N "123" differ) and equal maps give equal keys (members in name
// order).
std::string value_to_key(const AttributeValue& value);

class ConsistencyMap {
 public:
  explicit ConsistencyMap(std::size_t max_entries_per_field = kMaxEntriesPerField) : limit_(max_entries_per_field) {}

  std::optional<AttributeValue> get(std::string_view field, const AttributeValue& old_value) const;
  // Remembers the replacement; past the field's bound stores nothing and returns the limit
  // warning, once per field.
  std::optional<std::string> insert(const std::string& field, const AttributeValue& old_value,
                                    AttributeValue replacement);
  std::size_t total_mappings() const;
  // The fields that have been inserted into (entries or not).
  std::size_t field_count() const { return fields_.size(); }

 private:
  std::size_t limit_;
  std::unordered_map<std::string, std::unordered_map<std::string, AttributeValue>> fields_;
  std::unordered_set<std::string> warned_;
};

}  // namespace tessaloy::import::consistency
