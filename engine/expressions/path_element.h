// A document path: the place inside an item that an expression names, as a list of steps
// into maps (by attribute name) and lists (by position). Shared by condition, update,
// projection and key-condition expressions. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessaloy::expressions {

// One step of a document path: exactly one of an attribute name (a literal name, or a
// name placeholder beginning with '#' until it is resolved) or an unsigned list index.
struct PathElement {
  struct Attribute {
    std::string name;
    bool operator==(const Attribute&) const = default;
  };
  struct Index {
    std::uint64_t index = 0;
    bool operator==(const Index&) const = default;
  };

  std::variant<Attribute, Index> step;

  PathElement(Attribute a) : step(std::move(a)) {}  // NOLINT: implicit by design
  PathElement(Index i) : step(i) {}                 // NOLINT: implicit by design

  static PathElement attribute(std::string name) { return Attribute{std::move(name)}; }
  static PathElement index(std::uint64_t i) { return Index{i}; }

  bool is_attribute() const { return std::holds_alternative<Attribute>(step); }
  bool is_index() const { return std::holds_alternative<Index>(step); }
  // The name of an attribute step, or null for an index step.
  const std::string* attribute_name() const {
    const auto* a = std::get_if<Attribute>(&step);
    return a ? &a->name : nullptr;
  }
  // The position of an index step, or null for an attribute step.
  const std::uint64_t* list_index() const {
    const auto* i = std::get_if<Index>(&step);
    return i ? &i->index : nullptr;
  }
  // An attribute step whose name begins with '#'.
  bool is_name_placeholder() const {
    const std::string* n = attribute_name();
    return n && !n->empty() && (*n)[0] == '#';
  }

  bool operator==(const PathElement&) const = default;
};

// A path is a list of steps; every path the parsers build is non-empty and starts with an
// attribute name.
using Path = std::vector<PathElement>;

}  // namespace tessaloy::expressions
