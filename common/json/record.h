// Declared records: a type lists its JSON members once and is then read from text
// (`from_str<T>`), from a parsed value (`from_value<T>`) and written (`to_string`) with
// serde's rules and texts:
//   - members matched by exact, case-sensitive name, or by a second alias name;
//   - unknown members skipped; a member given twice: "duplicate field `X`" (also after null);
//   - std::optional members: JSON null counts as absent; a missing one is absent;
//   - other members are required ("missing field `X`", the first in declaration order)
//     unless declared or_default(), which keeps the member's default when absent;
//   - a record can also be given as an array of its members in declaration order
//     ("invalid length N, expected struct X with M elements"; extra element: "trailing
//     characters");
//   - writing puts members in declaration order and leaves absent optionals out, unless the
//     member is declared write_null() (written as null) ; a member declared skip_if_empty()
//     is left out while empty();
//   - a member of type `Extra` catches every member of the object that no other member
//     names, with its value, and writes them back after the declared members (serde's
//     flatten into a map); such a record is read from an object only;
//   - a text member may declare the set of texts it must hold (one_of): the reader takes
//     any text, and the request's own checks judge it against the set declared here.
//
//   struct GetRequest {
//     std::string table_name;
//     std::optional<bool> consistent_read;
//     static constexpr std::string_view json_name = "GetRequest";
//     static constexpr auto json_fields() {
//       return common::json::fields(common::json::field("TableName", &GetRequest::table_name),
//                                   common::json::field("ConsistentRead", &GetRequest::consistent_read));
//     }
//   };
//
// Other types join by specialising Deserialize<T> (a static `template <class R> JResult<T>
// read(R&)` over TextReader and ValueReader) and Serialize<T> (a static `write(out, v)`).
// Unit-variant enums join by an ADL function `json_enum_names(E)` returning the names of the
// enumerators in order of their values 0, 1, ...
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/one_of.h"
#include "common/json/text_reader.h"
#include "common/json/value.h"
#include "common/json/value_reader.h"
#include "common/json/writer.h"

namespace common::json {

// Rust's usize and isize for texts such as "invalid value: integer `-1`, expected usize".
struct usize {
  size_t v = 0;
  constexpr usize() = default;
  constexpr usize(size_t x) : v(x) {}
  constexpr operator size_t() const { return v; }
  bool operator==(const usize&) const = default;
};
struct isize {
  int64_t v = 0;
  constexpr isize() = default;
  constexpr isize(int64_t x) : v(x) {}
  constexpr operator int64_t() const { return v; }
  bool operator==(const isize&) const = default;
};

template <class T, class Enable = void>
struct Deserialize;
template <class T, class Enable = void>
struct Serialize;

// A member a request must have whose absence its own checks report, with their other
// findings, instead of the reader's "missing field": read as an optional is (null counts as
// absent), it holds a T once given. A value set in code counts as given.
template <class T>
struct Required : T {
  bool given = false;

  Required() = default;
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Required>)
  Required(U&& v) : T(std::forward<U>(v)), given(true) {}
  Required(std::initializer_list<typename T::value_type> list) : T(list), given(true) {}
  Required& operator=(std::initializer_list<typename T::value_type> list) {
    T::operator=(list);
    given = true;
    return *this;
  }

  // The value when given, for checks that take an optional.
  std::optional<std::string_view> view() const
    requires std::is_convertible_v<const T&, std::string_view>
  {
    if (!given) return std::nullopt;
    return std::string_view(*this);
  }
};

