// AttributeValue: the engine's typed DynamoDB value, and Item, a map from attribute name to
// value. Every request, response, stored item, key, stream image and expression value of
// the engine is made of them.
//
// Values own their contents (copies are deep). Numbers are held as the text received, with
// no trimming or canonical form; their meaning is in types/number.h. Byte strings (B, BS)
// are held as std::string of raw bytes. Sets are held in the order read and may hold
// duplicates or be empty until the validation rules remove or refuse them.
//
// JSON form (DynamoDB's attribute-value JSON): an object with exactly one member named by
// the kind. Reading reports a failure as one message text; a text starting with
// common::json::kValidationMarker marks a validation failure whose client text is the rest.
//
// Plain values with no shared state; safe to use from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/record.h"
#include "common/result.h"
#include "common/text/literal.h"
#include "engine/types/read_fault.h"

namespace tessaloy::types {

// The ten kinds, in DynamoDB's order.
enum class Kind : std::uint8_t { S, N, B, Bool, Null, SS, NS, BS, L, M };

// The kind's name as it appears in the JSON form ("S", "NULL", ...).
std::string_view kind_name(Kind kind);

// The refusals of an AttributeValue object with no kind member, and with more than one.
inline constexpr common::text::Literal kSuppliedAttributeValue = "Supplied AttributeValue ";
inline constexpr common::text::Literal kExactlyOneKind = "must contain exactly one of the supported datatypes";
inline constexpr std::string_view kEmptyAttributeValueMessage =
    common::text::joined<kSuppliedAttributeValue, "is empty, ", kExactlyOneKind>;
inline constexpr std::string_view kManyKindsAttributeValueMessage =
    common::text::joined<kSuppliedAttributeValue, "has more than one datatypes set, ", kExactlyOneKind>;

class AttributeValue;

// Attribute name to value. Names are unique; iteration is in byte order of the names,
// which is one valid choice of the (unspecified) order of an item's members.
using Item = std::map<std::string, AttributeValue, std::less<>>;

class AttributeValue {
 public:
  using List = std::vector<AttributeValue>;
  using Map = Item;
  using Strings = std::vector<std::string>;

  // A NULL holding true.
  AttributeValue() : kind_(Kind::Null), data_(true) {}

  static AttributeValue s(std::string text);
  static AttributeValue n(std::string number_text);
  static AttributeValue b(std::string bytes);
  static AttributeValue boolean(bool value);
  static AttributeValue null(bool value = true);
  static AttributeValue ss(Strings members);
  static AttributeValue ns(Strings members);
  static AttributeValue bs(Strings members);
  static AttributeValue l(List elements);
  static AttributeValue m(Map members);

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }

  // Typed access; each requires the matching kind (checked by assert).
  // S, N (number text) and B (bytes).
  const std::string& text() const;
  std::string& text();
  // BOOL and NULL.
  bool flag() const;
  // SS, NS (number texts) and BS (bytes).
  const Strings& members() const;
  Strings& members();
  // L.
  const List& list() const;
  List& list();
  // M.
  const Map& map() const;
  Map& map();

  // Typed access that gives nullptr for another kind.
  const std::string* if_s() const { return kind_ == Kind::S ? &text() : nullptr; }
  const std::string* if_n() const { return kind_ == Kind::N ? &text() : nullptr; }
  const std::string* if_b() const { return kind_ == Kind::B ? &text() : nullptr; }
  const List* if_l() const { return kind_ == Kind::L ? &list() : nullptr; }
  const Map* if_m() const { return kind_ == Kind::M ? &map() : nullptr; }

  // Same kind and equal contents: texts and bytes byte for byte (N 1.0 and N 1 differ),
  // sets and lists position by position, maps by name regardless of order.
  bool eq(const AttributeValue& other) const;
  bool operator==(const AttributeValue& other) const { return eq(other); }

  // Deep copy (the same as copying the value).
  AttributeValue clone() const { return *this; }

  // The key-column text: "S:" + text, "N:" + the 45-character sortable number text,
  // "B:" + lower-case hexadecimal of the bytes; nothing for a kind that cannot be a key.
  std::optional<std::string> to_key_string() const;

  // The size in bytes by the service's billing rules (recursive for L and M).
  std::uint64_t size() const;

  // Reading one value from request JSON text, or from an already parsed value, by the
  // reading rules below (attribute_value_from_json_text / attribute_value_from_json).
  static common::Result<AttributeValue, std::string> deserialize(std::string_view json_text);
  // (A template, so that strings never convert into a JSON value to pick this overload.)
  template <class J>
    requires std::same_as<J, nlohmann::json>
  static common::Result<AttributeValue, std::string> deserialize(const J& value) {
    return deserialize_value(value);
  }
  // Writing: the compact JSON text appended to `out` (the same as write_json).
  void serialize(std::string& out) const { write_json(out); }

  // Compact attribute-value JSON.
  std::string to_json() const;
  void write_json(std::string& out) const;
  nlohmann::json to_json_value() const;

  // The text form used inside messages: the kind tag and the content in parentheses,
  // e.g. S("x"), N("1"), B([1, 2]), BOOL(true), SS(["a", "b"]), L([S("a")]),
  // M({"a": N("1")}).
  std::string debug_text() const;

