#include "engine/expressions/value_helpers.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace tessaloy::expressions {
namespace {

// Up to this many members to remove, a linear search per member is cheapest; beyond it a
// hash set keeps a large DELETE from costing members x operand comparisons.
constexpr std::size_t kLinearSearchLimit = 16;

}  // namespace

std::optional<std::vector<types::Decimal>> number_set_members_as_numbers(
    const AttributeValue::Strings& members) {
  std::vector<types::Decimal> out;
  out.reserve(members.size());
  for (const std::string& member : members) {
    auto number = types::Decimal::parse(member);
    if (!number) return std::nullopt;
    out.push_back(std::move(number).value());
  }
  return out;
}

std::optional<bool> number_sets_equal(const AttributeValue::Strings& left,
                                      const AttributeValue::Strings& right) {
  if (left.size() != right.size()) return false;
  auto a = number_set_members_as_numbers(left);
  if (!a) return std::nullopt;
  auto b = number_set_members_as_numbers(right);
  if (!b) return std::nullopt;
  std::sort(a->begin(), a->end());
  std::sort(b->begin(), b->end());
  return *a == *b;
}

void remove_set_members(AttributeValue::Strings& members, const AttributeValue::Strings& remove) {
  if (remove.empty()) return;
  if (remove.size() <= kLinearSearchLimit) {
    std::erase_if(members, [&](const std::string& m) {
      return std::find(remove.begin(), remove.end(), m) != remove.end();
    });
    return;
  }
  const std::unordered_set<std::string_view> drop(remove.begin(), remove.end());
  std::erase_if(members, [&](const std::string& m) { return drop.contains(m); });
}

void add_set_members(AttributeValue::Strings& members, AttributeValue::Strings&& add) {
  if (add.empty()) return;
  if (add.size() <= kLinearSearchLimit) {
    for (std::string& m : add) {
      if (std::find(members.begin(), members.end(), m) == members.end()) members.push_back(std::move(m));
    }
    return;
  }
  // The views point into the members' own texts, which must not move: room for every
  // addition is made first, so no push_back reallocates (short texts live inside the string).
  members.reserve(members.size() + add.size());
  std::unordered_set<std::string_view> held(members.begin(), members.end());
  held.reserve(members.size() + add.size());
  for (std::string& m : add) {
    if (held.contains(m)) continue;
    members.push_back(std::move(m));
    held.insert(members.back());
  }
}

}  // namespace tessaloy::expressions