// The catch-all member of a record: the members no declared field names, by name.
struct Extra : std::map<std::string, Value> {
  using std::map<std::string, Value>::map;
};

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  std::string_view alias{};
  bool defaulted = false;
  bool null_when_absent = false;
  bool skip_when_empty = false;
  // The set the member's text must be one of, when declared: a constant (static storage).
  const OneOf* allowed = nullptr;

  constexpr Field with_alias(std::string_view a) const {
    Field f = *this;
    f.alias = a;
    return f;
  }
  constexpr Field or_default() const {
    Field f = *this;
    f.defaulted = true;
    return f;
  }
  // An absent optional is written as null instead of being left out.
  constexpr Field write_null() const {
    Field f = *this;
    f.null_when_absent = true;
    return f;
  }
  // Left out on writing while the member is empty (a text, a list, a map).
  constexpr Field skip_if_empty() const {
    Field f = *this;
    f.skip_when_empty = true;
    return f;
  }
  // The member's text must be one of `set` (a constant), as the request's checks judge it.
  constexpr Field one_of(const OneOf& set) const {
    Field f = *this;
    f.allowed = &set;
    return f;
  }
  using member_type = M;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return Field<T, M>{name, member};
}

// The catch-all member (see Extra); it has no name of its own and is never missing.
template <class T>
constexpr Field<T, Extra> rest(Extra T::*member) {
  Field<T, Extra> f{"", member};
  f.defaulted = true;
  return f;
}

// A record's members as `fields(...)` lists them: a plain aggregate, one slot a member. Every
// unit that sees a record declares its list, so it is kept far lighter to instantiate than a
// std::tuple (no converting constructors, no recursive bases).
template <size_t I, class F>
struct FieldSlot {
  F value;
};
template <class Seq, class... F>
struct FieldSlots;
template <size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};
template <class... F>
struct FieldList : FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr size_t size = sizeof...(F);
};

namespace detail {
template <size_t... I, class... F>
constexpr FieldList<F...> make_field_list(std::index_sequence<I...>, F... f) {
  return FieldList<F...>{{FieldSlot<I, F>{f}...}};
}
}  // namespace detail

template <class... F>
constexpr FieldList<F...> fields(F... f) {
  return detail::make_field_list(std::index_sequence_for<F...>{}, f...);
}

// The member at position I of a field list.
template <size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.value;
}

namespace detail {
template <class F>
constexpr auto as_field_list(const F& f) {
  return fields(f);
}
template <class... F>
constexpr const FieldList<F...>& as_field_list(const FieldList<F...>& list) {
  return list;
}
template <class... A, class... B, size_t... I, size_t... J>
constexpr FieldList<A..., B...> join_two(const FieldList<A...>& a, const FieldList<B...>& b, std::index_sequence<I...>,
                                         std::index_sequence<J...>) {
  return fields(field_at<I>(a)..., field_at<J>(b)...);
}
}  // namespace detail

// One member list of fields and lists of fields, in order: a group of members that several
// records share is declared once (in a struct the records inherit) and joined into each
// record's own list where its wire order puts it.
constexpr FieldList<> join_fields() { return {}; }
template <class P, class... Rest>
constexpr auto join_fields(const P& first, const Rest&... rest) {
  const auto& head = detail::as_field_list(first);
  const auto tail = join_fields(rest...);
  return detail::join_two(head, tail, std::make_index_sequence<std::decay_t<decltype(head)>::size>{},
                          std::make_index_sequence<decltype(tail)::size>{});
}

template <class T>
concept Record = requires {
  T::json_fields();
  { T::json_name } -> std::convertible_to<std::string_view>;
};

// A record may declare its class on the wire (`static constexpr std::string_view
// json_class`), which failures to read it then carry; json_name only words the texts.
template <class T>
constexpr std::string_view record_class() {
  if constexpr (requires { { T::json_class } -> std::convertible_to<std::string_view>; }) {
    return T::json_class;
  } else {
    return {};
  }
}

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { json_enum_names(e); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

namespace detail {

template <class List, class F, size_t... I>
constexpr void for_each_indexed(const List& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<size_t, I>{}, field_at<I>(t)), ...);
}
template <class List, class F>
constexpr void for_each_indexed(const List& t, F&& f) {
  for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::decay_t<List>::size>{});
}

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, long long>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else return "u64";
}

// Failures of the 64-bit integers are told apart from the narrower ones (Long on the wire).
template <class T>
constexpr Expected int_expected() {
  constexpr std::string_view name = int_name<T>();
  return Expected(name, name == "i64" || name == "u64" ? Shape::Long : Shape::Other);
}

