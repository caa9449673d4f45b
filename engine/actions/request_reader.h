// The shared first stage of every item operation's request reader: the body is read into
// the operation's "Raw" record (every member optional, exact names, others skipped, null as
// absent, duplicates refused, the array form allowed, only white space after the value),
// then the operation collects its constraint messages in its own order and fails with a
// validation failure of their joined text, which the wire server answers as a
// ValidationException. A text member's allowed texts are declared once, on its field
// (common::json::Field::one_of), and judged from there. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::request_reader {

// A reader failure, as the wire server answers it.
template <class T>
using Read = common::Result<T, common::json::Error>;

// Reads the body into the Raw record; a failure is the JSON reader's.
template <class Raw>
Read<Raw> read_raw(std::string_view body) {
  return common::json::from_str<Raw>(body);
}

namespace detail {

// A function, so that the compiler does not warn of a constant's address compared to null.
constexpr bool declares(const common::json::OneOf* set) { return set != nullptr; }

template <class F, class P>
constexpr const common::json::OneOf* set_if_member(const F& field, P member) {
  if constexpr (std::is_same_v<decltype(field.member), P>) {
    return field.member == member ? field.allowed : nullptr;
  } else {
    return nullptr;
  }
}
template <class R, class P, size_t... I>
constexpr const common::json::OneOf* set_of(P member, std::index_sequence<I...>) {
  constexpr auto fields = R::json_fields();
  const common::json::OneOf* found = nullptr;
  ((found = found ? found : set_if_member(common::json::field_at<I>(fields), member)), ...);
  return found;
}
template <class R, size_t... I>
constexpr size_t declared_count(std::index_sequence<I...>) {
  constexpr auto fields = R::json_fields();
  return ((declares(common::json::field_at<I>(fields).allowed) ? 1 : 0) + ... + 0);
}
template <class R>
using FieldIndices = std::make_index_sequence<decltype(R::json_fields())::size>;

template <auto A, auto B>
constexpr bool same_member() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
    return A == B;
  } else {
    return false;
  }
}
template <auto First, auto... Rest>
constexpr bool distinct_members() {
  if constexpr (sizeof...(Rest) == 0) {
    return true;
  } else {
    return (!same_member<First, Rest>() && ...) && distinct_members<Rest...>();
  }
}

}  // namespace detail

// The set of texts record R declares for its member `Member` (common::json::Field::one_of).
template <auto Member, class R>
constexpr const common::json::OneOf& declared_set() {
  constexpr const common::json::OneOf* set = detail::set_of<R>(Member, detail::FieldIndices<R>{});
  static_assert(detail::declares(set), "the member declares a set of texts");
  return *set;
}

// The message for `given`, a text outside `set`.
inline std::string outside_message(std::string_view given, const common::json::OneOf& set) {
  return validation::enum_value_message(given, set.member(), set.set_text());
}

// The message for a text outside `set`; none when the text is in it or none is given.
inline std::optional<std::string> outside(const std::optional<std::string>& value, const common::json::OneOf& set) {
  if (!value || set.admits(*value)) return std::nullopt;
  return outside_message(*value, set);
}

// The same for record R's member `Member`, against the set its declaration carries.
template <auto Member, class R>
std::optional<std::string> outside_declared_set(const R& request) {
  return outside(request.*Member, declared_set<Member, R>());
}

// Collects constraint messages in the order they are added.
class Constraints {
 public:
  void add(std::string message) { messages_.push_back(std::move(message)); }
  void table_name(const std::optional<std::string>& name) {
    std::optional<std::string_view> view;
    if (name) view = *name;
    table_name(view);
  }
  void table_name(std::optional<std::string_view> name) {
    for (auto& m : validation::table_name_constraint_errors(name, true)) add(std::move(m));
  }
  void not_null(bool present, std::string_view member) {
    if (!present) add(validation::null_member_message(member));
  }
  // A text member outside `set`.
  void one_of(const std::optional<std::string>& value, const common::json::OneOf& set) {
    if (auto message = outside(value, set)) add(std::move(*message));
  }
  // The members of record R that declare a set of texts (common::json::Field::one_of),
  // judged against it: those named, in the order named, which must be every member that
  // declares one; none named, all of them in their declaration order.
  template <auto... Members, class R>
  void declared_sets(const R& request) {
    if constexpr (sizeof...(Members) == 0) {
      declared_in_order(request, detail::FieldIndices<R>{});
    } else {
      static_assert(detail::distinct_members<Members...>() &&
                        detail::declared_count<R>(detail::FieldIndices<R>{}) == sizeof...(Members),
                    "every member that declares a set of texts is named, once");
      (one_of(request.*Members, declared_set<Members, R>()), ...);
    }
  }
  // The validation failure when any message was collected.
  std::optional<common::json::Error> failure() const {
    auto joined = validation::format_validation_errors(messages_);
    if (!joined) return std::nullopt;
    return common::json::Error::validation(std::move(*joined));
  }

 private:
  template <class R, size_t... I>
  void declared_in_order(const R& request, std::index_sequence<I...>) {
    constexpr auto fields = R::json_fields();
    (
        [&] {
          constexpr auto field = common::json::field_at<I>(fields);
          if constexpr (detail::declares(field.allowed)) one_of(request.*(field.member), *field.allowed);
        }(),
        ...);
  }

  std::vector<std::string> messages_;
};

}  // namespace tessaloy::actions::request_reader
