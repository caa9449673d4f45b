/*
 * Resolves, writes and removes attribute values at textual paths inside nested maps and lists.
 * Reading turns the path into typed segments with split_reading_path and follows them by pointer
 * without copying a value. Writing and removing share split_dots and walk down map by map, which
 * works because an item and the content of an M have the same type. The two splitters differ on
 * purpose in what they accept, so a path that can be written is not always one that reading
 * reaches.
 */
#include "engine/partiql/nested_paths.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/expressions/paths.h"
#include "engine/expressions/texts.h"

namespace tessaloy::partiql::evaluation {

namespace {

// One step of a reading path: a name (borrowed from the path text) or a list position.
using PathSegment = std::variant<std::string_view, std::uint64_t>;

// An optional '+' and at least one ASCII digit, within 64 bits.
std::optional<std::uint64_t> parse_position(std::string_view text) {
  // A lone "+" becomes empty here and is refused by the next check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. The maximum is 18446744073709551615: after
    // 1844674407370955161 a final 5 still fits, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits a[1].b into the name a, the position 1 and the name b. The names are views into path, so
// the segments must not outlive its text. One bad position voids the whole path.
std::optional<std::vector<PathSegment>> split_reading_path(std::string_view path) {
  std::vector<PathSegment> segments;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;  // an empty name between dots is dropped
      continue;
    }
    if (path[i] == '[') {
      const std::size_t close = path.find(']', i + 1);
      // Without a closing bracket the rest of the path is taken as the position text.
      const std::size_t end = close == std::string_view::npos ? path.size() : close;
      auto position = parse_position(path.substr(i + 1, end - i - 1));
      if (!position) return std::nullopt;
      segments.emplace_back(*position);
      i = close == std::string_view::npos ? path.size() : close + 1;
      if (i < path.size() && path[i] == '.') ++i;
      continue;
    }
    // The character at i is neither '.' nor '[' here, so the name has at least one character and
    // the loop moves forward.
    std::size_t end = path.find_first_of(".[", i);
    if (end == std::string_view::npos) end = path.size();
    segments.emplace_back(path.substr(i, end - i));
    i = end;
  }
  return segments;
}

// Keeps empty pieces and returns at least one piece, even for an empty path; the callers rely on
// that when they use back() and size() without a check.
std::vector<std::string_view> split_dots(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

const AttributeValue* resolve_nested_path(const Item& item, std::string_view path) {
  // A plain name needs no splitting. An empty path also goes this way and looks up the attribute
  // with the empty name.
  if (path.find_first_of(".[") == std::string_view::npos) {
    auto it = item.find(path);
    return it == item.end() ? nullptr : &it->second;
  }
  auto segments = split_reading_path(path);
  // A path of dots alone yields no segments, so the emptiness test has to come before front().
  if (!segments || segments->empty()) return nullptr;
  const auto* first = std::get_if<std::string_view>(&segments->front());
  if (first == nullptr) return nullptr;
  auto top = item.find(*first);
  if (top == item.end()) return nullptr;
  const AttributeValue* current = &top->second;
  for (std::size_t i = 1; i < segments->size(); ++i) {
    if (const auto* name = std::get_if<std::string_view>(&(*segments)[i])) {
      const auto* map = current->if_m();
      if (map == nullptr) return nullptr;
      auto it = map->find(*name);
      if (it == map->end()) return nullptr;
      current = &it->second;
    } else {
      const std::uint64_t position = std::get<std::uint64_t>((*segments)[i]);
      const auto* list = current->if_l();
      // The position can be any 64-bit number, so it is compared with the size before it is used
      // as an index.
      if (list == nullptr || position >= list->size()) return nullptr;
      current = &(*list)[position];
    }
  }
  return current;
}

errors::Status set_nested_value(Item& item, std::string_view path, AttributeValue value) {
  const auto pieces = split_dots(path);
  Item* current = &item;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto it = current->find(pieces[i]);
    // A missing parent becomes an empty M, which then passes the kind test below. On an empty item
    // a.b.c creates a, then b inside it, and the value lands under c.
    if (it == current->end()) it = current->emplace(std::string(pieces[i]), AttributeValue::m({})).first;
    if (!it->second.is(types::Kind::M))
      return common::Err{TessaloyError::validation(std::string(expressions::texts::kInvalidUpdatePath))};
    current = &it->second.map();
  }
  current->insert_or_assign(std::string(pieces.back()), std::move(value));
  return {};
}

// Nothing is changed before the final erase, so every early return leaves the item as it was. A
// parent map that the erase empties stays in place.
void remove_nested_value(Item& item, std::string_view path) {
  const auto pieces = split_dots(path);
  Item* current = &item;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto it = current->find(pieces[i]);
    if (it == current->end() || !it->second.is(types::Kind::M)) return;
    current = &it->second.map();
  }
  if (auto it = current->find(pieces.back()); it != current->end()) current->erase(it);
}

void insert_nested_projection(Item& result, std::string_view path, AttributeValue value) {
  // info.rating is stored as rating. Only dots count, so a[0] keeps its brackets in the name.
  const std::size_t dot = path.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? path : path.substr(dot + 1);
  result.insert_or_assign(std::string(name), std::move(value));
}

}  // namespace tessaloy::partiql::evaluation