// Whether the record declares a catch-all member.
template <class T>
constexpr bool has_rest() {
  bool found = false;
  for_each_indexed(T::json_fields(), [&](auto, const auto& f) {
    using M = typename std::decay_t<decltype(f)>::member_type;
    if constexpr (std::is_same_v<M, Extra>) found = true;
  });
  return found;
}

template <class M>
bool is_empty_member(const M& m) {
  if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else {
    return false;
  }
}

// serde's wording of a record's length: "struct X with 1 element", "... with 3 elements".
inline std::string struct_with_elements(std::string_view name, size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace detail

// ---- reading ----

template <>
struct Deserialize<bool> {
  template <class R>
  static JResult<bool> read(R& r) { return r.read_bool(expect::kBoolean); }
};

template <class T>
struct Deserialize<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  template <class R>
  static JResult<T> read(R& r) { return r.template read_integer<T>(detail::int_expected<T>()); }
};

template <>
struct Deserialize<usize> {
  template <class R>
  static JResult<usize> read(R& r) {
    auto v = r.template read_integer<uint64_t>("usize");
    if (!v) return Err{std::move(v).error()};
    return usize(*v);
  }
};

template <>
struct Deserialize<isize> {
  template <class R>
  static JResult<isize> read(R& r) {
    auto v = r.template read_integer<int64_t>("isize");
    if (!v) return Err{std::move(v).error()};
    return isize(*v);
  }
};

template <>
struct Deserialize<double> {
  template <class R>
  static JResult<double> read(R& r) { return r.read_f64("f64"); }
};

template <>
struct Deserialize<std::string> {
  template <class R>
  static JResult<std::string> read(R& r) { return r.read_string(expect::kString); }
};

template <>
struct Deserialize<Value> {
  template <class R>
  static JResult<Value> read(R& r) { return r.read_value(); }
};

template <class T>
struct Deserialize<std::optional<T>> {
  template <class R>
  static JResult<std::optional<T>> read(R& r) {
    auto n = r.take_null();
    if (!n) return Err{std::move(n).error()};
    if (*n) return std::optional<T>();
    auto v = Deserialize<T>::read(r);
    if (!v) return Err{std::move(v).error()};
    return std::optional<T>(std::move(*v));
  }
};

template <class T>
struct Deserialize<Required<T>> {
  template <class R>
  static JResult<Required<T>> read(R& r) {
    auto v = Deserialize<std::optional<T>>::read(r);
    if (!v) return Err{std::move(v).error()};
    if (!*v) return Required<T>();
    return Required<T>(std::move(**v));
  }
};

template <class T>
struct Deserialize<std::vector<T>> {
  template <class R>
  static JResult<std::vector<T>> read(R& r) {
    std::vector<T> out;
    auto st = r.read_seq(expect::kSequence, [&](auto& seq) -> JStatus {
      for (;;) {
        auto more = seq.has_next();
        if (!more) return Err{std::move(more).error()};
        if (!*more) return {};
        auto v = Deserialize<T>::read(seq.reader());
        if (!v) return Err{std::move(v).error()};
        out.push_back(std::move(*v));
      }
    });
    if (!st) return Err{std::move(st).error()};
    return out;
  }
};

template <class T, class Cmp>
struct Deserialize<std::map<std::string, T, Cmp>> {
  template <class R>
  static JResult<std::map<std::string, T, Cmp>> read(R& r) {
    std::map<std::string, T, Cmp> out;
    auto st = r.read_map(expect::kMap, [&](auto& map) -> JStatus {
      for (;;) {
        auto key = map.next_key_view();
        if (!key) return Err{std::move(key).error()};
        if (!*key) return {};
        // The name is made a string here, once: the view stays valid while the value is read.
        std::string name(**key);
        auto b = map.begin_value();
        if (!b) return b;
        auto v = Deserialize<T>::read(map.reader());
        if (!v) return Err{std::move(v).error()};
        out.insert_or_assign(std::move(name), std::move(*v));
      }
    });
    if (!st) return Err{std::move(st).error()};
    return out;
  }
};

