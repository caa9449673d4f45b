/*
 * Picks from an item the attributes an update touched, into a new item, leaving the given one
 * unchanged. The caller chooses old or new values by the item it passes, and names either
 * attributes or the paths of a parsed expression.
 */
#include "engine/actions/update_item/returned_attributes.h"

#include <algorithm>

#include "engine/expressions/paths.h"
#include "engine/expressions/projection.h"

namespace tessaloy::actions::update_item {

using expressions::Path;
using types::Item;

Item extract_named_attrs(const Item& item, const std::vector<std::string>& names) {
  Item out;
  for (const auto& name : names) {
    if (auto it = item.find(name); it != item.end()) out.insert_or_assign(name, it->second);
  }
  return out;
}

Item extract_updated_attrs(const Item& item, const expressions::update::UpdateExpr& expr,
                           const expressions::ExpressionAttributeNames* names) {
  std::vector<const Path*> paths;
  for (const auto& a : expr.set_actions) paths.push_back(&a.path);
  for (const auto& p : expr.remove_paths) paths.push_back(&p);
  for (const auto& a : expr.add_actions) paths.push_back(&a.path);
  for (const auto& a : expr.delete_actions) paths.push_back(&a.path);

  const auto resolver = expressions::TrackedExpressionAttributes::without_tracking(names, nullptr);
  Item out;
  for (const Path* written : paths) {
    auto resolved = expressions::resolve_path_elements(*written, resolver);
    if (!resolved || resolved->empty()) continue;
    const Path& path = *resolved;
    // For SET l[3].x the answer is all of l; a list holding just that element would lose its
    // position 3.
    const bool through_list = std::any_of(path.begin(), path.end(), [](const auto& s) { return s.is_index(); });
    if (through_list) {
      const std::string* first = path.front().attribute_name();
      if (!first) continue;
      if (auto it = item.find(*first); it != item.end()) out.insert_or_assign(*first, it->second);
      continue;
    }
    // After REMOVE c the new item has no c, so nothing is added, while the old item still yields
    // its value.
    if (const types::AttributeValue* value = expressions::find_path(item, path))
      expressions::projection::insert_at_path(out, path, *value);
  }
  return out;
}

}  // namespace tessaloy::actions::update_item
