// Anonymisation of one imported item by the validated rules: each rule whose condition
// holds replaces the value at its path by a value made from its action and the old value.
// Replacements of the consistency fields are remembered in the run's ConsistencyMap.
// Never fails: problems become warning texts, each reported once per run. Runs on the
// importer's thread; the run's map and warning list are not locked.
#pragma once

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/import/config.h"
#include "engine/import/consistency.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::import::anonymise {

// The run's warning list and the texts already on it.
struct Warnings {
  std::vector<std::string>& list;
  std::unordered_set<std::string>& seen;
  // Appends the text unless it was added before in this run.
  void add_once(std::string text);
};

void anonymise_item(Item& item, const std::vector<config::ValidatedRule>& rules,
                    const std::set<std::string, std::less<>>& consistency_fields,
                    consistency::ConsistencyMap& map, const std::vector<std::string>& key_attribute_names,
                    Warnings& warnings);

// The replacement of `old_value` by `action`. Never fails.
AttributeValue generate_value(const config::ValidatedAction& action, const AttributeValue& old_value);

}  // namespace tessaloy::import::anonymise