template <class E>
struct Deserialize<E, std::enable_if_t<NamedEnum<E>>> {
  template <class R>
  static JResult<E> read(R& r) {
    static constexpr auto names = json_enum_names(E{});
    auto idx = r.read_enum(std::span<const std::string_view>(names.data(), names.size()));
    if (!idx) return Err{std::move(idx).error()};
    return static_cast<E>(*idx);
  }
};

// "struct X": the expected-text of a record.
template <Record T>
std::string struct_expected() {
  return "struct " + std::string(T::json_name);
}

// Records are read and written by a few plain functions (record.cc) over a constant table
// of their members: the names, the rules, and one reader and writer function per member
// *type*. A record itself only contributes its table and the addresses of its members, so
// declaring one more member costs a table row, not another copy of the reading code.
namespace detail {

// What the shared reading and writing code knows of one declared member.
struct FieldInfo {
  std::string_view name;
  std::string_view alias;
  bool defaulted = false;  // or_default(): may be absent, also at the end of an array form
  bool required = false;   // absence is "missing field" (neither defaulted nor optional)
  bool extra = false;      // the catch-all member
  bool null_when_absent = false;
  bool skip_when_empty = false;
};

// A record's shape: its json_name ("X"), its expectation ("struct X", with its class) and
// its members.
struct RecordShape {
  std::string_view name;
  Expected expected;
  const FieldInfo* fields;
  size_t count;
  bool has_rest;
};

// Reads one member of type M into the object at `member`.
template <class R>
using MemberReader = JStatus (*)(R& r, void* member);

template <class M, class R>
JStatus read_member(R& r, void* member) {
  auto v = Deserialize<M>::read(r);
  if (!v) return Err{std::move(v).error()};
  *static_cast<M*>(member) = std::move(*v);
  return {};
}

// Writes one member of type M (comma and name first) unless the member's rules leave it out.
using MemberWriter = void (*)(std::string& out, const void* member, const FieldInfo& f, bool& first);

// The comma before all but the first member, and the member's name.
inline void write_member_name(std::string& out, std::string_view name, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  write_string(out, name);
  out.push_back(':');
}
// The members a catch-all member holds.
void write_extra(std::string& out, const Extra& extra, bool& first);

template <class M>
void write_member(std::string& out, const void* member, const FieldInfo& f, bool& first) {
  const M& m = *static_cast<const M*>(member);
  if constexpr (std::is_same_v<M, Extra>) {
    write_extra(out, m, first);
  } else {
    if constexpr (is_optional<M>::value) {
      if (!m && !f.null_when_absent) return;
    }
    if constexpr (requires { m.empty(); }) {
      if (f.skip_when_empty && m.empty()) return;
    }
    write_member_name(out, f.name, first);
    Serialize<M>::write(out, m);
  }
}

// The shared code: an object or array form into the members; the members as an object.
JStatus read_record(TextReader& r, const RecordShape& shape, const MemberReader<TextReader>* readers,
                    void* const* members);
JStatus read_record(ValueReader& r, const RecordShape& shape, const MemberReader<ValueReader>* readers,
                    void* const* members);
void write_record(std::string& out, const RecordShape& shape, const MemberWriter* writers,
                  const void* const* members);
// Every member in order, an absent optional as null (write_nulls.h).
void write_record_with_nulls(std::string& out, const RecordShape& shape, const MemberWriter* writers,
                             const void* const* members);

using StringMap = std::map<std::string, std::string>;

template <class T>
using fields_of = decltype(T::json_fields());
template <class T>
inline constexpr size_t field_count = fields_of<T>::size;
template <class T, size_t I>
using member_of = typename std::remove_cvref_t<decltype(field_at<I>(std::declval<const fields_of<T>&>()))>::member_type;

template <class T, size_t... I>
constexpr std::array<FieldInfo, sizeof...(I)> make_field_infos(std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::json_fields();
  return {FieldInfo{field_at<I>(fields).name, field_at<I>(fields).alias, field_at<I>(fields).defaulted,
                    !field_at<I>(fields).defaulted && !is_optional<member_of<T, I>>::value,
                    std::is_same_v<member_of<T, I>, Extra>, field_at<I>(fields).null_when_absent,
                    field_at<I>(fields).skip_when_empty}...};
}
template <class T>
inline constexpr auto field_infos = make_field_infos<T>(std::make_index_sequence<field_count<T>>{});

// "struct " + json_name, kept as constant text so reading a record allocates nothing for it.
template <class T>
constexpr auto make_expected() {
  constexpr std::string_view prefix = "struct ";
  std::array<char, prefix.size() + std::string_view(T::json_name).size()> text{};
  size_t n = 0;
  for (char c : prefix) text[n++] = c;
  for (char c : std::string_view(T::json_name)) text[n++] = c;
  return text;
}
template <class T>
inline constexpr auto expected_text = make_expected<T>();

template <class T>
inline constexpr RecordShape record_shape{T::json_name,
                                          Expected(std::string_view(expected_text<T>.data(), expected_text<T>.size()),
                                                   Shape::Record, record_class<T>()),
                                          field_infos<T>.data(), field_count<T>, has_rest<T>()};

template <class M, class R>
constexpr MemberReader<R> reader_for() {
  if constexpr (std::is_same_v<M, Extra>) {
    return nullptr;  // the shared code fills it; such a record is read from objects only
  } else {
    return &read_member<M, R>;
  }
}
template <class T, class R, size_t... I>
constexpr std::array<MemberReader<R>, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {reader_for<member_of<T, I>, R>()...};
}
template <class T, class R>
inline constexpr auto member_readers = make_readers<T, R>(std::make_index_sequence<field_count<T>>{});

