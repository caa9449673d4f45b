/*
 * Remembers replacements in two levels of hash map, field name first and then the old value's JSON
 * key, so equal old values meet the same entry whichever table they come from.
 */
#include "engine/import/consistency.h"

namespace tessaloy::import::consistency {

std::string value_to_key(const AttributeValue& value) { return value.to_json(); }

std::optional<AttributeValue> ConsistencyMap::get(std::string_view field, const AttributeValue& old_value) const {
  auto f = fields_.find(std::string(field));
  if (f == fields_.end()) return std::nullopt;
  auto e = f->second.find(value_to_key(old_value));
  if (e == f->second.end()) return std::nullopt;
  return e->second;
}

std::optional<std::string> ConsistencyMap::insert(const std::string& field, const AttributeValue& old_value,
                                                  AttributeValue replacement) {
  auto& entries = fields_[field];
  // The bound is tested before the key is looked at, so a full field also leaves the entries it
  // already holds unchanged.
  if (entries.size() < limit_) {
    entries.insert_or_assign(value_to_key(old_value), std::move(replacement));
    return std::nullopt;
  }
  // The set accepts a field name once, so later calls for the same full field return no warning.
  if (!warned_.insert(field).second) return std::nullopt;
  return "consistency map for field '" + field + "' reached " + std::to_string(limit_) +
         " entries — consistency is no longer guaranteed for new unseen values of this field";
}

std::size_t ConsistencyMap::total_mappings() const {
  std::size_t total = 0;
  for (const auto& [_, entries] : fields_) total += entries.size();
  return total;
}

}  // namespace tessaloy::import::consistency
