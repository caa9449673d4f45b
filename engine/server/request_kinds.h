// The JSON kind of each member a request record declares, read at compile time from the
// record's json_fields(): the member's C++ type says its kind (a text, a flag, an integer, a
// list and the wire class of its elements, a nested record and its wire class, a map and the
// wire class of its entries). Members a record keeps as read (a common::json::Value) say
// nothing by their type: a record that judges them later names their typed form beside its
// fields (`held_fields()`, the same member names over the typed record's members); the
// kinds the service gives the others are declared here, once (kHeldKinds).
//
// Everything here is constexpr data; nothing runs at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "engine/types/attribute_value.h"
#include "engine/types/wire_classes.h"

namespace tessaloy::server::request_kinds {

enum class Kind : std::uint8_t {
  String,
  Bool,
  Integer,
  List,
  Struct,  // a nested record
  Map,     // named entries of one kind
  Held,    // no kind known here (kept as read and not in kHeldKinds, or a type of its own)
};

struct MemberKind {
  std::string_view name;
  Kind kind = Kind::Held;
  std::string_view entry_class{};  // a Map's entries', a List's elements' or a Struct's own wire class
  bool struct_entries = false;     // a Map whose entries are objects

  constexpr bool operator==(const MemberKind&) const = default;
};

// Members the records keep as read, as the service reads them.
inline constexpr MemberKind kHeldKinds[] = {
    {"Expected", Kind::Map, types::wire_classes::kClassExpectedAttributeValue, true},
    {"ExclusiveStartKey", Kind::Map, types::wire_classes::kClassAttributeValue, true},
    {"ExpressionAttributeValues", Kind::Map, types::wire_classes::kClassAttributeValue, true},
    {"KeyConditions", Kind::Map, types::wire_classes::kClassCondition, true},
    {"QueryFilter", Kind::Map, types::wire_classes::kClassCondition, true},
    {"ScanFilter", Kind::Map, types::wire_classes::kClassCondition, true},
};

// The wire classes of records that declare none, by the records' json_name. A class a record
// declares also words its reader's failures; these records' failures are worded without one.
inline constexpr std::pair<std::string_view, std::string_view> kUndeclaredClasses[] = {
    {"AttributeValueUpdate", types::wire_classes::kClassAttributeValueUpdate},
    {"KeysAndAttributes", types::wire_classes::kClassKeysAndAttributes},
    {"WriteRequest", types::wire_classes::kClassWriteRequest},
    {"PutRequest", types::wire_classes::kClassPutRequest},
    {"DeleteRequest", types::wire_classes::kClassDeleteRequest},
};

// The wire classes of lists of a record, by the class of their elements.
inline constexpr std::pair<std::string_view, std::string_view> kListClasses[] = {
    {types::wire_classes::kClassWriteRequest, types::wire_classes::kClassWriteRequestList},
};

namespace detail {

template <class T>
struct Bare {
  using type = T;
};
template <class T>
struct Bare<std::optional<T>> : Bare<T> {};
template <class T>
struct Bare<common::json::Required<T>> : Bare<T> {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct VectorElement {
  using type = void;
};
template <class T, class A>
struct VectorElement<std::vector<T, A>> {
  using type = T;
};

template <class T>
struct MapEntry {
  static constexpr bool is_map = false;
};
template <class V, class C, class A>
struct MapEntry<std::map<std::string, V, C, A>> {
  static constexpr bool is_map = true;
  using type = V;
};

// The wire class of a value of type V (a map's entry, a list's element, a nested record).
template <class V>
constexpr std::string_view entry_class() {
  if constexpr (IsVector<V>::value) {
    const std::string_view element = entry_class<typename VectorElement<V>::type>();
    for (const auto& [of, list_class] : kListClasses)
      if (!element.empty() && of == element) return list_class;
    return {};
  } else if constexpr (std::is_same_v<V, std::string>) {
    return types::wire_classes::kClassString;
  } else if constexpr (std::is_same_v<V, types::AttributeValue>) {
    return types::wire_classes::kClassAttributeValue;
  } else if constexpr (common::json::Record<V>) {
    if (!common::json::record_class<V>().empty()) return common::json::record_class<V>();
    for (const auto& [json_name, wire_class] : kUndeclaredClasses)
      if (json_name == V::json_name) return wire_class;
    return {};
  } else {
    return {};
  }
}

template <class M>
constexpr MemberKind kind_of(std::string_view name);

// The kind of a member the record R keeps as read: its typed form's, when R names one.
template <class R>
constexpr MemberKind held_kind(std::string_view name) {
  if constexpr (requires { R::held_fields(); }) {
    constexpr auto list = R::held_fields();
    std::optional<MemberKind> typed;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((common::json::field_at<I>(list).name == name
            ? void(typed = kind_of<typename std::decay_t<decltype(common::json::field_at<I>(list))>::member_type>(name))
            : void()),
       ...);
    }(std::make_index_sequence<decltype(list)::size>{});
    if (typed) return *typed;
  }
  for (const MemberKind& held : kHeldKinds)
    if (held.name == name) return held;
  return {name, Kind::Held};
}

template <class M>
constexpr MemberKind kind_of(std::string_view name) {
  using T = typename Bare<M>::type;
  if constexpr (std::is_same_v<T, std::string> || common::json::NamedEnum<T>) {
    return {name, Kind::String};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {name, Kind::Bool};
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, common::json::usize> ||
                       std::is_same_v<T, common::json::isize>) {
    return {name, Kind::Integer};
  } else if constexpr (IsVector<T>::value) {
    return {name, Kind::List, entry_class<typename VectorElement<T>::type>()};
  } else if constexpr (MapEntry<T>::is_map) {
    using V = typename MapEntry<T>::type;
    return {name, Kind::Map, entry_class<V>(), !std::is_same_v<V, std::string> && !IsVector<V>::value};
  } else if constexpr (common::json::Record<T>) {
    return {name, Kind::Struct, entry_class<T>()};
  } else {
    return {name, Kind::Held};
  }
}

// A member of the record R, of type M.
template <class R, class M>
constexpr MemberKind member_kind(std::string_view name) {
  if constexpr (std::is_same_v<typename Bare<M>::type, common::json::Value>) {
    return held_kind<R>(name);
  } else {
    return kind_of<M>(name);
  }
}

}  // namespace detail

// A record's members in declaration order, each with its kind.
template <common::json::Record R>
constexpr auto members_of() {
  constexpr auto list = R::json_fields();
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<MemberKind, sizeof...(I)>{
        detail::member_kind<R, typename std::decay_t<decltype(common::json::field_at<I>(list))>::member_type>(
            common::json::field_at<I>(list).name)...};
  }(std::make_index_sequence<decltype(list)::size>{});
}

// Members by name, each once, in the order first met; the first N slots are used.
template <std::size_t Capacity>
struct MemberSet {
  std::array<MemberKind, Capacity> members{};
  std::size_t size = 0;

  constexpr const MemberKind* find(std::string_view name) const {
    for (std::size_t i = 0; i < size; ++i)
      if (members[i].name == name) return &members[i];
    return nullptr;
  }
  constexpr const MemberKind* begin() const { return members.data(); }
  constexpr const MemberKind* end() const { return members.data() + size; }
};

// The members the records declare between them. Two records that declare one name with
// different kinds do not compile: a check by name could not serve both.
template <common::json::Record... R>
consteval auto member_union() {
  MemberSet<(members_of<R>().size() + ... + 0)> set;
  auto add = [&](const auto& members) {
    for (const MemberKind& m : members) {
      if (const MemberKind* seen = set.find(m.name)) {
        if (!(*seen == m)) throw "two requests declare a member under one name with different kinds";
        continue;
      }
      set.members[set.size++] = m;
    }
  };
  (add(members_of<R>()), ...);
  return set;
}

}  // namespace tessaloy::server::request_kinds