template <class T, size_t... I>
constexpr std::array<MemberWriter, sizeof...(I)> make_writers(std::index_sequence<I...>) {
  return {&write_member<member_of<T, I>>...};
}
template <class T>
inline constexpr auto member_writers = make_writers<T>(std::make_index_sequence<field_count<T>>{});

// The addresses of a record's members, in declaration order.
template <class P, class T, size_t... I>
std::array<P, sizeof...(I)> member_addresses(T& v, std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr auto fields = std::remove_const_t<T>::json_fields();
  return {static_cast<P>(&(v.*(field_at<I>(fields).member)))...};
}
template <class T>
std::array<void*, field_count<T>> member_addresses(T& v) {
  return member_addresses<void*>(v, std::make_index_sequence<field_count<T>>{});
}
template <class T>
std::array<const void*, field_count<T>> const_member_addresses(const T& v) {
  return member_addresses<const void*>(v, std::make_index_sequence<field_count<T>>{});
}

}  // namespace detail

template <Record T>
struct Deserialize<T> {
  template <class R>
  static JResult<T> read(R& r) {
    T out{};
    auto members = detail::member_addresses(out);
    auto st = detail::read_record(r, detail::record_shape<T>, detail::member_readers<T, R>.data(), members.data());
    if (!st) return Err{std::move(st).error()};
    // A record may judge its members once they are all read (`static JStatus
    // json_check(const T&)`); its failure carries no position.
    if constexpr (requires(const T& v) { { T::json_check(v) } -> std::same_as<JStatus>; }) {
      if (auto checked = T::json_check(out); !checked) return Err{std::move(checked).error()};
    }
    return out;
  }
};

// Reads a whole text: one value, then only whitespace.
template <class T>
JResult<T> from_str(std::string_view text) {
  TextReader r(text);
  auto v = Deserialize<T>::read(r);
  if (!v) return v;
  auto e = r.end();
  if (!e) return Err{std::move(e).error()};
  return v;
}

template <class T>
JResult<T> from_value(const Value& value) {
  ValueReader r(value);
  return Deserialize<T>::read(r);
}

// Parses a whole text into a Value.
inline JResult<Value> parse(std::string_view text) { return from_str<Value>(text); }

// ---- writing ----

template <>
struct Serialize<bool> {
  static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
};

