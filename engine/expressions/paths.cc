/*
 * Reads, writes and removes values inside an item by document path, and renders paths as text for
 * messages. The three walks share one shape: the first step is looked up among the item's
 * attributes, and each later step goes down into a map by name or a list by position. They match
 * step names literally, so placeholders must be resolved before a walk. They differ on a missing
 * step: a read finds nothing, a removal succeeds without change, and a write fails unless it is at
 * a place it may create.
 */
#include "engine/expressions/paths.h"

#include <utility>

#include "engine/expressions/texts.h"

namespace tessaloy::expressions {
namespace {

std::string index_text(std::uint64_t index) { return "[" + std::to_string(index) + "]"; }

common::Err<std::string> error(std::string_view message) {
  return common::Err{std::string(message)};
}

// A NULL where a container is needed becomes the empty container the next step wants.
void open_null(AttributeValue& current, const PathElement& next) {
  // Other kinds are left alone, so the caller's kind check still rejects a string or number in the
  // middle of a path. A NULL followed by [0] becomes an empty list, and one followed by a name
  // becomes an empty map.
  if (!current.is(types::Kind::Null)) return;
  current = next.is_index() ? AttributeValue::l({}) : AttributeValue::m({});
}

// The list slot an index step addresses; an index at or past the end appends one element
// and addresses it, so a huge index never allocates more than that one element.
AttributeValue& list_slot(AttributeValue::List& list, std::uint64_t index) {
  // With two elements, index 1 addresses the second, while index 7 appends and addresses position
  // 2. The reference holds only until the list next grows or shrinks.
  if (index < list.size()) return list[static_cast<std::size_t>(index)];
  list.emplace_back();  // NULL, opened into a container by the next step if need be
  return list.back();
}

}  // namespace

common::Result<Path, std::string> resolve_path_elements(
    const Path& path, const TrackedExpressionAttributes& tracker) {
  return tracker.resolve_path(path);
}

common::Result<std::string, std::string> resolve_name(std::string_view name,
                                                      const ExpressionAttributeNames* names) {
  // Looks the name up through a temporary tracker built without values, so no tracker of the
  // caller is involved.
  return TrackedExpressionAttributes::without_tracking(names, nullptr).resolve_name(name);
}

// The pointer refers into the item and lasts only while that part of the item is unchanged. Null
// covers every miss: an empty path, a leading index, an absent name, a container of the wrong kind
// or an index past the end.
const AttributeValue* find_path(const Item& item, const Path& path) {
  if (path.empty()) return nullptr;
  const std::string* first = path.front().attribute_name();
  if (!first) return nullptr;
  auto it = item.find(*first);
  if (it == item.end()) return nullptr;
  const AttributeValue* current = &it->second;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (const std::string* name = path[i].attribute_name()) {
      const AttributeValue::Map* map = current->if_m();
      if (!map) return nullptr;
      auto member = map->find(*name);
      if (member == map->end()) return nullptr;
      current = &member->second;
    } else {
      // A step is either a name or an index, so the pointer cannot be null once the name test has
      // failed.
      const std::uint64_t index = *path[i].list_index();
      const AttributeValue::List* list = current->if_l();
      if (!list || index >= list->size()) return nullptr;
      current = &(*list)[static_cast<std::size_t>(index)];
    }
  }
  return current;
}

// Copies the value, so the result outlives later changes to the item. A stored NULL comes back as
// a value and is distinct from nullopt, which means the path leads nowhere.
std::optional<AttributeValue> resolve_path(const Item& item, const Path& path) {
  const AttributeValue* found = find_path(item, path);
  if (!found) return std::nullopt;
  return *found;
}