 private:
  static common::Result<AttributeValue, std::string> deserialize_value(const nlohmann::json& value);

  using Data = std::variant<std::string, bool, Strings, List, Map>;
  template <class T>
  static AttributeValue make(Kind kind, T&& data) {
    AttributeValue v;
    v.kind_ = kind;
    v.data_.template emplace<std::decay_t<T>>(std::forward<T>(data));
    return v;
  }

  Kind kind_;
  Data data_;
};

// ---- Reading from JSON ----------------------------------------------------------------
// Each reader applies the attribute-value reading rules and stops at the first failure,
// returning its message text. The *_text forms parse the whole text first (a syntax error
// is the JSON parser's own message); the optional forms read JSON null as absent.

using ReadResult = common::Result<AttributeValue, std::string>;

// Reads one value; the failure says what it is (the message is the text the forms below give).
common::Result<AttributeValue, common::json::Error> read_attribute_value(const nlohmann::json& value);

ReadResult attribute_value_from_json(const nlohmann::json& value);
ReadResult attribute_value_from_json_text(std::string_view text);

common::Result<Item, std::string> item_from_json(const nlohmann::json& value);
common::Result<Item, std::string> item_from_json_text(std::string_view text);
common::Result<std::optional<Item>, std::string> optional_item_from_json(
    const nlohmann::json& value);
common::Result<std::optional<AttributeValue>, std::string> optional_attribute_value_from_json(
    const nlohmann::json& value);

common::Result<std::vector<AttributeValue>, std::string> attribute_values_from_json(
    const nlohmann::json& value);
common::Result<std::optional<std::vector<AttributeValue>>, std::string>
optional_attribute_values_from_json(const nlohmann::json& value);

common::Result<std::vector<Item>, std::string> items_from_json(const nlohmann::json& value);
common::Result<std::optional<std::vector<Item>>, std::string> optional_items_from_json(
    const nlohmann::json& value);

// Reads one value of the usual plain shape straight from the text: an object with exactly
// one member, a kind name, holding what that kind takes (a string, number text or base64
// text that reads; a boolean; an array of such strings; an array or object of plain values).
// Anything else is nullopt, with the reader left somewhere inside the value: the caller
// rewinds and reads it by the rules above, which then give the same value or the failure.
std::optional<AttributeValue> read_plain_attribute_value(common::json::TextReader& r);

// The size of the item in `text` when the text is exactly what writing that item gives
// back (item_to_json of item_from_json_text(text)), so that it can be passed on as it
// stands: the compact form, names in ascending byte order, every value S, N, BOOL, NULL,
// L or M (nested as deep as plain values are read), names and strings with nothing to
// escape. nullopt for any other text, which is then read and written again.
std::optional<std::uint64_t> written_item_size(std::string_view text);

// ---- Writing to JSON ------------------------------------------------------------------
// Writing never fails. Members of an item are written in the map's order.

void write_item_json(std::string& out, const Item& item);
std::string item_to_json(const Item& item);
nlohmann::json item_to_json_value(const Item& item);
std::string items_to_json(const std::vector<Item>& items);
nlohmann::json items_to_json_value(const std::vector<Item>& items);

// The stored size of an item: the sum over its attributes of the name's UTF-8 length and
// the value's size; an empty item is 0.
std::uint64_t item_size(const Item& item);

// Test and log printing: the message text form.
inline std::ostream& operator<<(std::ostream& os, const AttributeValue& v) { return os << v.debug_text(); }

// Item equality (the same as M equality).
inline bool items_equal(const Item& a, const Item& b) { return a == b; }

}  // namespace tessaloy::types

namespace tessaloy {
using types::AttributeValue;
using types::Item;
}  // namespace tessaloy

// AttributeValue as a member of declared records (request and response records): read
// with the attribute-value rules above, from text (the JSON reader adds its position when
// the value sits inside a larger record) or from a parsed value; written in its JSON form.
// An Item member reads and writes as a map of these.
namespace common::json {

template <>
struct Deserialize<tessaloy::types::AttributeValue> {
  template <class R>
  static JResult<tessaloy::types::AttributeValue> read(R& r) {
    if constexpr (std::is_same_v<R, ValueReader>) {
      auto v = tessaloy::types::read_attribute_value(r.current());
      if (!v) return Err{std::move(v).error()};
      return std::move(v).value();
    } else {
      // Most values are plain ({"S": "..."}, an item of them, ...) and are read straight
      // from the text; anything else, a failure included, is read again through the tree.
      const auto mark = r.mark();
      if (auto plain = tessaloy::types::read_plain_attribute_value(r)) return std::move(*plain);
      r.rewind(mark);
      auto parsed = r.read_value();
      if (!parsed) return Err{std::move(parsed).error()};
      auto v = tessaloy::types::read_attribute_value(*parsed);
      if (!v) return Err{std::move(v).error()};
      return std::move(v).value();
    }
  }
};

template <>
struct Serialize<tessaloy::types::AttributeValue> {
  static void write(std::string& out, const tessaloy::types::AttributeValue& v) { v.write_json(out); }
};

}  // namespace common::json