template <class T>
struct Serialize<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void write(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) write_i64(out, v);
    else write_u64(out, v);
  }
};
template <>
struct Serialize<usize> {
  static void write(std::string& out, usize v) { write_u64(out, v.v); }
};
template <>
struct Serialize<isize> {
  static void write(std::string& out, isize v) { write_i64(out, v.v); }
};
template <>
struct Serialize<double> {
  static void write(std::string& out, double v) { write_f64(out, v); }
};
template <>
struct Serialize<std::string> {
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
};
template <>
struct Serialize<Value> {
  static void write(std::string& out, const Value& v) { json::write(out, v); }
};
template <class T>
struct Serialize<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Serialize<T>::write(out, *v);
    else out.append("null");
  }
};
template <class T>
struct Serialize<Required<T>> {
  static void write(std::string& out, const Required<T>& v) { Serialize<T>::write(out, v); }
};
template <class T>
struct Serialize<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      Serialize<T>::write(out, v[i]);
    }
    out.push_back(']');
  }
};
template <class T, class Cmp>
struct Serialize<std::map<std::string, T, Cmp>> {
  static void write(std::string& out, const std::map<std::string, T, Cmp>& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      Serialize<T>::write(out, v);
    }
    out.push_back('}');
  }
};
template <class E>
struct Serialize<E, std::enable_if_t<NamedEnum<E>>> {
  static void write(std::string& out, E v) {
    static constexpr auto names = json_enum_names(E{});
    write_string(out, names[static_cast<size_t>(v)]);
  }
};

template <Record T>
struct Serialize<T> {
  static void write(std::string& out, const T& v) {
    auto members = detail::const_member_addresses(v);
    detail::write_record(out, detail::record_shape<T>, detail::member_writers<T>.data(), members.data());
  }
};

template <class T>
  requires(!std::is_same_v<T, Value> && !std::is_same_v<T, OrderedValue>)
std::string to_string(const T& v) {
  std::string out;
  Serialize<T>::write(out, v);
  return out;
}

template <class T>
void write_to(std::string& out, const T& v) {
  Serialize<T>::write(out, v);
}

// The written form of `v` as a value that keeps the written member order (for replies):
// our own writer's output read back, so it cannot fail.
template <class T>
OrderedValue to_ordered_value(const T& v) {
  return OrderedValue::parse(to_string(v));
}

// The written form of `v` as a plain value (objects in byte order of their names).
template <class T>
Value to_value(const T& v) {
  auto parsed = parse(to_string(v));
  return parsed ? std::move(parsed).value() : Value();
}

// The member types most records share are read and written by code compiled once, in
// record.cc, instead of again in every unit that declares a record.
#define QV_JSON_SHARED_MEMBER_TYPES(X)                                                        \
  X(std::string) X(std::optional<std::string>) X(bool) X(std::optional<bool>) X(int32_t)     \
  X(std::optional<int32_t>) X(uint32_t) X(std::optional<uint32_t>) X(int64_t)                \
  X(std::optional<int64_t>) X(uint64_t) X(std::optional<uint64_t>) X(double)                 \
  X(std::optional<double>) X(usize) X(std::optional<usize>) X(Value) X(std::optional<Value>) \
  X(std::vector<std::string>) X(std::optional<std::vector<std::string>>)                     \
  X(std::vector<Value>) X(std::optional<std::vector<Value>>)                                 \
  X(detail::StringMap) X(std::optional<detail::StringMap>)
#define QV_JSON_DECLARE_SHARED_MEMBER(M)                                                    \
  extern template JStatus detail::read_member<M, TextReader>(TextReader&, void*);           \
  extern template JStatus detail::read_member<M, ValueReader>(ValueReader&, void*);         \
  extern template void detail::write_member<M>(std::string&, const void*, const detail::FieldInfo&, bool&);
QV_JSON_SHARED_MEMBER_TYPES(QV_JSON_DECLARE_SHARED_MEMBER)
#undef QV_JSON_DECLARE_SHARED_MEMBER

}  // namespace common::json