// A one-step path creates or replaces the attribute. On a longer path the first attribute and each
// map member on the way must exist; only the last name may be new. With a = {}, setting a.b works
// but a.b.c fails, because b is missing.
common::Status set_path(Item& item, const Path& path, AttributeValue value) {
  if (path.empty()) return error(texts::kEmptyPath);
  const std::string* first = path.front().attribute_name();
  if (!first) return error(texts::kTopLevelIndex);
  if (path.size() == 1) {
    item.insert_or_assign(*first, std::move(value));
    return {};
  }
  auto it = item.find(*first);
  if (it == item.end()) return error(texts::kInvalidUpdatePath);
  AttributeValue* current = &it->second;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const PathElement& step = path[i];
    const bool last = i + 1 == path.size();
    // Must come before the kind checks, which would reject a NULL. It also opens a slot that
    // list_slot has just appended: with a = [], setting a[5].b appends a NULL, turns it into a map
    // on the next round and gives a = [{b: value}].
    open_null(*current, step);
    if (const std::string* name = step.attribute_name()) {
      if (!current->is(types::Kind::M)) return error(texts::kInvalidUpdatePath);
      AttributeValue::Map& map = current->map();
      if (last) {
        map.insert_or_assign(*name, std::move(value));
        return {};
      }
      auto member = map.find(*name);
      if (member == map.end()) return error(texts::kInvalidUpdatePath);
      current = &member->second;
    } else {
      if (!current->is(types::Kind::L)) return error(texts::kInvalidUpdatePath);
      // The slot is appended for a middle step as well as for the last one, unlike a missing map
      // member, which is an error in the middle.
      AttributeValue& slot = list_slot(current->list(), *step.list_index());
      if (last) {
        slot = std::move(value);
        return {};
      }
      current = &slot;
    }
  }
  return {};  // not reached: the loop returns at the last step
}

// Removing something that is not there counts as success, so the only errors are an empty path and
// a path that begins with an index.
common::Status remove_path(Item& item, const Path& path) {
  if (path.empty()) return error(texts::kEmptyPath);
  const std::string* first = path.front().attribute_name();
  if (!first) return error(texts::kTopLevelIndex);
  if (path.size() == 1) {
    item.erase(*first);
    return {};
  }
  auto it = item.find(*first);
  if (it == item.end()) return {};
  AttributeValue* current = &it->second;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const PathElement& step = path[i];
    const bool last = i + 1 == path.size();
    if (const std::string* name = step.attribute_name()) {
      if (!current->is(types::Kind::M)) return {};
      AttributeValue::Map& map = current->map();
      auto member = map.find(*name);
      if (member == map.end()) return {};
      if (last) {
        map.erase(member);
        return {};
      }
      current = &member->second;
    } else {
      if (!current->is(types::Kind::L)) return {};
      AttributeValue::List& list = current->list();
      const std::uint64_t index = *step.list_index();
      // Compared at the full 64 bits before the index is narrowed, so a huge index cannot wrap
      // round to a real element.
      if (index >= list.size()) return {};
      if (last) {
        // Later elements move down by one. A caller removing several positions of the original
        // list must go from the highest index to the lowest.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
        return {};
      }
      current = &list[static_cast<std::size_t>(index)];
    }
  }
  return {};
}

// An index becomes "[3]". A placeholder becomes its real name when the map defines it; otherwise,
// or with a null map, it is shown as written, so rendering cannot fail.
std::string render_operand_name(const PathElement& step, const ExpressionAttributeNames* names) {
  if (const std::uint64_t* index = step.list_index()) return index_text(*index);
  const std::string& name = *step.attribute_name();
  if (step.is_name_placeholder() && names) {
    if (auto it = names->find(name); it != names->end()) return it->second;
  }
  return name;
}

std::string render_operand_path(const Path& path, const ExpressionAttributeNames* names) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The dot goes before index steps too, so a[0].b is rendered as "a.[0].b".
    if (i > 0) out.push_back('.');
    out.append(render_operand_name(path[i], names));
  }
  return out;
}

// Shows the steps as stored, without resolving placeholders: a[0].b becomes "[a, [0], b]", and an
// empty path becomes "[]".
std::string format_path_for_error(const Path& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.append(", ");
    if (const std::uint64_t* index = path[i].list_index()) {
      out.append(index_text(*index));
    } else {
      out.append(*path[i].attribute_name());
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace tessaloy::expressions
